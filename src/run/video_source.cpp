#include "run/video_source.h"

#include "run/run_input.h"
#include "run/program.h"

namespace kestrel {

// Today's NextVideoByte, a span at a time: the block (elementary stream) or
// the part of the current video payload inside the block. The demultiplexer
// and the block reader are called when the reader needs a byte that is not
// there, as they were for each byte.
bool ProgramVideoSource::Next(ByteSpan& span) {
  BlockBuffer& b = p_.buf;
  if (span.cur != nullptr) b.read_pointer = span.cur - b.data;
  if (p_.stream_kind == kElementaryStream) {
    if (b.read_pointer >= kBlockSize) RefillSlow(p_);
  } else {
    if (b.read_pointer >= b.video_end) DemuxProgramStream(p_);
    if (b.read_pointer >= kBlockSize) RefillSlow(p_);
  }
  int64_t end = kBlockSize;
  if (p_.stream_kind != kElementaryStream && b.video_end < end) end = b.video_end;
  // A payload that ended before the read position still gives its byte.
  if (end <= b.read_pointer) end = b.read_pointer + 1;
  span.base = b.data;
  span.cur = b.data + b.read_pointer;
  span.end = b.data + end;
  return true;
}

void PrimeBitReader(Program& p) {
  p.buf.read_pointer = kBlockSize;
  p.buf.video_end = kBlockSize;
  p.bits.Prime();
  p.buf.read_pointer = p.bits.in.cur - p.buf.data;
}

void SkipToStartCode(Program& p) {
  p.bits.SkipToStartCode();
  p.buf.read_pointer = p.bits.in.cur - p.buf.data;
}

}  // namespace kestrel
