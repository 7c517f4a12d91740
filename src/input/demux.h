#pragma once

// The program and transport stream demultiplexers: they read the blocks on
// and hand out the stream as packets, the video payloads where they lie in
// the block buffer, the others copied whole. They never call out; the end of
// the input is a status.

#include <cstdint>
#include <vector>

#include "input/block_reader.h"
#include "input/lpcm_words.h"

namespace kestrel {

enum TrackFormat : int32_t { kTrackNone = 0, kTrackAc3 = 1, kTrackMpa = 2, kTrackLpcm = 3, kTrackDts = 4 };

// What the demultiplexers learn of the stream in one run.
struct DemuxState {
  uint32_t video_pts_reference = 0;
  uint32_t audio_pts = 0;
  int32_t nav_packet_count = 0;
  uint16_t vob_id = 0;
  uint16_t cell_id = 0;
  int32_t track_format[8] = {};  // TrackFormat by track
  // The run has found its first I-picture: the video time stamp reference
  // is kept only until then.
  bool video_started = false;
};

enum class PacketKind : int32_t {
  kVideo,       // a video payload's bytes in the block buffer (the rest follows in the next packets)
  kAc3,         // an AC-3 track's payload (stream: the track, 0..7)
  kLpcm,        // the selected linear PCM track's payload (lpcm: its header)
  kMpegAudio,   // an MPEG audio stream's payload (stream: 0..7)
  kDts,         // a DTS track's payload (stream: the track, 0..7)
  kSubPicture,  // a sub-picture stream's payload (stream: 0..31, private stream 1 ids 0x20..0x3F)
  kNavigation,  // a navigation pack's DSI packet (vob_id, cell_id)
  kNone,        // nothing to take: a track's format told alone
};

enum class ReadStatus : int32_t { kOk, kEnd };

// One packet of the stream as the demultiplexer hands it out. The payload
// bytes stay valid until the next Read.
struct Packet {
  PacketKind kind = PacketKind::kNone;
  int32_t stream = 0;
  // unit_start: the transport packet carried random_access_indicator or
  // payload_unit_start_indicator (always true from a program stream).
  bool unit_start = true;
  LpcmHeader lpcm;
  uint16_t vob_id = 0, cell_id = 0;
  // A track's format became known or changed with this packet (TrackFormat);
  // -1 when none did.
  int32_t track_seen = -1;
  int32_t track_format = kTrackNone;
  // The track whose format this packet tells (TrackFormat), news or not;
  // -1 when it tells none. A packet that tells one is handed out even when
  // the format is no news to the demultiplexer, for a reader whose state
  // follows it at a distance.
  int32_t told_track = -1;
  int32_t told_format = kTrackNone;
  // The PES packet's time stamp, on the packet that begins a payload (of the
  // video and a program stream's sub-pictures) when it has one.
  bool has_pts = false;
  uint32_t pts = 0;

  const uint8_t* data = nullptr;
  int64_t size = 0;  // the payload's length as its header gives it
  int64_t have = 0;  // bytes in data: size, or fewer when the input ended inside the payload
  // Where the bytes came from: piece k starts at byte pieces[k].at and runs
  // to the next piece's start, all from the block in the buffer then, in
  // file `file` up to `file_position` (a block continued from the next file
  // is that file's; a piece that starts in the tail carried from the block
  // before takes that tail first).
  struct Piece {
    int64_t at = 0;
    int32_t file = 0;
    int64_t file_position = 0;
  };
  std::vector<Piece> pieces;
  bool complete() const { return have >= size; }
};

// Takes the packets other than video that the video's source passes.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  virtual void Take(const Packet& packet) = 0;
};

// A transport stream PID that carries DVD sub-pictures in private stream 1
// PES packets: with the program stream's substream byte (0x20 + n) in front
// of each packet's payload, or without it (the unit's bytes alone, as
// ffmpeg's muxer writes a dvd_subtitle stream), then as stream `stream`.
struct SubPicturePid {
  int32_t pid = 0;
  int32_t stream = 0;
  bool substream_byte = false;
};

// Which tracks a run takes: `Track_Number` and `MPA`, the transport PIDs.
struct DemuxOptions {
  int32_t track_number = 0;
  int32_t mpa = 0;
  int32_t video_pid = 0;
  int32_t audio_pid = 0;
  // Transport streams: the PIDs whose sub-pictures are handed out (none by
  // default; the stream scan finds them).
  std::vector<SubPicturePid> sub_picture_pids;
};

class Demux {
 public:
  Demux(BlockReader& in, DemuxState& state) : in_(in), state_(state) {}
  virtual ~Demux() = default;
  // The next packet. A video payload comes a block at a time, read_pointer
  // at its first byte in the buffer, video_end behind the payload's last
  // (the packet ends at the block's end or there); reading on from
  // read_pointer continues it. kEnd at the end of the input.
  ReadStatus Read(Packet& packet);

  DemuxOptions options;

 protected:
  // Reads on to the next packet (throws InputEnded at the end of the input).
  virtual void NextPacket(Packet& packet) = 0;
  void SetTrackFormat(int track, int32_t format, Packet& packet) {
    packet.told_track = track;
    packet.told_format = format;
    if (state_.track_format[track] == format) return;
    state_.track_format[track] = format;
    packet.track_seen = track;
    packet.track_format = format;
  }
  // The n payload bytes from read_pointer on into the packet, taken in the
  // pieces the blocks give; the input may end inside them.
  void TakePayload(Packet& packet, PacketKind kind, int64_t n);
  BlockReader& in_;
  DemuxState& state_;

 private:
  std::vector<uint8_t> payload_;
};

class ProgramStreamDemux final : public Demux {
 public:
  using Demux::Demux;

 private:
  void NextPacket(Packet& packet) override;
  int ReadPesHeaderData(uint32_t* pts, bool* has_pts = nullptr);
  bool PrivateStream1(Packet& packet);
  bool PrivateStream2(Packet& packet);
  bool MpegAudio(int stream, Packet& packet);
  bool VideoPacket(Packet& packet);
};

class TransportStreamDemux final : public Demux {
 public:
  using Demux::Demux;

 private:
  void NextPacket(Packet& packet) override;

 private:
  int ReadPesHeader(uint32_t* pts, int left, bool* has_pts = nullptr);
  // A packet of sub-picture PID k with `left` bytes after its header; true
  // when it makes a packet to hand out.
  bool SubPicturePacket(size_t k, bool unit_start, int left, Packet& packet);
  std::vector<int32_t> sub_picture_stream_;  // by sub-picture PID: the stream of the PES under way, -1 none
};

}  // namespace kestrel
