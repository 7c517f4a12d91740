#pragma once

// The program's input as a run reads it: the block reader over the file
// list, the demultiplexer of the stream kind, and the audio extraction and
// statistics taking its packets.

#include <cstdint>

#include "input/demux.h"

namespace kestrel {

struct Program;

// Routes the packets the video's source passes: audio payloads to the
// extraction, the navigation packs' ids and the tracks seen to the observer.
class RunPacketSink final : public PacketSink {
 public:
  explicit RunPacketSink(Program& p) : p_(p) {}
  void Take(const Packet& packet) override;

 private:
  Program& p_;
};

// Makes file `index` current and positions it at `offset` (a multiple of
// 2048), with the tracks and PIDs of the settings.
void SeekInput(Program& p, int index, int64_t offset);
// Drops what is buffered and primes the decoder's reader from the input;
// false when the input ends first.
[[nodiscard]] bool PrimeBitReader(Program& p);

}  // namespace kestrel
