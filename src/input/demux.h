#pragma once

#include <cstdint>

#include "input/audio_extract.h"

namespace kestrel {

struct Program;

struct DemuxState {
  uint32_t video_pts_reference = 0;
  uint32_t audio_pts = 0;
  int32_t nav_packet_count = 0;
  uint16_t vob_id = 0;
  uint16_t cell_id = 0;
  int32_t track_format[8] = {};  // 0 none, 1 AC-3, 2 MPEG audio, 3 LPCM, 4 DTS
  AudioExtraction audio;
};

enum TrackFormat : int32_t { kTrackNone = 0, kTrackAc3 = 1, kTrackMpa = 2, kTrackLpcm = 3, kTrackDts = 4 };

// Reads on until the next video payload: read_pointer at its first byte,
// video_end behind its last. Audio payloads go to the extraction on the way.
void DemuxProgramStream(Program& p);
void DemuxTransportStream(Program& p);

}  // namespace kestrel
