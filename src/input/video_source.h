#pragma once

#include "input/block_reader.h"
#include "input/byte_source.h"
#include "input/demux.h"

namespace kestrel {

// The video elementary stream of the input as a byte source: the blocks of
// an elementary stream, or the video packets the demultiplexer of the
// stream kind in force hands out (a program stream is read as elementary
// stream until its first pack start code switches the kind); the packets
// passed on the way go to the sink. The block reader and the demultiplexer
// are read when the reader needs a byte that is not there. The end of the
// input is the end of the source.
class VideoPayloadSource final : public ByteSource {
 public:
  VideoPayloadSource(BlockReader& in, Demux& program_stream, Demux& transport_stream)
      : in_(in), ps_(program_stream), ts_(transport_stream) {}
  bool Next(ByteSpan& span) override;
  void SetSink(PacketSink* sink) { sink_ = sink; }
  // The block the last span handed out came from: its file and where it
  // ends there (Packet::Piece).
  int32_t file() const { return file_; }
  int64_t file_position() const { return file_position_; }

 private:
  BlockReader& in_;
  Demux& ps_;
  Demux& ts_;
  PacketSink* sink_ = nullptr;
  Packet packet_;
  int32_t file_ = 0;
  int64_t file_position_ = 0;
};

}  // namespace kestrel
