// The inner product of the 48 -> 44.1 kHz polyphase filter, on the banks
// of every precision.

#include "audio/resample.h"

#include <cmath>
#include <string>

#include "audio/resample_dsp.h"
#include "checkasm.h"

namespace kestrel::checkasm {
namespace {

// Compares the resampling kernel chosen for the checker's flags with the one that flags of 0
// select, then times the pair. CheckResample fills both tables and, when Begin accepts the name,
// hands the two kernels to Compare, which must be followed by End. Compare builds a filter bank
// for each precision and runs both kernels on the same random frames.
constexpr int kPrecisions[] = {1, 2, 3, 4};
constexpr int kMaxCount = 37;

// Interleaved left/right frames: arbitrary doubles with fractions and wide
// magnitudes, so any change of summation order shows in the last bits.
Buffer<double> Frames(Rng& g, size_t frames) {
  Buffer<double> x(2 * frames);
  for (size_t i = 0; i < x.size(); ++i) x[i] = g.Uniform(-40000.0, 40000.0) * std::ldexp(1.0, g.Range(-4, 4));
  return x;
}

void Compare(Checker& c, ResampleKernelFn want, ResampleKernelFn fn) {
  for (int precision : kPrecisions) {
    Resampler r;
    if (!r.Init(precision)) {
      c.Fail("precision " + std::to_string(precision) + " refused");
      continue;
    }
    const PolyphaseBank& bank = r.bank();
    // Frames counts stereo frames, so the buffer holds twice as many doubles: a loop_len of 32
    // gives 74 + 32 + 64 = 170 frames, 340 doubles.
    const Buffer<double> x = Frames(c.rng(), size_t(kMaxCount) * 2 + bank.loop_len + 64);
    for (int trial = 0; trial < 300 && !c.failing(); ++trial) {
      const int q = int(c.rng().Below(kSrcPhases));
      const int count = c.rng().Range(1, kMaxCount);
      const int64_t b = c.rng().Below(16);
      // Sized to this trial's count, not kMaxCount, so a kernel that stores more than count pairs
      // runs into the guards.
      Buffer<double> a(2 * count), got(2 * count);
      want(x.data(), b, q, count, bank, a.data());
      fn(x.data(), b, q, count, bank, got.data());
      const std::string what =
          "precision " + std::to_string(precision) + " q " + std::to_string(q) + " count " + std::to_string(count);
      if (!a.SameBytes(got)) c.Fail("sums differ, " + what);
      if (!got.GuardsIntact()) c.Fail("wrote outside the sums, " + what);
    }
  }
  Resampler r;
  r.Init(2);
  const PolyphaseBank& bank = r.bank();
  // 48000 to 44100 reduces to 160 to 147, so 147 outputs span one whole cycle of the ratio.
  const Buffer<double> x = Frames(c.rng(), 2 * 147 + bank.loop_len + 64);
  Buffer<double> sums(2 * 147);
  c.Bench(want, fn, [&](ResampleKernelFn f) { f(x.data(), 0, 0, 147, bank, sums.data()); });
}

}  // namespace

void CheckResample(Checker& c) {
  ResampleDsp dsp, ref;
  InitResampleDsp(dsp, c.flags());
  InitResampleDsp(ref, 0);
  c.CheckTable(DefaultResampleDsp(), dsp);
  if (c.Begin("resample.kernel", Address(dsp.kernel))) {
    Compare(c, ref.kernel, dsp.kernel);
    c.End();
  }
}

}  // namespace kestrel::checkasm
