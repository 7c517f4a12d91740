#pragma once

// 48000 -> 44100 Hz conversion of 16-bit stereo PCM: a Kaiser-windowed sinc
// (beta 10) designed at 7,056,000 Hz = 147 x 48000 = 160 x 44100 and applied
// directly at the output rate, one tap every 147 coefficients. Input is
// collected in halves of 16,384 frames so the filter runs in large batches.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/normalize.h"
#include "audio/resample_dsp.h"

namespace kestrel {

// Takes 16-bit stereo PCM, `count` frames of left then right.
class PcmSink {
 public:
  virtual void WritePcm(const int16_t* frames, size_t count) = 0;

 protected:
  ~PcmSink() = default;
};

inline constexpr int kSrcHalfFrames = 16384;
inline constexpr double kSrcDesignRate = 7056000.0;

// Cut-off and one-sided length by SRC_Precision (1 Low .. 4 UltraHigh).
struct SrcFilterParams {
  double fc = 0.0;
  int c = 0;
};
// {0, 0} for SRC_Precision 0 (Off) and for unknown codes.
SrcFilterParams SrcFilterFor(int src_precision);
// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x);
// h[0..c]: the impulse response by distance from the output point.
void DesignSrcFilter(const SrcFilterParams& params, double* h);

class Resampler {
 public:
  Resampler();
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Designs the filter for SRC_Precision 1..4 and clears the state; false
  // (and inactive) for any other value. `dsp` picks the inner-product kernel.
  bool Init(int src_precision, const ResampleDsp& dsp = DefaultResampleDsp());
  // Every output pair raises this peak (optional, not owned).
  void set_peak(RunningPeak* peak) { peak_ = peak; }

  // Appends the whole frames of `bytes` (1 to 3 trailing bytes are dropped);
  // each completed half releases the outputs whose window it completes.
  void Feed(PcmSink& out, const void* data, size_t bytes);
  // Ends the input: writes the remaining outputs, input beyond the end being
  // silence, up to exactly OutputFramesFor(frames_in()) pairs in all. The
  // resampler is inactive afterwards until the next Init.
  void Flush(PcmSink& out);

  bool active() const { return active_; }
  int64_t frames_in() const { return fed_; }
  int64_t frames_out() const { return k_; }
  // Output pairs whose time falls inside the input: floor(frames x 147 / 160).
  static int64_t OutputFramesFor(int64_t input_frames) { return input_frames * 147 / 160; }

  int half_length() const { return c_; }
  const PolyphaseBank& bank() const { return bank_; }

 private:
  struct Storage;
  void Release(PcmSink& out);

  std::unique_ptr<Storage> s_;
  const ResampleDsp* dsp_ = nullptr;
  PolyphaseBank bank_;
  RunningPeak* peak_ = nullptr;
  int c_ = 0;
  int fill_ = 0;       // frames in the half being filled
  int64_t fed_ = 0;    // input frames taken
  int64_t avail_ = 0;  // input frames released to the filter
  int64_t k_ = 0;      // next output
  int64_t base_ = 0;   // input frame held at the start of the double buffer
  int64_t limit_ = 0;  // outputs allowed in all
  bool active_ = false;
};

}  // namespace kestrel
