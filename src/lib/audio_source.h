#pragma once

// The audio of a served project for the library: one track's WAV made by the
// same run as `kestrel project` (decoders, delay, cut to the served frames),
// kept in an unlinked temporary file and read in slices.

#include <cstdint>
#include <string>
#include <vector>

#include "app/jobs.h"
#include "project/project_file.h"

namespace kestrel {

struct AudioTrackData {
  bool made = false;  // the run for this track has been tried
  int fd = -1;        // the WAV, unlinked; -1 when the track has no audio
  int64_t data_offset = 0;
  int64_t sample_count = 0;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t block_align = 0;
  std::string error;          // why there is none
  bool write_failed = false;  // the temporary WAV could not be written
};

// Where the audio comes from: a project file, or the inputs and disc
// choices kestrel_index took.
struct AudioOrigin {
  std::string project_path;
  JobOptions job;
  ProjectFrames window;    // the served frames' window (the Frames line)
  int32_t dr_control = 2;  // the settings DR_Control and DS_Downmix
  int32_t ds_downmix = 0;
};

class AudioSource {
 public:
  AudioSource() = default;
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;
  ~AudioSource();

  static constexpr int kTracks = 8;
  // The track the origin's choices name (a disc's by number or language),
  // else the first: a disc title's first audio track, or track 0.
  static constexpr int kChosen = kTracks;
  AudioOrigin origin;

  // Track 0..7 as `kestrel project --set Track_Number=track` writes its WAV,
  // or kChosen as `kestrel project --audio-track/--audio-lang` writes it;
  // the first call for a track runs the extraction over the whole range.
  const AudioTrackData& Track(int track);
  // count samples from `first` into out (block_align bytes each); samples
  // before 0 or past the end are silence. False on a read failure.
  bool Read(const AudioTrackData& t, int64_t first, int64_t count, uint8_t* out, std::string* why) const;
  // The same samples of a 16-bit track as floats, v / 32768 (count *
  // channels of them).
  bool ReadFloat(const AudioTrackData& t, int64_t first, int64_t count, float* out, std::string* why) const;

 private:
  AudioTrackData tracks_[kTracks + 1];
};

}  // namespace kestrel
