#include "input/lpcm_start.h"

#include <cstdlib>

namespace kestrel {

namespace {

int16_t WordAt(const uint8_t* d) { return static_cast<int16_t>(d[0] << 8 | d[1]); }

// The mean step between successive high words of each channel when groups
// start at `from`; negative when fewer than two groups fit.
double MeanStep(const uint8_t* d, size_t n, size_t from, size_t group, int channels) {
  if (n < from + 2 * group) return -1;
  const size_t groups = (n - from) / group;
  double sum = 0;
  int64_t steps = 0;
  for (size_t g = 0; g < groups; ++g) {
    const uint8_t* at = d + from + g * group;
    for (int c = 0; c < channels; ++c) {
      const int first = WordAt(at + 2 * c), second = WordAt(at + 2 * (channels + c));
      sum += std::abs(second - first);
      ++steps;
      if (g + 1 < groups) {
        sum += std::abs(WordAt(at + group + 2 * c) - second);
        ++steps;
      }
    }
  }
  return sum / static_cast<double>(steps);
}

}  // namespace

int LpcmFrameBytes(const LpcmLayout& l) { return l.sample_rate / 600 * l.channels * l.bits / 8; }

int64_t LpcmPointedFrame(const LpcmHeader& h, int64_t n) {
  const int64_t at = h.first_frame - 4;
  return h.frames >= 1 && at >= 0 && at < n ? at : -1;
}

bool LpcmPointersAgree(const LpcmHeader& a, int64_t a_bytes, const LpcmHeader& b, int64_t b_bytes) {
  const int64_t first = LpcmPointedFrame(a, a_bytes), next = LpcmPointedFrame(b, b_bytes);
  return first >= 0 && next >= 0 && a_bytes - first + next == int64_t{a.frames} * LpcmFrameBytes(a.layout);
}

size_t LpcmSmoothestGroupStart(const LpcmLayout& l, const uint8_t* d, size_t n) {
  if (l.bits != 20 && l.bits != 24) return 0;
  const size_t group = static_cast<size_t>(2 * l.channels * l.bits / 8);
  const double at_zero = MeanStep(d, n, 0, group, l.channels);
  if (at_zero < 0) return 0;
  // Another offset must be much smoother than 0 to be taken: on a track
  // without correlation between samples (noise) all are alike.
  size_t best = 0;
  double best_step = at_zero / 2;
  for (size_t from = 1; from < group; ++from) {
    const double step = MeanStep(d, n, from, group, l.channels);
    if (step >= 0 && step < best_step) best = from, best_step = step;
  }
  return best;
}

size_t LpcmRunStart(const LpcmHeader& h, const uint8_t* d, size_t n, const LpcmHeader* next, int64_t next_bytes) {
  if (h.layout.bits != 20 && h.layout.bits != 24) return 0;
  const int64_t bytes = static_cast<int64_t>(n);
  // At the end of the input there is nothing to check a pointer against.
  const bool trusted = next ? LpcmPointersAgree(h, bytes, *next, next_bytes) : LpcmPointedFrame(h, bytes) >= 0;
  if (trusted) return static_cast<size_t>(LpcmPointedFrame(h, bytes));
  return LpcmSmoothestGroupStart(h.layout, d, n);
}

}  // namespace kestrel
