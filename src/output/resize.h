#pragma once

// Separable picture resampler: a horizontal pass, then a vertical pass, with
// patterns built once per run in double precision and passes in 14-bit
// fixed point. Works on the output frames of the colour conversion: BGR24
// rows (stored bottom-up) or YUY2 rows (top-down), packed at width * 3 or
// width * 2 bytes per row.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace kestrel {

// Allocator for the pattern tables and scratch rows: 128-byte aligned.
template <typename T>
struct Aligned128Allocator {
  using value_type = T;
  Aligned128Allocator() = default;
  template <typename U>
  Aligned128Allocator(const Aligned128Allocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{128})); }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{128}); }
  template <typename U>
  bool operator==(const Aligned128Allocator<U>&) const {
    return true;
  }
};

template <typename T>
using AlignedVector = std::vector<T, Aligned128Allocator<T>>;

class ResamplingFilter {
 public:
  virtual ~ResamplingFilter() = default;
  virtual double Evaluate(double x) const = 0;
  virtual double Support() const = 0;
};

// "Bilinear".
class TriangleFilter final : public ResamplingFilter {
 public:
  double Evaluate(double x) const override;
  double Support() const override { return 1; }
};

// Mitchell-Netravali family: p for |x| < 1, q for 1 <= |x| < 2.
class CubicFilter final : public ResamplingFilter {
 public:
  CubicFilter(double p0, double p2, double p3, double q0, double q1, double q2, double q3)
      : p0_(p0), p2_(p2), p3_(p3), q0_(q0), q1_(q1), q2_(q2), q3_(q3) {}
  static CubicFilter Soft();     // B = C = 1/3
  static CubicFilter Precise();  // B = 0, C = 0.75
  double Evaluate(double x) const override;
  double Support() const override { return 2; }

 private:
  double p0_, p2_, p3_, q0_, q1_, q2_, q3_;
};

// `Resize_Function`.
enum class ResizeKernel : int32_t { kBilinear = 0, kSoftBicubic = 1, kPreciseBicubic = 2 };

// Filter tag for the window title: " [Bilinear]", " [Soft Bicubic]", " [Precise Bicubic]".
const char* ResizeKernelTitleTag(int32_t resize_function);

// One dimension: target i takes `taps` source samples from start[i], with
// coefficients in units of 1/16384 that add up to 16384.
struct ResamplingPattern {
  int32_t source_length = 0;
  int32_t target_length = 0;
  int32_t taps = 0;
  AlignedVector<int32_t> start;         // target_length
  AlignedVector<int32_t> coefficients;  // target_length * taps
  // The same coefficients as 16-bit values, padded with zeros to
  // `padded_taps` (a multiple of 8) per target, for the vector passes.
  int32_t padded_taps = 0;
  AlignedVector<int16_t> packed;

  int32_t Coefficient(int32_t target, int32_t tap) const { return coefficients[size_t(target) * taps + tap]; }
};

// Source length L (whole range), target length T, both >= 1. The tap count
// never exceeds L, so every tap lies inside the source.
ResamplingPattern BuildResamplingPattern(int32_t source_length, int32_t target_length, const ResamplingFilter& filter);

// Values of `Store_Flag`.
enum class OutputColourSpace : int32_t { kRgb24 = 1, kYuy2 = 2 };

// Both passes of one run. Build at the first picture; Resize for every
// emitted frame (allocates nothing).
class FrameResizer {
 public:
  FrameResizer();
  ~FrameResizer();
  FrameResizer(const FrameResizer&) = delete;
  FrameResizer& operator=(const FrameResizer&) = delete;

  // BuildResizer: makes the horizontal pass when Wc != Wo and the vertical
  // pass when Hc != Ho, drops the ones not needed; a pass already built for
  // the same values is kept. Sizes >= 1; an unknown resize_function counts
  // as bilinear.
  void Build(OutputColourSpace colour_space, int32_t clipped_width, int32_t clipped_height, int32_t output_width,
             int32_t output_height, int32_t resize_function);
  // ReleaseResizer.
  void Release();

  bool has_horizontal() const;
  bool has_vertical() const;

  // ResizeFrame + ResizedFrame: resamples `frame` (Wc x Hc, packed rows) into
  // `output` (Wo x Ho, packed rows) and returns `output`; returns `frame`
  // itself when no pass exists. `frame` is only read, so the fields kept in
  // it for the next frame survive. When both passes run, the intermediate
  // Wo x Hc frame lives in the resizer.
  const uint8_t* Resize(const uint8_t* frame, uint8_t* output);

 private:
  struct Horizontal;
  struct Vertical;
  OutputColourSpace colour_space_ = OutputColourSpace::kRgb24;
  std::unique_ptr<Horizontal> horizontal_;
  std::unique_ptr<Vertical> vertical_;
  AlignedVector<uint8_t> intermediate_;
};

}  // namespace kestrel
