#include "input/assembled_stream.h"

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
// Bytes a reader that has found a start code may have loaded past it.
constexpr int64_t kMargin = 16;

}  // namespace

void AssembledStream::Clear() {
  front_ = end_ = 0;
  spans_.clear();
  first_span_ = 0;
  given_ = -1;
  ran_dry_ = false;
  scanned_ = 0;
}

void AssembledStream::Append(const uint8_t* data, int64_t size, int64_t block_at, const uint8_t look[2], int32_t file,
                             int64_t file_position) {
  const size_t need = static_cast<size_t>(kFront + (end_ + size - front_) + kBack);
  if (bytes_.size() < need) bytes_.resize(std::max(need, bytes_.size() * 2));
  std::memcpy(At(end_), data, static_cast<size_t>(size));
  // What lies behind the stream's last byte, for views of it: an end code.
  uint8_t* pad = At(end_ + size);
  std::memset(pad, 0, kViewPad);
  pad[2] = 1;
  pad[3] = 0xB7;
  Span s;
  s.at = end_;
  s.len = static_cast<int32_t>(size);
  s.block_at = static_cast<int32_t>(block_at);
  if (block_at >= 2) s.look[0] = look[0], s.look[1] = look[1];
  s.file = file;
  s.file_position = file_position;
  spans_.push_back(s);
  end_ += size;
}

void AssembledStream::HandOut(int64_t index, ByteSpan& span) {
  const Span& s = SpanAt(index);
  const uint8_t* first = At(s.at);
  span.first = first;
  span.base = first - s.block_at;
  span.cur = first;
  span.end = first + s.len;
  span.look[0] = s.look[0];
  span.look[1] = s.look[1];
  given_ = index;
  file_ = s.file;
  file_position_ = s.file_position;
}

bool AssembledStream::Next(ByteSpan& span) {
  if (ran_dry_) return false;
  Compact();
  const int64_t want = given_ + 1;
  while (want >= SpanCount())
    if (!FillOne()) {
      ran_dry_ = true;
      return false;
    }
  HandOut(want, span);
  return true;
}

// Drops the bytes the reader has left behind and the spans no longer
// wanted, when that frees a good part of the buffer. Only between spans: the
// reader then holds no pointer into it.
void AssembledStream::Compact() {
  const int64_t keep = std::max(front_, (given_ + 1 < SpanCount() ? SpanAt(given_ + 1).at : end_) - kKeepBehind);
  if (keep - front_ >= (int64_t{1} << 20) && 2 * (keep - front_) >= end_ - front_) {
    std::memmove(bytes_.data() + kFront, At(keep), static_cast<size_t>(end_ - keep + kBack));
    front_ = keep;
  }
  const int64_t drop = std::min(FirstSpanKept(), given_) - first_span_;
  if (drop >= 1024 && 2 * drop >= static_cast<int64_t>(spans_.size())) {
    spans_.erase(spans_.begin(), spans_.begin() + drop);
    first_span_ += drop;
  }
}

int64_t AssembledStream::SpanOf(const ByteSpan& in) const {
  if (given_ < first_span_ || in.first == nullptr || in.first != At(SpanAt(given_).at)) return -1;
  return given_;
}

int64_t AssembledStream::Offset(const BitReader& reader) const {
  const int64_t span = SpanOf(reader.in);
  return span < 0 ? -1 : SpanAt(span).at + (reader.in.cur - reader.in.first);
}

AssembledStream::View AssembledStream::ViewFrom(int64_t from) const {
  if (from < front_ || from > end_) return {};
  return {At(from), end_ - from};
}

void AssembledStream::ReadAhead(BitReader& reader) {
  const int64_t loaded = Offset(reader);
  if (loaded < 0) return;
  const Mark mark = MarkReader(reader);
  // The reader's first byte not used up (or the one before it).
  const int64_t from = std::max(front_, loaded - reader.avail / 8 - 1);
  int64_t at = std::max(from, scanned_);
  int64_t stop = -1;  // the start code that ends the picture
  for (;;) {
    if (stop < 0 && at + 3 < end_) {
      // Each 01 byte found: a start code when two zeros lead to it.
      const uint8_t* const origin = At(at);
      const uint8_t* p = origin + 2;
      const uint8_t* const last = At(end_) - 1;  // the code byte must be there too
      while (p < last) {
        p = static_cast<const uint8_t*>(std::memchr(p, 1, static_cast<size_t>(last - p)));
        if (p == nullptr) break;
        if (p[-1] == 0 && p[-2] == 0 && (p[1] == 0 || p[1] > 0xAF)) {
          stop = at + ((p - 2) - origin);
          break;
        }
        ++p;
      }
      at = stop >= 0 ? stop : end_ - 3;
    }
    scanned_ = std::max(scanned_, at);
    if (stop >= 0 && end_ >= stop + kHeaderMargin) break;
    if (end_ - from > kMostAhead || !FillOne()) break;
  }
  Follow(reader, mark);
}

