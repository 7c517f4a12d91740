#pragma once

// The program's input as the video decoder's byte source.

#include "input/bit_reader.h"
#include "input/byte_source.h"

namespace kestrel {

struct Program;

// The video bytes of the program's input: the video payloads of the
// demultiplexer, or the blocks of an elementary stream.
class ProgramVideoSource final : public ByteSource {
 public:
  explicit ProgramVideoSource(Program& p) : p_(p) {}
  bool Next(ByteSpan& span) override;

 private:
  Program& p_;
};

// Positions the program's input at nothing buffered and primes the reader.
void PrimeBitReader(Program& p);
void SkipToStartCode(Program& p);

}  // namespace kestrel
