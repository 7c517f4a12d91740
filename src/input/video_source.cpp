#include "input/video_source.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

namespace {

// Bytes kept in front of the span after the reader's: a start code search
// may step back two bytes across a span's start.
constexpr int64_t kKeepBehind = 16;
// A buffered stretch ahead of the reader is read at most this far: a stream
// without start codes for longer is read span by span as the reader asks.
constexpr int64_t kMostAhead = int64_t{32} << 20;
// The headers of the next picture, read ahead with the current one.
constexpr int64_t kHeaderMargin = 1024;

}  // namespace

VideoPayloadSource::VideoPayloadSource(BlockReader& in, Demux& program_stream, Demux& transport_stream,
                                       DemuxState& ahead, DemuxState& state)
    : in_(in), ps_(program_stream), ts_(transport_stream), ahead_(ahead), state_(state) {}

void VideoPayloadSource::Reset() {
  Pass();
  front_ = end_ = 0;
  spans_.clear();
  first_span_ = 0;
  given_ = applied_ = -1;
  held_head_ = held_count_ = 0;
  ended_ = ran_dry_ = block_taken_ = false;
  scanned_ = 0;
  ahead_ = state_;
}

void VideoPayloadSource::Append(const uint8_t* data, int64_t size, int64_t block_at, int32_t file,
                                int64_t file_position) {
  const size_t need = static_cast<size_t>(kFront + (end_ + size - front_) + kBack);
  if (bytes_.size() < need) bytes_.resize(std::max(need, bytes_.size() * 2));
  std::memcpy(At(end_), data, static_cast<size_t>(size));
  std::memset(At(end_ + size), 0, kBack);
  Span s;
  s.at = end_;
  s.len = static_cast<int32_t>(size);
  s.block_at = static_cast<int32_t>(block_at);
  if (block_at >= 2) {
    s.look[0] = data[-2];
    s.look[1] = data[-1];
  }
  s.file = file;
  s.file_position = file_position;
  s.after = ahead_;
  spans_.push_back(s);
  end_ += size;
}

void VideoPayloadSource::Hold(const Packet& packet) {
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
    if (block_taken_) b.read_pointer = std::max<int64_t>(b.read_pointer, kBlockSize);
    try {
      if (b.read_pointer >= kBlockSize) in_.Refill();
    } catch (const InputEnded&) {
      ended_ = true;
      return false;
    }
    const int64_t rp = b.read_pointer;
    Append(b.data + rp, std::max<int64_t>(kBlockSize, rp + 1) - rp, rp, in_.current_file(), in_.file_position());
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
    Hold(packet_);
    if (!packet_.complete()) {  // the input ended inside it
      ended_ = true;
      return false;
    }
  }
  Append(packet_.data, packet_.size, packet_.data - b.data, packet_.pieces[0].file, packet_.pieces[0].file_position);
  b.read_pointer = packet_.data + packet_.size - b.data;
  return true;
}

void VideoPayloadSource::HandOut(int64_t index, ByteSpan& span) {
  const Span& s = SpanAt(index);
  const uint8_t* first = At(s.at);
  span.first = first;
  span.base = first - s.block_at;
  span.cur = first;
  span.end = first + s.len;
  span.look[0] = s.look[0];
  span.look[1] = s.look[1];
  file_ = s.file;
  file_position_ = s.file_position;
}

bool VideoPayloadSource::Next(ByteSpan& span) {
  if (ran_dry_) return false;
  Compact();
  const int64_t want = given_ + 1;
  while (want >= SpanCount())
    if (!FillOne()) {
      ran_dry_ = true;
      return false;
    }
  given_ = want;
  HandOut(want, span);
  return true;
}

// Drops the bytes the reader has left behind and the spans whose state is
// handed on, when that frees a good part of the buffer. Only between spans:
// the reader then holds no pointer into it.
void VideoPayloadSource::Compact() {
  const int64_t keep = std::max(front_, (given_ + 1 < SpanCount() ? SpanAt(given_ + 1).at : end_) - kKeepBehind);
  if (keep - front_ >= (int64_t{1} << 20) && 2 * (keep - front_) >= end_ - front_) {
    std::memmove(bytes_.data() + kFront, At(keep), static_cast<size_t>(end_ - keep + kBack));
    front_ = keep;
  }
  const int64_t drop = std::min(applied_, given_) + 1 - first_span_;
  if (drop >= 1024 && 2 * drop >= static_cast<int64_t>(spans_.size())) {
    spans_.erase(spans_.begin(), spans_.begin() + drop);
    first_span_ += drop;
  }
}

int64_t VideoPayloadSource::SpanOf(const ByteSpan& in) const {
  if (given_ < first_span_ || in.first == nullptr || in.first != At(SpanAt(given_).at)) return -1;
  return given_;
}

void VideoPayloadSource::ReadAhead(BitReader& reader) {
  ByteSpan& in = reader.in;
  const int64_t span = SpanOf(in);
  if (span < 0) return;
  const uint8_t* const old = bytes_.data();
  const ptrdiff_t base = in.base - old, cur = in.cur - old, end = in.end - old, first = in.first - old;
  // The reader's first byte not used up (or the one before it).
  const int64_t from = std::max(front_, SpanAt(span).at + (in.cur - in.first) - reader.avail / 8 - 1);
  int64_t at = std::max(from, scanned_);
  int64_t stop = -1;  // the start code that ends the picture
  for (;;) {
    while (stop < 0 && at + 3 < end_) {
      const uint8_t* p = At(at);
      const void* q = std::memchr(p + 2, 1, static_cast<size_t>(end_ - 1 - (at + 2)));
      if (q == nullptr) {
        at = end_ - 3;
        break;
      }
      const int64_t k = at + (static_cast<const uint8_t*>(q) - p);
      const uint8_t code = *At(k + 1);
      if (*At(k - 1) == 0 && *At(k - 2) == 0 && (code == 0 || code > 0xAF)) {
        stop = at = k - 2;
      } else {
        at = k - 1;
      }
    }
    scanned_ = std::max(scanned_, at);
    if (stop >= 0 && end_ >= stop + kHeaderMargin) break;
    if (end_ - from > kMostAhead || !FillOne()) break;
  }
  if (bytes_.data() != old) {
    in.base = bytes_.data() + base;
    in.cur = bytes_.data() + cur;
    in.end = bytes_.data() + end;
    in.first = bytes_.data() + first;
  }
}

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
      if (h.span <= next && (h.span <= given_ || ran_dry_)) {
        ++held_head_;
        --held_count_;
        Release(h);
        continue;
      }
    }
    if (next <= given_) {
      Apply(SpanAt(next).after);
      applied_ = next;
      continue;
    }
    break;
  }
  if (held_count_ == 0) held_head_ = 0;
}

void VideoPayloadSource::SyncBlockPosition(const ByteSpan& in) {
  if (in_.kind != kElementaryStream || !block_taken_ || given_ != SpanCount() - 1 || SpanOf(in) < 0) return;
  in_.buf.read_pointer = SpanAt(given_).block_at + (in.cur - in.first);
}

}  // namespace kestrel
