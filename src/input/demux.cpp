#include "input/demux.h"

#include <algorithm>

namespace kestrel {

ReadStatus Demux::Read(Packet& packet) {
  packet.kind = PacketKind::kNone;
  packet.stream = 0;
  packet.unit_start = true;
  packet.track_seen = -1;
  packet.track_format = kTrackNone;
  packet.told_track = -1;
  packet.told_format = kTrackNone;
  packet.has_pts = false;
  packet.data = nullptr;
  packet.size = packet.have = 0;
  packet.pieces.clear();
  BlockBuffer& b = in_.buf;
  try {
    // Reading on from read_pointer inside a video payload continues it.
    if (b.read_pointer < b.video_end)
      packet.kind = PacketKind::kVideo;
    else
      NextPacket(packet);
    if (packet.kind == PacketKind::kVideo && b.read_pointer >= kBlockSize) in_.Refill();
  } catch (const InputEnded&) {
    return ReadStatus::kEnd;
  }
  if (packet.kind == PacketKind::kVideo) {
    // A payload that ended before the read position still gives its byte.
    const int64_t end = std::max(std::min<int64_t>(kBlockSize, b.video_end), b.read_pointer + 1);
    packet.data = b.data + b.read_pointer;
    packet.size = packet.have = end - b.read_pointer;
    packet.pieces.push_back({0, in_.current_file(), in_.file_position()});
  }
  return ReadStatus::kOk;
}

void Demux::TakePayload(Packet& packet, PacketKind kind, int64_t n) {
  BlockBuffer& b = in_.buf;
  packet.kind = kind;
  packet.size = n;
  payload_.clear();
  try {
    for (int64_t got = 0; got < n;) {
      if (b.read_pointer >= kBlockSize) in_.Refill();
      // read_pointer may lie in the carried tail in front of data[].
      const int64_t take = std::min<int64_t>(n - got, kBlockSize - b.read_pointer);
      packet.pieces.push_back({got, in_.current_file(), in_.file_position()});
      payload_.insert(payload_.end(), b.data + b.read_pointer, b.data + b.read_pointer + take);
      b.read_pointer += take;
      got += take;
    }
  } catch (const InputEnded&) {
    // The input ended inside the payload: the packet has what came.
  }
  packet.data = payload_.data();
  packet.have = static_cast<int64_t>(payload_.size());
}

}  // namespace kestrel
