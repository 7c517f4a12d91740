// Row and column kernels of the picture resampler.

#include "output/resize.h"

#include <string>
#include <vector>

#include "checkasm.h"
#include "output/resize_dsp.h"

namespace kestrel::checkasm {
namespace {

// Checks that the resizing kernels chosen for the checker's flags give the same bytes as those
// chosen for flags of 0, and times each pair. CheckResize fills both tables and passes
// CheckEntries a list that ties each kernel to its checking function. The row checks take their
// weights from real filters, through BuildResamplingPattern and TapsOf, while the column check
// draws random weights. The split check calls both kernels itself, since they write three planes.
const ResamplingFilter& Filter(int kernel) {
  // Static, because the function returns references that callers use after it has returned.
  static const TriangleFilter tri;
  static const CubicFilter soft = CubicFilter::Soft(), precise = CubicFilter::Precise();
  // The cast gives both branches a common type; the triangle and cubic classes would not convert
  // to each other. Any kernel other than 0 and 1 selects the precise cubic.
  return kernel == 0 ? static_cast<const ResamplingFilter&>(tri) : kernel == 1 ? soft : precise;
}

// The result borrows the pattern's arrays, so the pattern must outlive it; callers keep it in a
// named local for that reason.
ResampleTaps TapsOf(const ResamplingPattern& p) {
  return {p.start.data(), p.packed.data(), p.taps, p.padded_taps, p.target_length};
}

std::string Size(const int32_t (&s)[2], int kernel) {
  return std::to_string(s[0]) + "->" + std::to_string(s[1]) + " filter " + std::to_string(kernel);
}

// Random bytes, or a pattern of full-scale steps that drives the sums into
// both clamps.
template <typename Bytes>
void Fill(Rng& g, Bytes& b, int fill, int period) {
  // Only fill 1 makes steps: with period 3, bytes 0 to 2 are 0 and bytes 3 to 5 are 255. Fills 0
  // and 2 both draw random bytes, so a loop up to 2 gets two different random rows.
  for (size_t x = 0; x < b.size(); ++x) b[x] = fill == 1 ? ((x / period) % 2 ? 255 : 0) : g.Byte();
}

void ResampleRow(Checker& c, const ResizeDsp& ref, const ResizeDsp& dsp) {
  const int32_t sizes[][2] = {{720, 640}, {720, 288}, {360, 720}, {100, 37}, {45, 44}, {9, 3}, {704, 352}, {17, 33}};
  for (int kernel = 0; kernel < 3; ++kernel)
    for (const auto& s : sizes) {
      const ResamplingPattern p = BuildResamplingPattern(s[0], s[1], Filter(kernel));
      const ResampleTaps t = TapsOf(p);
      for (int fill = 0; fill < 3; ++fill) {
        // The vector forms read up to padded_taps + 8 bytes past a target's start.
        Buffer<uint8_t> src(size_t(s[0]) + p.padded_taps + 32);
        Fill(c.rng(), src, fill, 3);
        // Two rounding values on the same source show up a kernel that ignores the argument.
        for (int32_t rounding : {0, 8192})
          CompareOutputs(c, ref.resample_row, dsp.resample_row, s[1],
                         Size(s, kernel) + " rounding " + std::to_string(rounding),
                         [&](auto f, uint8_t* out) { f(src.data(), out, t, rounding); });
      }
    }
  const ResamplingPattern p = BuildResamplingPattern(720, 640, Filter(1));
  Buffer<uint8_t> src(720 + p.padded_taps + 32), out(640);
  Fill(c.rng(), src, 0, 1);
  c.Bench(ref.resample_row, dsp.resample_row, [&](auto f) { f(src.data(), out.data(), TapsOf(p), 8192); });
}

void ResampleRowBgr(Checker& c, const ResizeDsp& ref, const ResizeDsp& dsp) {
  // The last pair has two source pixels, 6 bytes, and one target pixel, so a kernel that handles
  // several pixels at once is left with just its remainder.
  const int32_t sizes[][2] = {{720, 640}, {720, 288}, {360, 720}, {100, 37}, {45, 44},
                              {9, 3},     {704, 352}, {17, 33},   {2, 1}};
  for (int kernel = 0; kernel < 3; ++kernel)
    for (const auto& s : sizes) {
      const ResamplingPattern p = BuildResamplingPattern(s[0], s[1], Filter(kernel));
      const ResampleTaps t = TapsOf(p);
      for (int fill = 0; fill < 2; ++fill) {
        // The slack is fixed here, whatever the number of taps: 9 pixels give 27 + 8 = 35 bytes.
        std::vector<uint8_t> src(size_t(s[0]) * 3 + 8);  // 8 bytes past the last pixel may be read
        // A period of 9 bytes is three whole pixels, so the three channels of a pixel step
        // together.
        Fill(c.rng(), src, fill, 9);
        CompareOutputs(c, ref.resample_row_bgr, dsp.resample_row_bgr, size_t(s[1]) * 3, Size(s, kernel),
                       [&](auto f, uint8_t* out) { f(src.data(), out, t); });
      }
    }
  const ResamplingPattern p = BuildResamplingPattern(720, 640, Filter(1));
  Buffer<uint8_t> src(720 * 3 + 8), out(640 * 3);
  Fill(c.rng(), src, 0, 1);
  c.Bench(ref.resample_row_bgr, dsp.resample_row_bgr, [&](auto f) { f(src.data(), out.data(), TapsOf(p)); });
}

using SplitFn = decltype(ResizeDsp::split_yuy2);

// Each pair takes 4 source bytes and yields 2 bytes in plane 0 and 1 byte in each of planes 1 and
// 2, which sets the buffer sizes below.
void SplitYuy2(Checker& c, const ResizeDsp& ref, const ResizeDsp& dsp) {
  auto run = [&](SplitFn f, const std::vector<uint8_t>& src, ptrdiff_t pairs, Buffer<uint8_t>* out) {
    f(src.data(), out[0].data(), out[1].data(), out[2].data(), pairs);
  };
  // Zero pairs must write nothing, and the source pointer may then be null. The counts beside 8
  // and 16 exercise the leftovers of a vector loop.
  for (ptrdiff_t pairs : {0, 1, 7, 8, 9, 16, 17, 360}) {
    // No slack after the last pair, unlike the row sources: a kernel may read exactly pairs * 4
    // bytes.
    std::vector<uint8_t> src(size_t(pairs) * 4);
    Fill(c.rng(), src, 0, 1);
    Buffer<uint8_t> a[3] = {Buffer<uint8_t>(2 * pairs), Buffer<uint8_t>(pairs), Buffer<uint8_t>(pairs)};
    Buffer<uint8_t> b[3] = {Buffer<uint8_t>(2 * pairs), Buffer<uint8_t>(pairs), Buffer<uint8_t>(pairs)};
    run(ref.split_yuy2, src, pairs, a);
    run(dsp.split_yuy2, src, pairs, b);
    for (int k = 0; k < 3; ++k) {
      if (!a[k].SameBytes(b[k])) c.Fail("plane " + std::to_string(k) + " differs, pairs " + std::to_string(pairs));
      if (!b[k].GuardsIntact()) c.Fail("wrote outside plane " + std::to_string(k) + ", pairs " + std::to_string(pairs));
    }
  }
  std::vector<uint8_t> src(360 * 4);
  Fill(c.rng(), src, 0, 1);
  Buffer<uint8_t> out[3] = {Buffer<uint8_t>(720), Buffer<uint8_t>(360), Buffer<uint8_t>(360)};
  c.Bench(ref.split_yuy2, dsp.split_yuy2, [&](auto f) { run(f, src, 360, out); });
}

void ResampleColumn(Checker& c, const ResizeDsp& ref, const ResizeDsp& dsp) {
  for (int taps : {1, 2, 3, 4, 5, 6, 9, 13})
    for (ptrdiff_t bytes : {1, 15, 16, 17, 31, 32, 33, 64, 100, 1920, 2160}) {
      const int rows = taps + 2;                         // the column starts at row 2 and reads only its taps
      // The stride equals the row width, so the last row ends where the vector does. With 4 taps
      // and 17 bytes there are 6 rows, 102 bytes, and the taps fall on rows 2 to 5.
      std::vector<uint8_t> frame(size_t(rows) * bytes);  // exactly the rows it may read
      Fill(c.rng(), frame, 0, 1);
      std::vector<int16_t> coeff(taps);
      // The weights are not normalised: 13 taps of up to 20000 on bytes of 255 can total
      // 66,300,000, which fits 32 bits but not 16.
      for (auto& v : coeff) v = int16_t(c.rng().Range(-6000, 20000));
      CompareOutputs(c, ref.resample_column, dsp.resample_column, bytes,
                     "taps " + std::to_string(taps) + " bytes " + std::to_string(bytes),
                     [&](auto f, uint8_t* out) { f(frame.data(), bytes, 2, coeff.data(), taps, out, bytes); });
    }
  // Four taps from row 1 use rows 1 to 4 of these six.
  Buffer<uint8_t> frame(6 * 720), out(720);
  Fill(c.rng(), frame, 0, 1);
  const int16_t coeff[4] = {-1000, 9192, 9192, -1000};
  c.Bench(ref.resample_column, dsp.resample_column,
          [&](auto f) { f(frame.data(), 720, 1, coeff, 4, out.data(), 720); });
}

}  // namespace

void CheckResize(Checker& c) {
  ResizeDsp dsp, ref;
  InitResizeDsp(dsp, c.flags());
  InitResizeDsp(ref, 0);
  c.CheckTable(GetResizeDsp(), dsp);
  // A kernel is compared only if it has a row here; the address comes from dsp, the table under
  // test.
  const Entry<ResizeDsp> entries[] = {
      {"resize.resample_row", Address(dsp.resample_row), ResampleRow},
      {"resize.resample_row_bgr", Address(dsp.resample_row_bgr), ResampleRowBgr},
      {"resize.split_yuy2", Address(dsp.split_yuy2), SplitYuy2},
      {"resize.resample_column", Address(dsp.resample_column), ResampleColumn},
  };
  CheckEntries(c, ref, dsp, entries);
}

}  // namespace kestrel::checkasm