AssembledStream::Mark AssembledStream::MarkReader(const BitReader& reader) const {
  Mark m;
  m.data = bytes_.data();
  m.ours = SpanOf(reader.in) >= 0;
  if (m.ours) {
    m.base = reader.in.base - m.data;
    m.cur = reader.in.cur - m.data;
    m.end = reader.in.end - m.data;
    m.first = reader.in.first - m.data;
  }
  return m;
}

void AssembledStream::Follow(BitReader& reader, const Mark& mark) const {
  if (!mark.ours || bytes_.data() == mark.data) return;
  reader.in.base = bytes_.data() + mark.base;
  reader.in.cur = bytes_.data() + mark.cur;
  reader.in.end = bytes_.data() + mark.end;
  reader.in.first = bytes_.data() + mark.first;
}

bool AssembledStream::Place(BitReader& reader, int64_t bit, int64_t loaded) {
  const int64_t avail = loaded * 8 - bit;
  if (loaded > end_ || bit < 8 * front_ || avail <= 32 || avail > 64 || given_ < first_span_) return false;
  // The span that holds byte loaded - 1: one at or after the reader's.
  auto it = std::upper_bound(spans_.begin() + (given_ - first_span_), spans_.end(), loaded - 1,
                             [](int64_t offset, const Span& s) { return offset < s.at; });
  const int64_t index = first_span_ + (it - spans_.begin()) - 1;
  if (index < given_) return false;
  const uint8_t* s = At(bit / 8);
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w = (w << 8) | s[i];
  w <<= bit % 8;
  if (avail < 64) w &= ~uint64_t{0} << (64 - avail);
  reader.window = w;
  reader.avail = static_cast<int>(avail);
  reader.closed = false;
  HandOut(index, reader.in);
  reader.in.cur = reader.in.first + (loaded - SpanAt(index).at);
  return true;
}

void FedStream::Feed(BitReader& reader, const uint8_t* data, size_t size) {
  const uint8_t none[2] = {};
  const Mark mark = MarkReader(reader);
  if (size > 0) Append(data, static_cast<int64_t>(size), 0, none, 0, 0);
  Follow(reader, mark);
}

bool FedStream::HoldsPicture(const BitReader& reader) const {
  const int64_t loaded = Offset(reader);
  const int64_t from = loaded < 0 ? FirstHeld() : loaded - reader.avail / 8;
  const View v = ViewFrom(from);
  bool in_sequence = loaded >= 0, in_picture = false;
  for (int64_t k = 0; k + 3 < v.size; ++k) {
    if (v.data[k + 2] > 1) {
      k += 2;
      continue;
    }
    if (v.data[k] != 0 || v.data[k + 1] != 0 || v.data[k + 2] != 1) continue;
    const uint8_t code = v.data[k + 3];
    // A picture ends at the next picture, sequence header, GOP or sequence end.
    const bool ends = code == 0x00 || code == 0xB3 || code == 0xB7 || code == 0xB8;
    // Headers read on past a start code (quantiser matrices) stay inside.
    if (in_picture && ends) return k + kHeaderMargin <= v.size;
    in_sequence = in_sequence || code == 0xB3;
    in_picture = in_picture || (in_sequence && code == 0x00);
    k += 3;
  }
  return false;
}

void SpanAssembler::Reset() {
  Clear();
  last_ = ByteSpan{};
}

bool SpanAssembler::FillOne() {
  ByteSpan s = last_;
  s.cur = s.end;
  if (!inner_->Next(s)) return false;
  last_ = s;
  const int64_t block_at = s.cur - s.base;
  const uint8_t look[2] = {block_at >= 2 ? s.Behind(block_at - 2) : uint8_t{0},
                           block_at >= 2 ? s.Behind(block_at - 1) : uint8_t{0}};
  Append(s.cur, s.end - s.cur, block_at, look, 0, 0);
  return true;
}

}  // namespace kestrel
