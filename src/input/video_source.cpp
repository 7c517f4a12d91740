#include "input/video_source.h"

namespace kestrel {

// A span at a time: the block (elementary stream) or the part of the
// current video payload inside the block.
bool VideoPayloadSource::Next(ByteSpan& span) {
  BlockBuffer& b = in_.buf;
  if (span.cur != nullptr) b.read_pointer = span.cur - b.data;
  const bool es = in_.kind == kElementaryStream;
  try {
    if (es) {
      if (b.read_pointer >= kBlockSize) in_.Refill();
    } else {
      if (b.read_pointer >= b.video_end) (in_.kind == kTransportStream ? ts_ : ps_).NextVideoPayload();
      if (b.read_pointer >= kBlockSize) in_.Refill();
    }
  } catch (const InputEnded&) {
    return false;
  }
  int64_t end = kBlockSize;
  if (!es && b.video_end < end) end = b.video_end;
  // A payload that ended before the read position still gives its byte.
  if (end <= b.read_pointer) end = b.read_pointer + 1;
  span.base = b.data;
  span.cur = b.data + b.read_pointer;
  span.end = b.data + end;
  return true;
}

}  // namespace kestrel
