#pragma once

// What the start of an input holds, read once from its bytes: the audio
// streams of a program stream with the parameters their headers give, and
// the programs of a transport stream (PAT and PMT) with the PIDs that carry
// MPEG-2 video. The demultiplexers take only the tracks the settings select;
// this sees all of them, for `kestrel info` and for saying which PIDs to
// select when the configured ones carry no video.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/demux.h"
#include "input/file_list.h"

namespace kestrel {

struct AudioStreamInfo {
  TrackFormat format = kTrackNone;
  // The `Track_Number` that selects it (0..7); -1 when none does (MPEG audio
  // streams 0xC8..0xDF).
  int track = -1;
  int stream_id = 0;   // PES stream id (0xBD: private stream 1)
  int substream = -1;  // private stream 1 substream id
  int pid = -1;        // transport stream PID
  // From the first frame header found; 0 when none was.
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;  // LPCM sample size
  int kbps = 0;  // AC-3 and MPEG audio
  int ac3_acmod = -1;
  bool ac3_lfe = false;
  int mpeg_layer = 0;  // 1..3
};

// "AC-3 3/2+LFE 448 kbit/s 48 kHz", "LPCM 24 bit 48 kHz 2 ch", ...
std::string DescribeAudio(const AudioStreamInfo& a);

struct TsElementaryStream {
  int pid = 0;
  int stream_type = 0;
  bool ac3_descriptor = false;  // DVB AC-3 descriptor or "AC-3" registration
  bool dts_descriptor = false;
  bool dvb_descriptor = false;  // DVB subtitles, teletext or VBI data
  // The sub-picture stream it carries (StreamScan::sub_pictures), -1 none.
  int sub_picture_stream = -1;
};

struct TsProgram {
  int number = 0;
  int pmt_pid = 0;
  std::vector<TsElementaryStream> streams;
};

struct StreamScan {
  std::vector<AudioStreamInfo> audio;  // by stream id and substream (PS), by PID (TS)
  std::vector<TsProgram> programs;     // from the PAT and the PMTs, in PAT order
  std::vector<int> mpeg2_video_pids;   // PIDs whose video PES holds an MPEG-2 sequence, ascending
  // PIDs of private data (stream type 0x06 or 0x82, no audio or DVB
  // descriptor) whose first private stream 1 PES holds a DVD sub-picture
  // unit: with the substream byte (the stream is that byte's), or without
  // (streams numbered from 0 in the PMTs' order).
  std::vector<SubPicturePid> sub_pictures;
};

StreamScan ScanProgramStream(const uint8_t* data, size_t size);
StreamScan ScanTransportStream(const uint8_t* data, size_t size);

// How much of the start of an input the scans read.
inline constexpr size_t kScanBytes = 8 * 1024 * 1024;

// The first `limit` bytes of the list, read across its files.
std::vector<uint8_t> ReadInputStart(const InputFileList& list, size_t limit);

// "an MPEG-2 video stream, not audio", "AC-3" ... for a PMT stream_type.
std::string TsStreamTypeName(const TsElementaryStream& s);

// For a transport stream whose configured video PID carries no MPEG-2
// video: which PIDs do, and the setting that selects them (with the audio
// PID of the same program when it has one). Empty when no PID does.
std::string TransportVideoHint(const StreamScan& scan, int video_pid);
// The same from the start of the input.
std::string TransportVideoHint(const InputFileList& list, int video_pid);

// The audio the transport demultiplexer extracts for a video PID: the first
// AC-3 stream of its program (of the input when no PMT lists it); 0 for none.
int TransportAudioFor(const StreamScan& scan, int video_pid);
// The video PID to select with `audio_pid`: `video_pid` when it carries
// MPEG-2 video, else the MPEG-2 video of the audio's program, else the first.
int TransportVideoFor(const StreamScan& scan, int audio_pid, int video_pid);
// When `video_pid` carries no MPEG-2 video and exactly one PID does: that
// PID and its audio (TransportAudioFor) into pids[0..1]. False otherwise.
bool FindTransportPids(const StreamScan& scan, int video_pid, int pids[2]);

}  // namespace kestrel
