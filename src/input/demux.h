#pragma once

// The program and transport stream demultiplexers: they read the blocks on
// until the next video payload and hand every audio payload they pass to a
// listener on the way.

#include <cstdint>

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

// Receives the audio payloads and the navigation packs. Each payload call
// consumes n bytes from the reader's read_pointer on (they may run into
// later blocks and files).
class DemuxListener {
 public:
  virtual ~DemuxListener() = default;
  // unit_start: the transport packet carried random_access_indicator or
  // payload_unit_start_indicator (always true from a program stream).
  virtual void Ac3(int track, int64_t n, bool unit_start) = 0;
  virtual void Lpcm(const LpcmHeader& header, int64_t n) = 0;
  virtual void MpegAudio(int stream, int64_t n) = 0;
  // The VOB and cell ids of a navigation pack's DSI packet.
  virtual void CellIds(uint16_t vob_id, uint16_t cell_id) = 0;
  // A track's format became known or changed (TrackFormat).
  virtual void TrackSeen(int track, int32_t format) = 0;
};

// Which tracks a run takes: `Track_Number` and `MPA`, the transport PIDs.
struct DemuxOptions {
  int32_t track_number = 0;
  int32_t mpa = 0;
  int32_t video_pid = 0;
  int32_t audio_pid = 0;
};

class Demux {
 public:
  Demux(BlockReader& in, DemuxState& state) : in_(in), state_(state) {}
  virtual ~Demux() = default;
  // Reads on until the next video payload: read_pointer at its first byte,
  // video_end behind its last. Throws InputEnded at the end of the input.
  virtual void NextVideoPayload() = 0;

  DemuxOptions options;
  DemuxListener* listener = nullptr;

 protected:
  void SetTrackFormat(int track, int32_t format) {
    if (state_.track_format[track] == format) return;
    state_.track_format[track] = format;
    listener->TrackSeen(track, format);
  }
  BlockReader& in_;
  DemuxState& state_;
};

class ProgramStreamDemux final : public Demux {
 public:
  using Demux::Demux;
  void NextVideoPayload() override;

 private:
  int ReadPesHeaderData(uint32_t* pts);
  void PrivateStream1();
  void PrivateStream2();
  void MpegAudio(int stream);
  bool VideoPacket();
};

class TransportStreamDemux final : public Demux {
 public:
  using Demux::Demux;
  void NextVideoPayload() override;

 private:
  int ReadPesHeader(uint32_t* pts, int left);
};

}  // namespace kestrel
