#pragma once

#include <cstdint>
#include <vector>

#include "input/assembled_stream.h"
#include "input/block_reader.h"
#include "input/demux.h"

namespace kestrel {

// The video elementary stream of the input, assembled in memory: the blocks
// of an elementary stream, or the video packets the demultiplexer of the
// stream kind in force hands out (a program stream is read as elementary
// stream until its first pack start code switches the kind), a span each.
//
// The packets met on the way are held, with the demultiplexers' state after
// each, and handed on by Pass() once the reader has taken the span that
// follows them: the run (the audio extraction) sees them, and the stream
// state (time stamps, track formats) as it was when the reader reached
// them, however far ahead the buffer has been read. The end of the input is
// the end of the source.
//
// So what a run records follows the spans alone. An I-picture's position is
// the piece (file, end of block) of the span that holds the last byte the
// reader had loaded when it read picture_coding_type; the range stops there
// and the packets handed on by then are those before that span. The reader
// loads 8 bytes when primed or when its start code search starts afresh at
// a prefix it found (or two bytes before a span's end), and 4 more whenever
// 32 bits or fewer are left; the search starts afresh only with a full
// window, at least 32 bytes left in the span and the two bytes before the
// reader as its block held them (a packet's header in front of its first
// two) equal to the window's last two.
class VideoPayloadSource final : public AssembledStream {
 public:
  // `ahead` is the state the demultiplexers read into; `state` the one the
  // packets handed on leave behind.
  VideoPayloadSource(BlockReader& in, Demux& program_stream, Demux& transport_stream, DemuxState& ahead,
                     DemuxState& state);
  void SetSink(PacketSink* sink) { sink_ = sink; }

  // Drops everything read ahead (after Pass: the block reader is about to be
  // positioned elsewhere); the demultiplexers read on from the state handed on.
  void Reset();
  // Hands the sink the packets before the last span the reader took (all of
  // them once the reader has met the end), with the state each left.
  void Pass();
  // After priming the reader on an elementary stream: the block reader's
  // position is set to the reader's, as if the block had been read in place
  // (a direct read of the block then follows it).
  void SyncBlockPosition(const BitReader& reader);

  // The block the last span handed out came from: its file and where it
  // ends there (Packet::Piece).
  int32_t file() const { return file_; }
  int64_t file_position() const { return file_position_; }

 private:
  struct Held {
    Packet packet;
    std::vector<uint8_t> bytes;
    DemuxState after;
    int64_t span = 0;  // the span whose taking hands it on
  };

  bool FillOne() override;
  int64_t FirstSpanKept() const override { return applied_ + 1; }
  void AppendSpan(const uint8_t* data, int64_t size, int64_t block_at, int32_t file, int64_t file_position);
  void Hold(const Packet& packet);
  void Apply(const DemuxState& after);
  void Release(Held& h);

  BlockReader& in_;
  Demux& ps_;
  Demux& ts_;
  DemuxState& ahead_;
  DemuxState& state_;
  PacketSink* sink_ = nullptr;
  Packet packet_;
  // The demultiplexers' state after each span's packet, from span
  // first_state_ on.
  std::vector<DemuxState> states_;
  int64_t first_state_ = 0;
  int64_t applied_ = -1;  // the last span whose state is handed on
  std::vector<Held> held_;
  size_t held_head_ = 0, held_count_ = 0;
  bool ended_ = false;        // the input ended behind the last span
  bool block_taken_ = false;  // an elementary stream block in the buffer is a span already
};

}  // namespace kestrel
