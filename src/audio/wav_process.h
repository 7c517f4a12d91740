#pragma once

// Process WAV: post-processing of existing 16-bit stereo WAV files. Each file
// gets its delay compensated (silence added at the output's rate, or the
// start cut at the input's rate), is resampled from 48 to 44.1 kHz when
// SRC_Precision asks for it (otherwise copied), and normalised when that is on.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/normalize.h"
#include "audio/resample_dsp.h"

namespace kestrel {

// Where the PCM of a WAV file lies.
struct WavDataInfo {
  uint32_t sample_rate = 0;
  int64_t data_offset = 0;  // O
  int64_t data_size = 0;    // S, limited to the bytes the file really holds
};

// RIFF "WAVE" with a whole "fmt " chunk: PCM, 2 channels, block align 4,
// 48000 or 44100 Hz; and a "data" chunk. False (info untouched) otherwise.
bool ProbeWav(int fd, WavDataInfo* info);
bool WavFormatOk(const std::string& path);

// What a file that ProbeWav refuses is.
enum class WavProbe {
  kOk,
  kNotWav,       // no RIFF "WAVE" header
  kTruncated,    // the file ends inside its header, or before its "fmt " or "data" chunk
  kUnsupported,  // a WAV of another format
};
WavProbe ProbeWavFile(int fd, WavDataInfo* info);
// "not a WAV file", "truncated WAV file", or for an unsupported format
// "Support 16-bit 48/44.1KHz Stereo LPCM Only !".
std::string WavProbeText(WavProbe probe);

inline constexpr int32_t kMaxDelayMs = 10000000;
// The Delay Compensation field: a signed decimal integer, surrounding blanks
// allowed; anything else, or a magnitude above 10,000,000, gives 0.
int32_t DelayFromText(std::string_view text);

struct ProcessWavEntry {
  std::string input;        // path of the WAV to process
  std::string output_base;  // chosen output name without ".wav"
  int32_t delay_ms = 0;
};

// The File List of Process WAV.
class ProcessWavList {
 public:
  static constexpr size_t kMaxEntries = 256;
  // False when the list is full.
  bool Add(ProcessWavEntry entry);
  // Removes entry `index`; returns the entry to select next (the one now at
  // the same place, else the new last one), -1 when the list is empty.
  int Remove(int index);
  void Clear() { entries_.clear(); }
  const std::vector<ProcessWavEntry>& entries() const { return entries_; }
  // The list box line: "%s %dms" with the input path and the delay.
  static std::string ListText(const ProcessWavEntry& entry);

 private:
  std::vector<ProcessWavEntry> entries_;
};

struct ProcessWavSettings {
  int src_precision = 0;  // SRC_Precision
  NormalizeSettings norm;
};

// "%s 44.1KHz" or "%s 48KHz", then " DELAY %dms compensated.wav".
std::string ProcessWavOutputName(const std::string& base, int32_t delay_ms, bool rate_44100);
// Silence for a positive delay: 192 bytes per ms at 48 kHz; at 44.1 kHz
// trunc(D x 176.4) rounded down to whole frames.
int64_t DelaySilenceBytes(int32_t delay_ms, bool rate_44100);
// The cut for a negative delay, at the input's rate.
int64_t DelayCutBytes(int32_t delay_ms, uint32_t input_rate);

enum class ProcessWavStatus {
  kDone,
  kStopped,            // stop requested while resampling; the file is complete up to there
  kUnsupportedFormat,  // error: WavProbeText of the input
  kInputError,
  kOutputError,
  kTooLarge,  // the output would not fit the 32-bit sizes of a WAV header
};

struct ProcessWavResult {
  ProcessWavStatus status = ProcessWavStatus::kDone;
  std::string error;  // system error text for the error statuses
  std::string output_path;
  uint32_t input_rate = 0;
  bool resampled = false;
  int64_t silence_bytes = 0;  // P
  int64_t cut_bytes = 0;      // C taken off the start, 0 when silence was added
  uint32_t data_bytes = 0;    // the data size in the output's header
  int32_t peak = 1;
  double factor = 1.0;
  std::string info;  // Info field after the file ("" or "%.2f")
};

// The name ProcessWavFile writes for `entry`. False with the reason when the
// input cannot be opened or is no usable WAV.
bool ProcessWavOutputPath(const ProcessWavEntry& entry, const ProcessWavSettings& settings, std::string* path,
                          std::string* error);

// Processes one file. `progress` receives each resampling piece and each
// normalisation piece; `stop` (may be null) is read before every resampling
// piece.
ProcessWavResult ProcessWavFile(const ProcessWavEntry& entry, const ProcessWavSettings& settings,
                                const PassProgressFn& progress = {}, const std::atomic<bool>* stop = nullptr,
                                const ResampleDsp& dsp = DefaultResampleDsp());
// The entries in order while no stop is requested.
std::vector<ProcessWavResult> ProcessWavFiles(const std::vector<ProcessWavEntry>& entries,
                                              const ProcessWavSettings& settings, const PassProgressFn& progress = {},
                                              const std::atomic<bool>* stop = nullptr);

}  // namespace kestrel
