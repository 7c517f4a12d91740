/*
 * Feeds the bit reader the video bytes as numbered spans, while other packets met on the way wait
 * in a queue. FillOne reads ahead: it appends one span with a copy of the demultiplexer state
 * after it, and tags each held packet with the number of the span that comes next. Pass later
 * replays both in input order, up to the span the reader has taken, so state_ trails ahead_. Reset
 * replays first and then discards the rest.
 */
#include "input/video_source.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

VideoPayloadSource::VideoPayloadSource(BlockReader& in, Demux& program_stream, Demux& transport_stream,
                                       DemuxState& ahead, DemuxState& state)
    : in_(in), ps_(program_stream), ts_(transport_stream), ahead_(ahead), state_(state) {}

void VideoPayloadSource::Reset() {
  Pass();
  Clear();
  states_.clear();
  first_state_ = 0;
  applied_ = -1;
  held_head_ = held_count_ = 0;
  ended_ = block_taken_ = false;
  // Comes last because Pass above still changes state_.
  ahead_ = state_;
}

void VideoPayloadSource::AppendSpan(const uint8_t* data, int64_t size, int64_t block_at, int32_t file,
                                    int64_t file_position) {
  // The two bytes before the span in its block, or zeros when fewer than two precede it.
  const uint8_t look[2] = {block_at >= 2 ? data[-2] : uint8_t{0}, block_at >= 2 ? data[-1] : uint8_t{0}};
  Append(data, size, block_at, look, file, file_position);
  states_.push_back(ahead_);
}

void VideoPayloadSource::Hold(const Packet& packet) {
  // With 8 slots, head 5 and count 3, the rotation moves the 3 waiting entries to the front and no
  // slot is added; with head 2 and count 6 the queue grows instead.
  if (held_head_ + held_count_ == held_.size()) {
    // The slots handed on are used again, with the room their bytes had.
    if (held_head_ >= held_count_ && held_head_ > 0) {
      std::rotate(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(held_head_),
                  held_.begin() + static_cast<ptrdiff_t>(held_head_ + held_count_));
      held_head_ = 0;
    } else {
      held_.emplace_back();
    }
  }
  Held& h = held_[held_head_ + held_count_++];
  h.packet = packet;
  h.bytes.assign(packet.data, packet.data + packet.have);
  h.packet.data = h.bytes.data();
  h.after = ahead_;
  h.span = SpanCount();
}

// Reads the next span: a block of an elementary stream, or the next video
// packet with the packets before it held; false at the end of the input.
bool VideoPayloadSource::FillOne() {
  if (ended_) return false;
  BlockBuffer& b = in_.buf;
  if (in_.kind == kElementaryStream) {
    // Forces the refill below, so a position moved back by SyncBlockPosition can't append the same
    // block twice.
    if (block_taken_) b.read_pointer = std::max<int64_t>(b.read_pointer, kBlockSize);
    try {
      if (b.read_pointer >= kBlockSize) in_.Refill();
    } catch (const InputEnded&) {
      ended_ = true;
      return false;
    }
    const int64_t rp = b.read_pointer;
    AppendSpan(b.data + rp, std::max<int64_t>(kBlockSize, rp + 1) - rp, rp, in_.current_file(), in_.file_position());
    block_taken_ = true;
    return true;
  }
  Demux& demux = in_.kind == kTransportStream ? ts_ : ps_;
  for (;;) {
    if (demux.Read(packet_) == ReadStatus::kEnd) {
      ended_ = true;
      return false;
    }
    if (packet_.kind == PacketKind::kVideo) break;
    // Held before the completeness check, so a packet cut off by the end is still handed on, once
    // the reader has run dry.
    Hold(packet_);
    if (!packet_.complete()) {  // the input ended inside it
      ended_ = true;
      return false;
    }
  }
  AppendSpan(packet_.data, packet_.size, packet_.data - b.data, packet_.pieces[0].file,
             packet_.pieces[0].file_position);
  b.read_pointer = packet_.data + packet_.size - b.data;
  return true;
}

// Track formats are left out: copied here, they would already match in Release and no change would
// be reported.
void VideoPayloadSource::Apply(const DemuxState& after) {
  if (!state_.video_started) state_.video_pts_reference = after.video_pts_reference;
  state_.audio_pts = after.audio_pts;
  state_.nav_packet_count = after.nav_packet_count;
  state_.vob_id = after.vob_id;
  state_.cell_id = after.cell_id;
}

// A held packet handed on: a track's format is news against the state the
// packets before it left (the extraction may have set one itself).
void VideoPayloadSource::Release(Held& h) {
  Apply(h.after);
  Packet& p = h.packet;
  p.track_seen = -1;
  if (p.told_track >= 0 && state_.track_format[p.told_track] != p.told_format) {
    state_.track_format[p.told_track] = p.told_format;
    p.track_seen = p.told_track;
    p.track_format = p.told_format;
  }
  if (p.kind == PacketKind::kNone && p.track_seen < 0) return;
  if (sink_) sink_->Take(p);
}

void VideoPayloadSource::Pass() {
  for (;;) {
    const int64_t next = applied_ + 1;
    if (held_count_ > 0) {
      Held& h = held_[held_head_];
      // With spans 0 and 1 taken and a packet tagged 1, the order is state 0, the packet, state 1.
      if (h.span <= next && (h.span <= given_ || ran_dry_)) {
        ++held_head_;
        --held_count_;
        Release(h);
        continue;
      }
    }
    if (next <= given_) {
      Apply(states_[static_cast<size_t>(next - first_state_)]);
      applied_ = next;
      continue;
    }
    break;
  }
  if (held_count_ == 0) held_head_ = 0;
  const int64_t drop = applied_ + 1 - first_state_;
  // Erasing only when at least half the entries are spent keeps the shifting cheap: 1500 spent of
  // 2000 go, 1500 of 4000 stay.
  if (drop >= 1024 && 2 * drop >= static_cast<int64_t>(states_.size())) {
    states_.erase(states_.begin(), states_.begin() + drop);
    first_state_ += drop;
  }
}

void VideoPayloadSource::SyncBlockPosition(const BitReader& reader) {
  // Only the newest span's block is still in the buffer.
  if (in_.kind != kElementaryStream || !block_taken_ || given_ != SpanCount() - 1) return;
  const int64_t at = Offset(reader);
  if (at >= 0) in_.buf.read_pointer = SpanAt(given_).block_at + (at - SpanAt(given_).at);
}

}  // namespace kestrel
