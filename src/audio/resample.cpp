#include "audio/resample.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace kestrel {
namespace {

// Outputs one released half can complete, with room for the first half's.
constexpr int kMaxBatch = kSrcHalfFrames * kSrcPhases / kSrcStep + 2;
// Consecutive phases computed together; their rows stay in cache while every
// output of those phases in the batch is computed.
constexpr int kPhaseTile = 8;

// Zeroed, 128-byte aligned storage, allocated once per Init.
template <class T>
class AlignedArray {
 public:
  AlignedArray() = default;
  explicit AlignedArray(size_t n) {
    const size_t bytes = (n * sizeof(T) + 127) / 128 * 128;
    p_ = static_cast<T*>(std::aligned_alloc(128, bytes));
    std::memset(static_cast<void*>(p_), 0, bytes);
  }
  ~AlignedArray() { std::free(p_); }
  AlignedArray(const AlignedArray&) = delete;
  AlignedArray& operator=(const AlignedArray&) = delete;
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// First input frame of output k: the smallest j with 147 j >= 160 k - c.
int64_t FirstInput(int64_t k, int c) { return FloorDiv(kSrcStep * k - c + (kSrcPhases - 1), kSrcPhases); }

}  // namespace

struct Resampler::Storage {
  Storage(size_t row_doubles, size_t pair_doubles, size_t x_frames)
      : rows(row_doubles), pair_rows(pair_doubles), x(2 * x_frames), half(2 * kSrcHalfFrames), sums(2 * kMaxBatch),
        pcm(2 * kMaxBatch) {}
  AlignedArray<double> rows;
  AlignedArray<double> pair_rows;
  AlignedArray<double> x;      // input as doubles, frame base_ first
  AlignedArray<int16_t> half;  // the half being filled
  AlignedArray<double> sums;
  AlignedArray<int16_t> pcm;
  uint16_t taps[kSrcPhases];
  uint8_t step[kSrcPhases];
};

SrcFilterParams SrcFilterFor(int src_precision) {
  switch (src_precision) {
    case 1: return {19400.0, 4095};
    case 2: return {21200.0, 12287};
    case 3: return {21400.0, 24575};
    case 4: return {21600.0, 32767};
    default: return {};
  }
}

double BesselI0(double x) {
  double t = x / 2.0, sum = 1.0;
  for (int k = 1; t > 1e-10;) {
    sum += t * t;
    k += 1;
    t = t * x / (2.0 * k);
  }
  return sum;
}

void DesignSrcFilter(const SrcFilterParams& params, double* h) {
  const double fc = params.fc;
  const double c = params.c;
  const double i0_beta = BesselI0(10.0);
  h[0] = fc * 294.0 / kSrcDesignRate;
  for (int k = 1; k <= params.c; ++k) {
    const double x = 2.0 * std::numbers::pi * k * fc / kSrcDesignRate;
    const double w = BesselI0(10.0 * std::sqrt(1.0 - (double(k) * k) / (c * c))) / i0_beta;
    h[k] = std::sin(x) / x * w * h[0];
  }
}

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

bool Resampler::Init(int src_precision, const ResampleDsp& dsp) {
  active_ = false;
  const SrcFilterParams params = SrcFilterFor(src_precision);
  if (params.c == 0) return false;
  c_ = params.c;
  dsp_ = &dsp;

  std::vector<double> h(c_ + 1);
  DesignSrcFilter(params, h.data());

  // Phase q = k mod 147 has the same taps for every output k: the first
  // input sits d = 160 k - 147 b (in (c - 147, c]) before the output.
  int max_taps = 0;
  int d[kSrcPhases];
  uint16_t taps[kSrcPhases];
  uint8_t step[kSrcPhases];
  for (int q = 0; q < kSrcPhases; ++q) {
    const int64_t b = FirstInput(q, c_);
    d[q] = int(kSrcStep * q - kSrcPhases * b);
    taps[q] = uint16_t((d[q] + c_) / kSrcPhases + 1);
    step[q] = uint8_t(FirstInput(q + 1, c_) - b);
    max_taps = std::max<int>(max_taps, taps[q]);
  }
  const int loop_len = max_taps + 1;
  const int stride = (loop_len + 1 + 3) / 4 * 4;
  // History kept between halves is below max_taps frames; a kernel reads up
  // to loop_len + 1 frames past an output's first input.
  const size_t x_frames = size_t(max_taps) + kSrcHalfFrames + loop_len + 8;
  const int pair_stride = 2 * loop_len;
  const int pairs = (kSrcPhases + 1) / 2;
  s_ = std::make_unique<Storage>(size_t(stride) * kSrcPhases, size_t(pair_stride) * pairs, x_frames);
  for (int q = 0; q < kSrcPhases; ++q) {
    double* row = s_->rows.get() + q * stride;
    for (int m = 0; m < taps[q]; ++m) row[1 + m] = h[std::abs(d[q] - kSrcPhases * m)];
  }
  for (int q = 0; q < kSrcPhases; q += 2) {
    const double* lo = s_->rows.get() + q * stride + 1;
    const double* hi = s_->rows.get() + (q + 1) % kSrcPhases * stride + 1 - (step[q] - 1);
    double* pair = s_->pair_rows.get() + q / 2 * pair_stride;
    for (int m = 0; m < loop_len; ++m) {
      pair[2 * m] = lo[m];
      pair[2 * m + 1] = hi[m];
    }
  }
  std::memcpy(s_->taps, taps, sizeof taps);
  std::memcpy(s_->step, step, sizeof step);
  bank_.rows = s_->rows.get();
  bank_.stride = stride;
  bank_.loop_len = loop_len;
  bank_.taps = s_->taps;
  bank_.step = s_->step;
  bank_.pair_rows = s_->pair_rows.get();
  bank_.pair_stride = pair_stride;

  fill_ = 0;
  fed_ = 0;
  avail_ = 0;
  k_ = 0;
  base_ = FirstInput(0, c_);  // the frames before 0 are the buffer's zeros
  limit_ = std::numeric_limits<int64_t>::max();
  active_ = true;
  return true;
}

void Resampler::Feed(PcmSink& out, const void* data, size_t bytes) {
  if (!active_) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t frames = bytes / 4;
  while (frames > 0) {
    const size_t n = std::min(frames, size_t(kSrcHalfFrames - fill_));
    std::memcpy(s_->half.get() + 2 * fill_, p, 4 * n);
    fill_ += int(n);
    fed_ += int64_t(n);
    p += 4 * n;
    frames -= n;
    if (fill_ == kSrcHalfFrames) {
      Release(out);
      fill_ = 0;
    }
  }
}

void Resampler::Flush(PcmSink& out) {
  if (!active_) return;
  limit_ = OutputFramesFor(fed_);
  // The tail is followed by silence for as long as the last outputs need.
  while (k_ < limit_) {
    std::memset(s_->half.get() + 2 * fill_, 0, 4 * size_t(kSrcHalfFrames - fill_));
    Release(out);
    fill_ = 0;
  }
  active_ = false;
}

void Resampler::Release(PcmSink& out) {
  double* x = s_->x.get();
  const int16_t* half = s_->half.get();
  double* dst = x + 2 * (avail_ - base_);
  for (int i = 0; i < 2 * kSrcHalfFrames; ++i) dst[i] = half[i];
  avail_ += kSrcHalfFrames;

  // Output k needs inputs up to floor((160 k + c) / 147) < avail.
  const int64_t last = int64_t(kSrcPhases) * avail_ - c_ - 1;
  const int64_t end = std::min(last >= 0 ? last / kSrcStep + 1 : 0, limit_);
  if (end > k_) {
    const int n = int(end - k_);
    double* sums = s_->sums.get();
    // Tile by phase: the coefficient bank of the long filters is larger than
    // the L2 cache, the input window of a few outputs is not. Tiles start at
    // even phases, where the vector kernels find their paired rows.
    const int q0 = int(k_ % kSrcPhases);
    for (int tile = 0; tile < kSrcPhases; tile += kPhaseTile) {
      const int width = std::min(kPhaseTile, kSrcPhases - tile);
      // The period before the batch may hold the tile's last phases.
      int64_t k = k_ + (tile - q0 + kSrcPhases) % kSrcPhases - kSrcPhases;
      for (; k < end; k += kSrcPhases) {
        const int64_t from = std::max(k, k_), to = std::min(k + width, end);
        if (from >= to) continue;
        dsp_->kernel(x, FirstInput(from, c_) - base_, int(from % kSrcPhases), int(to - from), bank_,
                     sums + 2 * (from - k_));
      }
    }
    const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    int16_t* pcm = s_->pcm.get();
    for (int i = 0; i < n; ++i) {
      // Clipping before the conversion gives the same as after it; the
      // conversion rounds to nearest, ties to even.
      const __m128d v = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(sums + 2 * i), lo), hi);
      const __m128i w = _mm_cvtpd_epi32(v);
      const int32_t l = _mm_cvtsi128_si32(w);
      const int32_t r = _mm_cvtsi128_si32(_mm_srli_si128(w, 4));
      pcm[2 * i] = int16_t(l);
      pcm[2 * i + 1] = int16_t(r);
      if (peak_) {
        peak_->Raise(l);
        peak_->Raise(r);
      }
    }
    out.WritePcm(pcm, size_t(n));
    k_ = end;
  }

  // Keep only the inputs the next output still needs.
  const int64_t keep = FirstInput(k_, c_);
  if (keep > base_ && keep <= avail_) {
    std::memmove(x, x + 2 * (keep - base_), sizeof(double) * 2 * size_t(avail_ - keep));
    base_ = keep;
  }
}

}  // namespace kestrel
