// The AC-3 inverse transform: 256 coefficients to 256 samples with the
// channel's overlap, also in place as the decoder calls it.

#include "audio/ac3_imdct.h"

#include <cmath>
#include <string>

#include "checkasm.h"

namespace kestrel::checkasm {
namespace {

using ac3::ImdctFn;

// Coefficients as the decoder makes them (mantissa times a power of two),
// raw random doubles, and sparse blocks.
void FillCoefficients(Rng& g, double* coef, int trial) {
  for (int i = 0; i < 256; ++i) {
    const int m = g.Range(-32768, 32767);
    const int e = g.Range(0, 24);
    coef[i] = trial % 3 == 0 ? g.Uniform(-1.0, 1.0) : (trial % 3 == 1 && g.Below(4)) ? 0.0 : std::ldexp(m, -(e + 15));
  }
}

void Compare(Checker& c, ImdctFn want, ImdctFn fn) {
  Buffer<double> coef(256), delay(256), pcm_a(256), pcm_b(256), delay_a(256), delay_b(256), inplace(256);
  for (int trial = 0; trial < 200 && !c.failing(); ++trial) {
    FillCoefficients(c.rng(), coef.data(), trial);
    for (int i = 0; i < 256; ++i) delay[i] = c.rng().Uniform(-0.5, 0.5);
    delay_a.CopyFrom(delay);
    delay_b.CopyFrom(delay);
    want(coef.data(), pcm_a.data(), delay_a.data());
    fn(coef.data(), pcm_b.data(), delay_b.data());
    const std::string what = "trial " + std::to_string(trial);
    if (!pcm_a.SameBytes(pcm_b)) c.Fail("samples differ, " + what);
    if (!delay_a.SameBytes(delay_b)) c.Fail("overlap differs, " + what);
    if (!pcm_b.GuardsIntact() || !delay_b.GuardsIntact()) c.Fail("wrote outside its arrays, " + what);
    // In place, as the decoder calls it.
    inplace.CopyFrom(coef);
    delay_b.CopyFrom(delay);
    fn(inplace.data(), inplace.data(), delay_b.data());
    if (!inplace.SameBytes(pcm_a)) c.Fail("in place: samples differ, " + what);
    if (!delay_b.SameBytes(delay_a)) c.Fail("in place: overlap differs, " + what);
    if (!inplace.GuardsIntact() || !delay_b.GuardsIntact()) c.Fail("in place: wrote outside its arrays, " + what);
  }
  FillCoefficients(c.rng(), coef.data(), 2);
  c.Bench(want, fn, [&](ImdctFn f) { f(coef.data(), pcm_a.data(), delay_a.data()); });
}

}  // namespace

void CheckImdct(Checker& c) {
  ac3::ImdctDsp dsp, ref;
  ac3::InitImdctDsp(dsp, c.flags());
  ac3::InitImdctDsp(ref, 0);
  c.CheckTable(ac3::GetImdctDsp(), dsp);
  if (c.Begin("ac3_imdct.long_block", Address(dsp.long_block))) {
    Compare(c, ref.long_block, dsp.long_block);
    c.End();
  }
  if (c.Begin("ac3_imdct.short_blocks", Address(dsp.short_blocks))) {
    Compare(c, ref.short_blocks, dsp.short_blocks);
    c.End();
  }
}

}  // namespace kestrel::checkasm
