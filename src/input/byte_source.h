#pragma once

// Where the video elementary stream's bytes come from: the demultiplexer's
// video payloads, or a plain buffer. The reader asks for the next span only
// when it has used every byte of the last one, so a source that does work on
// the way (reading blocks, extracting audio) does it at the moment the stream
// needs the byte.

#include <cstddef>
#include <cstdint>

namespace kestrel {

// [cur, end) are the unread bytes. base is where the span's block starts:
// the bytes from base up to cur are readable memory holding what the stream
// had there (a reader may look back at them; they are never read as new).
//
// A span cut out of a block (a packet's payload) may have been moved away
// from the bytes the block held before it: `first` is then its first byte
// and `look` the two bytes the block had in front of it, which a reader
// looking back from its first two bytes sees instead of what lies there.
struct ByteSpan {
  const uint8_t* base = nullptr;
  const uint8_t* cur = nullptr;
  const uint8_t* end = nullptr;
  const uint8_t* first = nullptr;  // null: the bytes from base on are the block's
  uint8_t look[2] = {};
  // The byte the block held at base[i] (i below cur - base).
  uint8_t Behind(int64_t i) const {
    const uint8_t* q = base + i;
    return first == nullptr || q >= first ? *q : look[2 - (first - q)];
  }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Called with the span used up (cur == end, or all null before the first
  // call); fills it with the next bytes (at least one). False when the stream
  // has no more bytes; the span is then left as it is.
  virtual bool Next(ByteSpan& span) = 0;
};

// A stream held in memory, handed out in one span.
class MemoryByteSource final : public ByteSource {
 public:
  MemoryByteSource() = default;
  MemoryByteSource(const uint8_t* data, size_t size) { Reset(data, size); }
  void Reset(const uint8_t* data, size_t size) {
    data_ = data;
    size_ = size;
    given_ = false;
  }
  bool Next(ByteSpan& span) override {
    if (given_ || size_ == 0) return false;
    given_ = true;
    span.base = span.cur = data_;
    span.end = data_ + size_;
    return true;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool given_ = false;
};

}  // namespace kestrel
