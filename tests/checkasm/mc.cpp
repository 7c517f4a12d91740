// Prediction kernels: a block of width 16 or 8 and any height, read from a
// source with a given stride, stored into or averaged with the destination.

#include "video/mc.h"

#include <string>
#include <vector>

#include "checkasm.h"

namespace kestrel::checkasm {
namespace {

struct Case {
  int h;
  ptrdiff_t src_stride, dst_stride;
  int src_offset, dst_offset;
};

std::string Describe(const Case& k) {
  return "h=" + std::to_string(k.h) + " src stride " + std::to_string(k.src_stride) + " dst stride " +
         std::to_string(k.dst_stride) + " offsets " + std::to_string(k.src_offset) + "," + std::to_string(k.dst_offset);
}

// Patterns: uniform noise, extremes only (saturation and carries), and
// near-equal values (odd and even sums decide the rounding).
void Fill(Rng& g, uint8_t* p, size_t n, int pattern) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = g.Byte();
    if (pattern == 1) r = (r & 1) ? 255 - (r >> 7) : (r >> 7);
    if (pattern == 2) r = 100 + (r & 3);
    p[i] = uint8_t(r);
  }
}

// One call of each kernel on the same source and destination; the source
// is exactly what the kernel may read (width + 1 columns, h + 1 rows), the
// destination area around the block must come back untouched.
void RunCase(Checker& c, McKernel want, McKernel fn, int w, const Case& k, int pattern) {
  const size_t src_size = k.src_offset + size_t(k.h) * k.src_stride + w + 1;
  const size_t dst_size = k.dst_offset + size_t(k.h - 1) * k.dst_stride + w + 16;
  std::vector<uint8_t> src(src_size);  // exact, so a sanitizer build sees any read past it
  Buffer<uint8_t> init(dst_size), a(dst_size), b(dst_size);
  Fill(c.rng(), src.data(), src_size, pattern);
  Fill(c.rng(), init.data(), dst_size, pattern);
  a.CopyFrom(init);
  b.CopyFrom(init);
  want(a.data() + k.dst_offset, k.dst_stride, src.data() + k.src_offset, k.src_stride, k.h);
  fn(b.data() + k.dst_offset, k.dst_stride, src.data() + k.src_offset, k.src_stride, k.h);
  if (!a.SameBytes(b)) c.Fail("output differs, " + Describe(k) + " pattern " + std::to_string(pattern));
  for (size_t i = 0; i < dst_size; ++i) {
    const ptrdiff_t at = ptrdiff_t(i) - k.dst_offset;
    const bool inside = at >= 0 && at / k.dst_stride < k.h && at % k.dst_stride < w;
    if (!inside && b[i] != init[i]) {
      c.Fail("wrote outside the block at " + std::to_string(i) + ", " + Describe(k));
      break;
    }
  }
  if (!b.GuardsIntact()) c.Fail("wrote past the destination, " + Describe(k));
}

void Compare(Checker& c, McKernel want, McKernel fn, int w) {
  Rng& g = c.rng();
  for (int iter = 0; iter < 2000 && !c.failing(); ++iter) {
    Case k;
    k.h = g.Range(1, 17);
    const ptrdiff_t row = w + 1 + g.Below(48);
    k.src_stride = g.Coin() ? row : 2 * row;  // field lines step two rows
    k.dst_stride = w + g.Below(40);
    k.src_offset = int(g.Below(16));
    k.dst_offset = int(g.Below(16));
    RunCase(c, want, fn, w, k, iter % 3);
  }
  // The heights prediction uses, field and frame strides.
  for (int h : {4, 8, 16})
    for (ptrdiff_t stride : {48, 96}) RunCase(c, want, fn, w, {h, stride, 48, 3, 0}, 0);

  Buffer<uint8_t> src(48 * 34), dst(48 * 17);
  Fill(g, src.data(), src.size(), 0);
  c.Bench(want, fn, [&](McKernel f) { f(dst.data(), 48, src.data() + 1, 96, w); });
}

}  // namespace

void CheckMc(Checker& c) {
  McDsp dsp;
  InitMcDsp(dsp, c.flags());
  c.CheckTable(GetMcDsp(), dsp);
  McDsp ref;
  InitMcDsp(ref, 0);
  static const char* const kModes[] = {"full", "h", "v", "hv"};
  for (bool avg : {false, true})
    for (int wi : {kMcW16, kMcW8})
      for (int mode = 0; mode < 4; ++mode) {
        const int w = wi == kMcW16 ? 16 : 8;
        const McKernel fn = (avg ? dsp.avg : dsp.put)[wi][mode];
        const std::string name = std::string("mc.") + (avg ? "avg" : "put") + std::to_string(w) + "_" + kModes[mode];
        if (!c.Begin(name, Address(fn))) continue;
        Compare(c, (avg ? ref.avg : ref.put)[wi][mode], fn, w);
        c.End();
      }
}

}  // namespace kestrel::checkasm
