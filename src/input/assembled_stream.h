#pragma once

#include <cstdint>
#include <vector>

#include "input/bit_reader.h"
#include "input/byte_source.h"

namespace kestrel {

// A stream copied span after span into one padded buffer, and handed to its
// reader span by span again from there: each span as it came (the same
// length, the same place in its block, the two bytes its block had in front
// of it), so the reader refills where it would have over the spans
// themselves. What it adds is memory: a picture can be read ahead whole
// (ReadAhead), viewed as one stretch of bytes (View) and the reader put down
// anywhere in it as if it had read there span by span (Place), which is how
// a picture's slices are decoded on several threads.
class AssembledStream : public ByteSource {
 public:
  bool Next(ByteSpan& span) override;

  // Reads on until the buffer holds the reader's bytes up to the first
  // start code after them that is no slice's and the headers after that (or
  // the input ends, or too much is buffered); the reader's span is moved
  // with the buffer.
  void ReadAhead(BitReader& reader);
  // The stream offset of the reader's next byte to load; -1 when it is not
  // reading this stream's spans (before the first, at the closing end code).
  int64_t Offset(const BitReader& reader) const;
  // The bytes from stream offset `from` on, as far as they are held, with
  // at least kViewPad readable bytes behind them, a sequence end code first.
  struct View {
    const uint8_t* data = nullptr;
    int64_t size = 0;
  };
  static constexpr int64_t kViewPad = 64;
  View ViewFrom(int64_t from) const;
  // Puts the reader at stream bit `bit` with the bytes up to offset `loaded`
  // in its window, in the span that holds the last of them, as if it had
  // taken every span up to that one; false when those bytes are not held.
  bool Place(BitReader& reader, int64_t bit, int64_t loaded);

 protected:
  // Appends the next span; false at the end of the stream.
  virtual bool FillOne() = 0;
  // The first span whose entry is still wanted once handed out.
  virtual int64_t FirstSpanKept() const { return given_; }
  // A new span: `size` bytes at `data`, which lay `block_at` bytes into the
  // block they came from (its two bytes before them are read from there
  // when it is at least 2).
  void Append(const uint8_t* data, int64_t size, int64_t block_at, const uint8_t look[2], int32_t file,
              int64_t file_position);
  // Drops every span and byte.
  void Clear();
  // Where the reader's span lies in the buffer, to put it back there once
  // appending has moved the buffer (Follow).
  struct Mark {
    const uint8_t* data = nullptr;
    ptrdiff_t base = 0, cur = 0, end = 0, first = 0;
    bool ours = false;
  };
  Mark MarkReader(const BitReader& reader) const;
  void Follow(BitReader& reader, const Mark& mark) const;
  // The stream offset of the first byte held.
  int64_t FirstHeld() const { return front_; }

  struct Span {
    int64_t at = 0;  // stream offset of the first byte
    int32_t len = 0;
    int32_t block_at = 0;
    uint8_t look[2] = {};
    int32_t file = 0;
    int64_t file_position = 0;
  };
  const Span& SpanAt(int64_t index) const { return spans_[static_cast<size_t>(index - first_span_)]; }
  int64_t SpanCount() const { return first_span_ + static_cast<int64_t>(spans_.size()); }
  int64_t given_ = -1;    // the last span handed out
  bool ran_dry_ = false;  // the reader asked past the last span
  int32_t file_ = 0;      // the last span handed out came from
  int64_t file_position_ = 0;

 private:
  void HandOut(int64_t index, ByteSpan& span);
  void Compact();
  int64_t SpanOf(const ByteSpan& in) const;
  uint8_t* At(int64_t offset) { return bytes_.data() + kFront + (offset - front_); }
  const uint8_t* At(int64_t offset) const { return bytes_.data() + kFront + (offset - front_); }

  // Bytes: a front pad (a span's block-relative base may lie before its
  // first byte), the stream from offset front_ on, a back pad that starts
  // with a sequence end code.
  static constexpr int64_t kFront = 4096;
  static constexpr int64_t kBack = 256;
  std::vector<uint8_t> bytes_;
  int64_t front_ = 0;  // stream offset of bytes_[kFront]
  int64_t end_ = 0;    // stream offset past the last byte
  std::vector<Span> spans_;
  int64_t first_span_ = 0;  // index of spans_[0]
  int64_t scanned_ = 0;     // no start code that ends a picture begins between the reader and here
};

// The bytes a caller hands over piece by piece (Feed), then the end of
// them (End). A reader must not read past what was fed before the end:
// HoldsPicture says when a whole picture lies ahead of it.
class FedStream final : public AssembledStream {
 public:
  // The reader's span follows the buffer if it moves.
  void Feed(BitReader& reader, const uint8_t* data, size_t size);
  void End() { ended_ = true; }
  bool ended() const { return ended_; }
  // Ahead of the reader (of the stream's start before it has read, and
  // then after a sequence header) lie a picture start code, the start code
  // that ends that picture and more than a header's worth of bytes past it:
  // a picture's steps read nothing beyond.
  bool HoldsPicture(const BitReader& reader) const;
  // The reader asked for bytes that were not there (before the end).
  bool ran_dry() const { return ran_dry_; }

 private:
  bool FillOne() override { return false; }
  bool ended_ = false;
};

// Any byte source, assembled: its spans are asked for as the reader or a
// read-ahead needs them.
class SpanAssembler final : public AssembledStream {
 public:
  explicit SpanAssembler(ByteSource* inner) : inner_(inner) {}
  // The inner source was positioned anew: what is buffered is dropped.
  void Reset();

 private:
  bool FillOne() override;
  ByteSource* inner_;
  ByteSpan last_;
};

}  // namespace kestrel
