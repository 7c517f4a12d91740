#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

struct Program;

// Per-run state of the audio extraction.
struct AudioExtraction {
  int32_t ac3_acmod[8] = {};
  int32_t ac3_bitrate_index[8] = {};
};

// Each consumes a payload of n bytes starting at read_pointer (it may run into
// later blocks and files).
void ExtractAc3(Program& p, int track, int64_t n, bool unit_start);
void ExtractLpcm(Program& p, int64_t n);
void ExtractMpegAudio(Program& p, int stream, int64_t n);

// "DD 2/0 192": the channel layout and bit rate of an AC-3 track's first frame.
std::string Ac3FormatText(const Program& p, int track);

// Clears the per-run state at run start.
void ResetAudioExtraction(Program& p);
// Completes the decoded WAV file (FinishRun step 2) and closes the raw files.
void FinishAudioExtraction(Program& p);
void CloseAudioFiles(Program& p);
// A new file list clears the AC-3 pre-scale factor.
void ResetPrescale(Program& p);

}  // namespace kestrel
