#include "input/video_source.h"

#include <algorithm>

namespace kestrel {

// A span at a time: the block (elementary stream) or the video packet, the
// part of the current video payload inside the block.
bool VideoPayloadSource::Next(ByteSpan& span) {
  BlockBuffer& b = in_.buf;
  if (span.cur != nullptr) b.read_pointer = span.cur - b.data;
  if (in_.kind == kElementaryStream) {
    try {
      if (b.read_pointer >= kBlockSize) in_.Refill();
    } catch (const InputEnded&) {
      return false;
    }
    span.base = b.data;
    span.cur = b.data + b.read_pointer;
    span.end = b.data + std::max<int64_t>(kBlockSize, b.read_pointer + 1);
    file_ = in_.current_file();
    file_position_ = in_.file_position();
    return true;
  }
  Demux& demux = in_.kind == kTransportStream ? ts_ : ps_;
  for (;;) {
    if (demux.Read(packet_) == ReadStatus::kEnd) return false;
    if (packet_.kind == PacketKind::kVideo) break;
    if (sink_) sink_->Take(packet_);
    if (!packet_.complete()) return false;  // the input ended inside it
  }
  span.base = b.data;
  span.cur = packet_.data;
  span.end = packet_.data + packet_.size;
  file_ = packet_.pieces[0].file;
  file_position_ = packet_.pieces[0].file_position;
  return true;
}

}  // namespace kestrel
