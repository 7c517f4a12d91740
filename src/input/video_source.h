#pragma once

#include <cstdint>
#include <vector>

#include "input/bit_reader.h"
#include "input/block_reader.h"
#include "input/byte_source.h"
#include "input/demux.h"

namespace kestrel {

// The video elementary stream of the input, assembled in memory: the blocks
// of an elementary stream, or the video packets the demultiplexer of the
// stream kind in force hands out (a program stream is read as elementary
// stream until its first pack start code switches the kind), copied one
// after the other into one padded buffer. The reader takes it span by span,
// a span being what one block or video packet gave, so that it refills
// where it always has; ReadAhead brings in a whole picture before its
// slices, so they are read from memory alone.
//
// The packets met on the way are held, with the demultiplexers' state after
// each, and handed on by Pass() once the reader has taken the span that
// follows them: the run (the audio extraction) sees them, and the stream
// state (time stamps, track formats) as it was when the reader reached
// them, however far ahead the buffer has been read. The end of the input is
// the end of the source.
class VideoPayloadSource final : public ByteSource {
 public:
  // `ahead` is the state the demultiplexers read into; `state` the one the
  // packets handed on leave behind.
  VideoPayloadSource(BlockReader& in, Demux& program_stream, Demux& transport_stream, DemuxState& ahead,
                     DemuxState& state);
  bool Next(ByteSpan& span) override;
  void SetSink(PacketSink* sink) { sink_ = sink; }

  // Drops everything read ahead (after Pass: the block reader is about to be
  // positioned elsewhere); the demultiplexers read on from the state handed on.
  void Reset();
  // Reads on until the buffer holds the reader's bytes up to the first
  // start code after it that is no slice's, and the headers after that (or
  // the input ends, or too much is buffered); the reader's span is moved
  // with the buffer.
  void ReadAhead(BitReader& reader);
  // Hands the sink the packets before the last span the reader took (all of
  // them once the reader has met the end), with the state each left.
  void Pass();
  // After priming the reader on an elementary stream: the block reader's
  // position is set to the reader's, as if the block had been read in place
  // (a direct read of the block then follows it).
  void SyncBlockPosition(const ByteSpan& in);

  // The block the last span handed out came from: its file and where it
  // ends there (Packet::Piece).
  int32_t file() const { return file_; }
  int64_t file_position() const { return file_position_; }

 private:
  struct Span {
    int64_t at = 0;  // stream offset of the first byte
    int32_t len = 0;
    int32_t block_at = 0;  // where the first byte lay in its block (from the block's start)
    uint8_t look[2] = {};  // the two bytes of the block before it
    int32_t file = 0;
    int64_t file_position = 0;
    DemuxState after;  // the demultiplexers' state after its packet
  };
  struct Held {
    Packet packet;
    std::vector<uint8_t> bytes;
    DemuxState after;
    int64_t span = 0;  // the span whose taking hands it on
  };

  bool FillOne();
  void Hold(const Packet& packet);
  void Append(const uint8_t* data, int64_t size, int64_t block_at, int32_t file, int64_t file_position);
  void Apply(const DemuxState& after);
  void Release(Held& h);
  void HandOut(int64_t index, ByteSpan& span);
  void Compact();
  uint8_t* At(int64_t offset) { return bytes_.data() + kFront + (offset - front_); }
  const uint8_t* At(int64_t offset) const { return bytes_.data() + kFront + (offset - front_); }
  const Span& SpanAt(int64_t index) const { return spans_[static_cast<size_t>(index - first_span_)]; }
  int64_t SpanCount() const { return first_span_ + static_cast<int64_t>(spans_.size()); }
  // The span of the reader's current bytes, or -1.
  int64_t SpanOf(const ByteSpan& in) const;

  BlockReader& in_;
  Demux& ps_;
  Demux& ts_;
  DemuxState& ahead_;
  DemuxState& state_;
  PacketSink* sink_ = nullptr;
  Packet packet_;

  // Bytes: a front pad (a span's block-relative base may lie before its
  // first byte), the stream from offset front_ on, a zeroed back pad.
  static constexpr int64_t kFront = 4096;
  static constexpr int64_t kBack = 256;
  std::vector<uint8_t> bytes_;
  int64_t front_ = 0;  // stream offset of bytes_[kFront]
  int64_t end_ = 0;    // stream offset past the last byte
  std::vector<Span> spans_;
  int64_t first_span_ = 0;  // index of spans_[0]
  int64_t given_ = -1;      // the last span handed out
  int64_t applied_ = -1;    // the last span whose state is handed on
  std::vector<Held> held_;
  size_t held_head_ = 0, held_count_ = 0;
  bool ended_ = false;        // the input ended behind the last span
  bool ran_dry_ = false;      // the reader asked past it
  bool block_taken_ = false;  // an elementary stream block in the buffer is a span already
  int64_t scanned_ = 0;       // start codes searched up to here
  int32_t file_ = 0;
  int64_t file_position_ = 0;
};

}  // namespace kestrel
