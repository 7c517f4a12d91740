/*
 * Turns 256 AC-3 coefficients into 256 output samples in scalar code, and chooses between the
 * scalar and SIMD kernels at run time. Both block types pre-twiddle into local arrays, run FftC in
 * place, post-twiddle, and let WindowOverlap add the tail held in delay and store the next one.
 * Apart from constant tables, delay is the only state carried between calls, so each channel needs
 * its own and its blocks must come in order.
 */
#include "audio/ac3_imdct.h"

#include <cmath>
#include <numbers>

#include "audio/ac3_tables.h"
#include "platform/cpu_dispatch.h"

namespace kestrel::ac3 {

namespace {

ImdctTables BuildTables() {
  ImdctTables t{};
  const double pi = std::numbers::pi;
  for (int k = 0; k < 128; ++k) {
    t.cos1[k] = -std::cos(2.0 * pi * (8 * k + 1) / 4096.0);
    t.sin1[k] = -std::sin(2.0 * pi * (8 * k + 1) / 4096.0);
  }
  for (int k = 0; k < 64; ++k) {
    t.cos2[k] = -std::cos(2.0 * pi * (8 * k + 1) / 2048.0);
    t.sin2[k] = -std::sin(2.0 * pi * (8 * k + 1) / 2048.0);
  }
  // Each half-size h owns the slots h..2h-1, so all passes share one array: h = 4 fills 4..7, h =
  // 64 fills 64..127. Slot 0 stays zero and is not read.
  for (int h = 1; h < 128; h *= 2) {
    for (int k = 0; k < h; ++k) {
      t.wr[h + k] = std::cos(pi * k / h);
      t.wi[h + k] = std::sin(pi * k / h);
    }
  }
  for (int n = 0; n < 256; ++n) t.window[n] = kWindow[n];
  // Stored in ascending n even where the window is read backwards, so a vector load gets adjacent
  // factors: wn[4] begins window[255], window[253].
  for (int n = 0; n < 64; ++n) {
    t.wn[0][n] = t.window[2 * n];
    t.wn[1][n] = t.window[2 * n + 1];
    t.wn[2][n] = t.window[128 + 2 * n];
    t.wn[3][n] = t.window[129 + 2 * n];
    t.wn[4][n] = t.window[255 - 2 * n];
    t.wn[5][n] = t.window[254 - 2 * n];
    t.wn[6][n] = t.window[127 - 2 * n];
    t.wn[7][n] = t.window[126 - 2 * n];
  }
  // Mirrors the seven index bits: 1 becomes 64 and 3 becomes 96.
  for (int i = 0; i < 128; ++i) {
    int r = 0;
    for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
    t.rev128[i] = static_cast<uint8_t>(r);
  }
  for (int i = 0; i < 64; ++i) {
    int r = 0;
    for (int b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
    t.rev64[i] = static_cast<uint8_t>(r);
  }
  return t;
}

// In-place radix-2 inverse FFT of n = 2^passes points whose input is in
// bit-reversed order. The first two passes have the twiddles 1 and j.
void FftC(double* zr, double* zi, int passes, const ImdctTables& t) {
  const int n = 1 << passes;
  for (int p = 0; p < n; p += 2) {
    const double ar = zr[p], ai = zi[p], br = zr[p + 1], bi = zi[p + 1];
    zr[p] = ar + br;
    zi[p] = ai + bi;
    zr[p + 1] = ar - br;
    zi[p + 1] = ai - bi;
  }
  for (int p = 0; p < n; p += 4) {
    double ar = zr[p], ai = zi[p], br = zr[p + 2], bi = zi[p + 2];
    zr[p] = ar + br;
    zi[p] = ai + bi;
    zr[p + 2] = ar - br;
    zi[p + 2] = ai - bi;
    // times j
    ar = zr[p + 1];
    ai = zi[p + 1];
    // Multiplying by j maps (re, im) to (-im, re), so this twiddle needs no multiplications.
    br = -zi[p + 3];
    bi = zr[p + 3];
    zr[p + 1] = ar + br;
    zi[p + 1] = ai + bi;
    zr[p + 3] = ar - br;
    zi[p + 3] = ai - bi;
  }
  // For n = 128, h runs 4, 8, 16, 32, 64, which with the two passes above makes seven. With h = 4
  // and k = 1, points 1 and 5 are combined using twiddle slot 5, exp(j*pi/4).
  for (int h = 4; h < n; h *= 2) {
    for (int g = 0; g < n; g += 2 * h) {
      for (int k = 0; k < h; ++k) {
        const int p = g + k, q = p + h;
        const double wr = t.wr[h + k], wi = t.wi[h + k];
        const double br = zr[q] * wr - zi[q] * wi;
        const double bi = zr[q] * wi + zi[q] * wr;
        const double ar = zr[p], ai = zi[p];
        zr[p] = ar + br;
        zi[p] = ai + bi;
        zr[q] = ar - br;
        zi[q] = ai - bi;
      }
    }
  }
}

// De-interleaving, windowing and overlap-add. The first half of the output
// comes from (pr, pi), the half that goes into the delay from (qr, qi): for
// the 512-sample transform these are quarters of one post-twiddled result,
// for the 256-sample pair the results of the two transforms.
void WindowOverlap(const double* pr, const double* pi, const double* qr, const double* qi, const double* w, double* pcm,
                   double* delay) {
  // Each n handles two adjacent samples in both halves: n = 0 gives 0, 1, 128 and 129, n = 63
  // gives 126, 127, 254 and 255.
  for (int n = 0; n < 64; ++n) {
    const double x0 = -pi[n] * w[2 * n];
    const double x1 = pr[63 - n] * w[2 * n + 1];
    const double x2 = -pr[n] * w[128 + 2 * n];
    const double x3 = pi[63 - n] * w[129 + 2 * n];
    const double x4 = -qr[n] * w[255 - 2 * n];
    const double x5 = qi[63 - n] * w[254 - 2 * n];
    const double x6 = qi[n] * w[127 - 2 * n];
    const double x7 = -qr[63 - n] * w[126 - 2 * n];
    // The old delay values must be added before the stores below replace them, and pcm must not
    // overlap delay.
    pcm[2 * n] = 2.0 * (x0 + delay[2 * n]);
    pcm[2 * n + 1] = 2.0 * (x1 + delay[2 * n + 1]);
    pcm[128 + 2 * n] = 2.0 * (x2 + delay[128 + 2 * n]);
    pcm[129 + 2 * n] = 2.0 * (x3 + delay[129 + 2 * n]);
    delay[2 * n] = x4;
    delay[2 * n + 1] = x5;
    delay[128 + 2 * n] = x6;
    delay[129 + 2 * n] = x7;
  }
}

}  // namespace

const ImdctTables& GetImdctTables() {
  // A function-local static is initialised on first use, and concurrent first callers wait until
  // it is complete.
  static const ImdctTables tables = BuildTables();
  return tables;
}

void ImdctLongC(const double* coef, double* pcm, double* delay) {
  const ImdctTables& t = GetImdctTables();
  const double* w = t.window;
  alignas(32) double zr[128], zi[128];
  // Storing by p while reading by k puts the FFT input straight into bit-reversed order: p = 1
  // takes k = 64, so coef[127] and coef[128]. This loop consumes all of coef before pcm is
  // written, which is why the two may be the same array.
  for (int p = 0; p < 128; ++p) {
    const int k = t.rev128[p];
    const double a = coef[255 - 2 * k], b = coef[2 * k];
    zr[p] = a * t.cos1[k] - b * t.sin1[k];
    zi[p] = a * t.sin1[k] + b * t.cos1[k];
  }
  FftC(zr, zi, 7, t);
  alignas(32) double yr[128], yi[128];
  for (int n = 0; n < 128; ++n) {
    yr[n] = zr[n] * t.cos1[n] - zi[n] * t.sin1[n];
    yi[n] = zr[n] * t.sin1[n] + zi[n] * t.cos1[n];
  }
  WindowOverlap(yr, yi + 64, yr + 64, yi, w, pcm, delay);
}

void ImdctShortC(const double* coef, double* pcm, double* delay) {
  const ImdctTables& t = GetImdctTables();
  const double* w = t.window;
  alignas(32) double z1r[64], z1i[64], z2r[64], z2i[64];
  for (int p = 0; p < 64; ++p) {
    const int k = t.rev64[p];
    const double c = t.cos2[k], s = t.sin2[k];
    // The two transforms are interleaved in coef, the first on even indices and the second on odd
    // ones. For k = 0 they read 254 and 0, then 255 and 1; for k = 63, 2 and 252, then 3 and 253.
    const double a1 = coef[254 - 4 * k], b1 = coef[4 * k];
    const double a2 = coef[255 - 4 * k], b2 = coef[4 * k + 1];
    z1r[p] = a1 * c - b1 * s;
    z1i[p] = a1 * s + b1 * c;
    z2r[p] = a2 * c - b2 * s;
    z2i[p] = a2 * s + b2 * c;
  }
  FftC(z1r, z1i, 6, t);
  FftC(z2r, z2i, 6, t);
  alignas(32) double y1r[64], y1i[64], y2r[64], y2i[64];
  for (int n = 0; n < 64; ++n) {
    const double c = t.cos2[n], s = t.sin2[n];
    y1r[n] = z1r[n] * c - z1i[n] * s;
    y1i[n] = z1r[n] * s + z1i[n] * c;
    y2r[n] = z2r[n] * c - z2i[n] * s;
    y2i[n] = z2r[n] * s + z2i[n] * c;
  }
  WindowOverlap(y1r, y1i, y2r, y2i, w, pcm, delay);
}

void InitImdctDsp(ImdctDsp& dsp, unsigned cpu_flags) {
  dsp.long_block = ImdctLongC;
  dsp.short_blocks = ImdctShortC;
  // Each level overwrites both pointers together, and a failed check keeps the last level reached,
  // so AVX2 is considered only after SSE2 passes.
  if (!CpuReaches(cpu_flags, kCpuSse2)) return;
  dsp.long_block = ImdctLongSse2;
  dsp.short_blocks = ImdctShortSse2;
  if (!CpuReaches(cpu_flags, kCpuAvx2)) return;
  dsp.long_block = ImdctLongAvx2;
  dsp.short_blocks = ImdctShortAvx2;
}

const ImdctDsp& GetImdctDsp() { return DispatchTable<ImdctDsp, InitImdctDsp>(); }

}  // namespace kestrel::ac3
