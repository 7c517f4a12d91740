#pragma once

// Normalisation of finished 16-bit stereo WAV data and the pre-scale factor
// arithmetic. The factor always comes from one measured peak:
//   factor = Norm_Ratio x 327.68 / peak  (327.68 = 32768 / 100)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrel {

// Largest absolute sample value seen by a run or by one Process WAV file.
// Starts at 1 so the factor never divides by zero. Held as 32 bits so that
// -32768 counts as 32768 instead of wrapping.
struct RunningPeak {
  int32_t value = 1;

  void Reset() { value = 1; }
  void Raise(int32_t sample) {
    const int32_t a = sample < 0 ? -sample : sample;
    if (a > value) value = a;
  }
  // Raises over `count` interleaved samples; true when the peak grew.
  bool RaiseOver(const int16_t* samples, size_t count);
};

// The user's normalisation options (Norm_Ratio and its switch).
struct NormalizeSettings {
  bool enabled = false;
  int32_t ratio = 100;  // percent of full scale, 0..100
};

// Norm_Ratio x 327.68 / peak.
double NormFactor(int32_t ratio, int32_t peak);
// A factor from 1.0 up to but not including 1.01 leaves the data alone.
inline bool FactorIsNoChange(double factor) { return factor >= 1.0 && factor < 1.01; }
// "%.2f", as the Info field shows factors and gains.
std::string FormatFactor(double factor);
// "%d:%02d:%02d" for a count of seconds (negative shows as 0:00:00).
std::string FormatHms(int64_t seconds);

inline constexpr size_t kNormTableSize = 65536;
inline constexpr size_t kNormPieceBytes = 1048576;

// Mapping table indexed by sample + 32768: factor x s rounded to nearest with
// halves away from zero, symmetric around 0, clipped to -32768..32767 on the
// negative side and to 32767 on the positive side.
void BuildNormTable(double factor, int16_t* table);
// Replaces each whole little-endian 16-bit sample of `bytes` by its table
// entry; a trailing odd byte is left as it is.
void ApplyNormTable(const int16_t* table, uint8_t* data, size_t bytes);

// Progress of a long pass (normalisation scan or mapping, Process WAV
// resampling). remaining_ms is -1 while percent is still 0.
struct PassProgress {
  int percent = 0;
  int64_t elapsed_ms = 0;
  int64_t remaining_ms = -1;
};
using PassProgressFn = std::function<void(const PassProgress&)>;

// Measures a pass: call Update after each piece.
class PassClock {
 public:
  PassClock();
  PassProgress Update(int64_t done, int64_t total) const;

 private:
  int64_t start_ms_;
};

struct NormalizeRequest {
  // Input descriptor, or -1 to work in place on out_fd (the data is already
  // there and `peak` already covers it).
  int in_fd = -1;
  int64_t in_offset = 44;
  int out_fd = -1;
  int64_t out_offset = 44;
  int64_t bytes = 0;
};

struct NormalizeOutcome {
  bool ok = true;
  std::string error;          // the failing system call and its errno text
  int error_code = 0;         // that errno value
  bool write_failed = false;  // the failing call wrote the output
  double factor = 1.0;
  bool mapped = false;     // the samples were changed
  int64_t bytes_done = 0;  // bytes through the mapping pass (short when the input is)
  std::string info;        // Info field text: "%.2f" of the factor, "1.00" when off
};

// The one entry point. With an input it copies (scanning the peak first when
// normalisation is on) the data into the output, mapped when the factor asks
// for it; in place it maps only when normalisation is on and the factor is
// not a no-change one. Works in pieces of at most 1 MB.
NormalizeOutcome NormalizeWav(const NormalizeRequest& req, const NormalizeSettings& settings, RunningPeak& peak,
                              const PassProgressFn& progress = {});

// Pre-Scale Decision evaluated at the end of the decision run.
struct PrescaleDecision {
  bool decided = false;  // false: "N.A.", the menu mark is cleared
  double gain = 1.0;     // the AC-3 decoder's pre-scale gain from now on
  std::string info;      // "N.A." or "%.2f"
};
PrescaleDecision DecidePrescale(int32_t ratio, int32_t peak);

// While a decision run goes on: after the peak has grown to `new_peak`, the
// factor is shown when the peak exceeds the ratio (integer comparison).
// Returns true and fills `info` when the field is to change.
bool PrescaleProgressInfo(int32_t ratio, int32_t new_peak, std::string* info);

}  // namespace kestrel
