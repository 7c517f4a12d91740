#pragma once

// Audio extraction inside range runs: the demultiplexers hand every audio
// payload here. AC-3 tracks are copied raw or decoded to a WAV file, MPEG
// audio streams are copied, the selected linear PCM track becomes a WAV file;
// the offset against the video goes into the raw files' names or is applied
// to the WAV data as silence or a cut.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/demux.h"
#include "input/lpcm_words.h"
#include "platform/output_file.h"

namespace kestrel {

struct Program;

struct AudioTrack {
  std::unique_ptr<OutputFile> file;  // the raw copy
  std::string name;
  int32_t started = 0;  // raw file, WAV or pre-scale decoding has begun
};

struct MpegAudioTrack {
  std::unique_ptr<OutputFile> file;
  std::string name;
  int32_t opened = 0;
};

struct WavOutput {
  std::string name;
  int32_t lpcm_started = 0;
  int32_t ac3_started = 0;  // the selected AC-3 track is decoded into it
  int64_t data_bytes = 0;   // PCM handed on, counted at 48 kHz
  // Silence still to insert (positive) or decoded bytes still to drop
  // (negative).
  int64_t delay_bytes = 0;
};

// Decoder, resampler, WAV writer and running peak: allocated at first use
// and kept for the program's life.
struct AudioEngine;

inline constexpr int32_t kPreviewLpcm = 100;

struct AudioExtraction {
  AudioExtraction();
  ~AudioExtraction();
  AudioExtraction(const AudioExtraction&) = delete;
  AudioExtraction& operator=(const AudioExtraction&) = delete;

  // --- kept across runs ----------------------------------------------------
  // Base name of the run's audio files when the run has no project or AVI
  // base of its own (project runs use the project's, AVI runs the AVI's).
  std::string output_base;
  // The language of the selected track (a disc's, "de"): its files' names
  // say it after the base.
  std::string track_language;
  // The AC-3 decoder's pre-scale gain; 1.0 when none is set.
  double prescale_gain = 1.0;
  // Result of the last pre-scale decision run: whether a gain was found, and
  // the Info text it showed ("N.A." or "%.2f").
  bool prescale_decided = false;
  std::string prescale_info;
  // A project run that only indexes the range for a job writing no audio.
  bool none_wanted = false;
  // A preview whose sound is played: the selected track (the first AC-3 or
  // linear PCM track met when none is) is decoded and handed to the
  // observer, the track's delay against the video applied, instead of being
  // written. Set by who starts the preview.
  bool preview_sound = false;

  // --- per run (cleared by ResetAudioExtraction) ---------------------------
  AudioTrack ac3[8];
  MpegAudioTrack mpa[8];
  AudioTrack dts[8];  // raw copies only
  WavOutput wav;
  // The track a preview plays: an AC-3 track 0..7, kPreviewLpcm, or -1
  // before one is met.
  int32_t preview_track = -1;
  // acmod and bit-rate index (frmsizecod / 2) of each AC-3 track's first frame.
  int32_t ac3_acmod[8] = {};
  int32_t ac3_bitrate_index[8] = {};
  // One line per output file that could not be created or written
  // ("cannot create NAME: reason"); the run goes on without that file.
  std::vector<std::string> output_errors;

  std::unique_ptr<AudioEngine> engine;
};

// Each takes a packet of its kind from the demultiplexer. One the input cut
// short is taken as far as it goes, where the extraction stops.
void ExtractAc3(Program& p, const Packet& packet);
void ExtractLpcm(Program& p, const Packet& packet);
void ExtractMpegAudio(Program& p, const Packet& packet);
void ExtractDts(Program& p, const Packet& packet);

// "DD 2/0 192": the channel layout and bit rate of an AC-3 track's first frame.
std::string Ac3FormatText(const Program& p, int track);
// Nominal bit rate in kbit/s by bit-rate index; 0 for the reserved 19..31.
int Ac3IndexKbps(int bitrate_index);

// The delay of the audio packet just met against the video, in ms.
int32_t AudioDelayMs(const Program& p);

// Cuts the audio files of the last run where `seconds` of its video end
// (the frames a stopped Save AVI on threads wrote after its indexing run
// extracted all of the range's audio). Failures go to output_errors.
void CutAudioFilesAt(Program& p, double seconds);
// Cuts the audio files of the last run before `seconds` of its video (a
// job that serves frames from later on): the WAV to the sample, the raw
// copies (AC-3, MPEG audio) at whole frames, renamed for their new delay.
void CutAudioFilesBefore(Program& p, double seconds);

// Removes the audio files the run wrote (a job that ends writing nothing).
void RemoveAudioFiles(Program& p);

// Clears the per-run state at run start (closing anything a run left open).
void ResetAudioExtraction(Program& p);
// Completes the decoded WAV file: resampler flush, normalisation, sizes.
void FinishAudioExtraction(Program& p);
// Closes the raw files and the WAV file; after a pre-scale decision run also
// evaluates the decision.
void CloseAudioFiles(Program& p);
// Sets the pre-scale gain back to 1.0 and tells that no decision holds.
void ResetPrescale(Program& p);

// Prepares a Pre-Scale Decision range run (the caller starts it): the flag
// set, display off, no video decoded (the run's end decodes video again).
void BeginPrescaleRun(Program& p);

}  // namespace kestrel
