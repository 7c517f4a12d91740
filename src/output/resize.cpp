/*
 * Resizes packed RGB24 or YUY2 frames in up to two passes, first across the rows and then down the
 * columns. Build turns a filter kernel into one resampling pattern per pass, a table of start
 * positions and 14-bit weights, and skips a pass whose size does not change. Resize then runs the
 * existing passes over a frame, through an intermediate buffer when there are two, so Build has to
 * come first and match the frame's size and colour space. The pixel work goes through the kernel
 * tables of GetResizeDsp and GetColourDsp, which read the patterns through borrowed pointers.
 */
#include "output/resize.h"

#include <algorithm>
#include <cmath>

#include "output/colour_dsp.h"
#include "output/resize_dsp.h"

namespace kestrel {

// ---- filters ----

double TriangleFilter::Evaluate(double x) const {
  const double t = std::fabs(x);
  return t < 1 ? 1 - t : 0;
}

// At distance 0 this kernel gives 8/9 and at distance 1 it gives 1/18, so even a sample hit
// exactly is blended slightly with its two neighbours.
CubicFilter CubicFilter::Soft() {
  return CubicFilter(8.0 / 9.0, -2.0, 7.0 / 6.0, 16.0 / 9.0, -10.0 / 3.0, 2.0, -7.0 / 18.0);
}

// This one gives 1 at distance 0 and 0 at distances 1 and 2, so a sample hit exactly passes
// unchanged. Between 1 and 2 it is negative (-0.09375 at 1.5), which is why the passes must clamp
// their sums.
CubicFilter CubicFilter::Precise() { return CubicFilter(1.0, -2.25, 1.25, 3.0, -6.0, 3.75, -0.75); }

double CubicFilter::Evaluate(double x) const {
  const double t = std::fabs(x);
  const double t2 = t * t, t3 = t2 * t;
  // There is no linear term, so the curve is flat at its peak and both sides join smoothly there.
  if (t < 1) return p3_ * t3 + p2_ * t2 + p0_;
  if (t < 2) return q3_ * t3 + q2_ * t2 + q1_ * t + q0_;
  return 0;
}

// Unknown codes fall to bilinear here as they do in Build, so the title agrees with the filter in
// use.
const char* ResizeKernelTitleTag(int32_t resize_function) {
  switch (resize_function) {
    case 1: return " [Soft Bicubic]";
    case 2: return " [Precise Bicubic]";
    default: return " [Bilinear]";
  }
}

// ---- patterns ----

ResamplingPattern BuildResamplingPattern(int32_t source_length, int32_t target_length, const ResamplingFilter& filter) {
  ResamplingPattern p;
  const int32_t L = std::max(source_length, 1);
  const int32_t T = std::max(target_length, 1);
  const int32_t S = L;  // the whole range is resampled
  p.source_length = L;
  p.target_length = T;

  // When reducing, the filter is stretched by the reduction so that it covers all the source
  // samples behind a target; when enlarging it keeps its own width. Halving with a cubic gives
  // scale 0.5, support 4 and 8 taps, while enlarging with the triangle gives 2 taps.
  const double ratio = double(T) / double(S);
  const double scale = ratio < 1 ? ratio : 1;
  const double support = filter.Support() / scale;
  // A strong reduction would want more taps than there are samples; the
  // extra ones could only reach outside the source.
  const int32_t n = std::min(static_cast<int32_t>(std::ceil(2 * support)), L);
  p.taps = n;
  // Rounds up to a multiple of 8, so 4 taps take 8 slots and 9 take 16; the unused slots stay zero
  // from the assign below.
  p.padded_taps = (n + 7) & ~7;
  p.start.resize(size_t(T));
  p.coefficients.assign(size_t(T) * n, 0);
  p.packed.assign(size_t(T) * p.padded_taps, 0);

  // Lines up the centres of the first source and target samples rather than their edges. For 4 to
  // 2 samples the positions are 0.5 and 2.5, for 2 to 4 they begin at -0.25.
  double pos = double(0) + double(S - T) / (2.0 * T);
  const double step = double(S) / double(T);
  for (int32_t i = 0; i < T; ++i) {
    // pos stays above -0.5 and support is at least 1, so the sum is positive and the cast rounds
    // down. Near a border the window is shifted inwards instead of cut, and as n is at most L,
    // start + n - 1 never passes the last sample.
    int32_t end = std::min(static_cast<int32_t>(pos + support), L - 1);
    int32_t start = std::max(end - n + 1, 0);
    p.start[size_t(i)] = start;
    int32_t* c = &p.coefficients[size_t(i) * n];

    double total = 0;
    // Dividing by this total makes the weights add up to 1 even where part of the filter hangs
    // over a border, so edges do not darken.
    for (int32_t j = 0; j < n; ++j) total += filter.Evaluate((start + j - pos) * scale);
    bool usable = total > 0;
    if (usable) {
      double acc = 0;
      for (int32_t j = 0; j < n; ++j) {
        const double next = acc + filter.Evaluate((start + j - pos) * scale) / total;
        // Each weight is the difference of two rounded running sums, so rounding errors cancel and
        // the row adds up to 16384. With 4 to 2 samples and the triangle, the first target gets
        // 7022, 7021, 2341 and 0; rounding each weight alone could miss the total.
        c[j] = static_cast<int32_t>(next * 16384 + 0.5) - static_cast<int32_t>(acc * 16384 + 0.5);
        acc = next;
        // The packed copy holds 16-bit values, so a weight that does not fit would wrap there; the
        // whole target falls back to one sample instead.
        if (c[j] < -32768 || c[j] > 32767) usable = false;
      }
    }
    if (!usable) {
      // Only reachable with degenerate sizes: take the nearest sample.
      std::fill(c, c + n, 0);
      const int32_t nearest = std::clamp(static_cast<int32_t>(std::lround(pos)), start, start + n - 1);
      c[nearest - start] = 16384;
    }
    int16_t* packed = &p.packed[size_t(i) * p.padded_taps];
    for (int32_t j = 0; j < n; ++j) packed[j] = static_cast<int16_t>(c[j]);
    pos += step;
  }
  return p;
}

// ---- portable kernels ----

namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

namespace resize_c {

// The weights are in units of 1/16384, hence the shift by 14. `rounding` is added first: samples
// 10 and 11 at equal weight come out as 10 with 0 and as 11 with 8192.
void ResampleRow(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps, int32_t rounding) {
  for (int32_t i = 0; i < taps.count; ++i) {
    const int16_t* c = taps.coeff + size_t(i) * taps.padded_taps;
    const uint8_t* s = src + taps.start[i];
    int32_t sum = rounding;
    for (int32_t j = 0; j < taps.taps; ++j) sum += c[j] * s[j];
    dst[i] = Clamp255(sum >> 14);
  }
}

// Adds no rounding term, so fractions are cut off. A flat area still keeps its value, because
// weights totalling 16384 give v * 16384 >> 14 = v.
void ResampleRowBgr(const uint8_t* src, uint8_t* dst, const ResampleTaps& taps) {
  for (int32_t i = 0; i < taps.count; ++i) {
    const int16_t* c = taps.coeff + size_t(i) * taps.padded_taps;
    const uint8_t* s = src + 3 * taps.start[i];
    for (int comp = 0; comp < 3; ++comp) {
      int32_t sum = 0;
      for (int32_t j = 0; j < taps.taps; ++j) sum += c[j] * s[3 * j + comp];
      dst[3 * i + comp] = Clamp255(sum >> 14);
    }
  }
}

// Each group of four bytes is Y, Cb, Y, Cr. An odd last pixel is not part of a pair and is left to
// the caller.
void SplitYuy2(const uint8_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr, ptrdiff_t pairs) {
  for (ptrdiff_t p = 0; p < pairs; ++p) {
    y[2 * p] = src[4 * p];
    cb[p] = src[4 * p + 1];
    y[2 * p + 1] = src[4 * p + 2];
    cr[p] = src[4 * p + 3];
  }
}

// Works byte by byte without knowing the format: the byte one stride further on belongs to the
// same component, in RGB24 and YUY2 alike.
void ResampleColumn(const uint8_t* base, ptrdiff_t stride, int32_t start, const int16_t* coeff, int32_t taps,
                    uint8_t* dst, ptrdiff_t bytes) {
  const uint8_t* first = base + start * stride;
  for (ptrdiff_t b = 0; b < bytes; ++b) {
    int32_t sum = 0;
    for (int32_t j = 0; j < taps; ++j) sum += coeff[j] * first[j * stride + b];
    dst[b] = Clamp255(sum >> 14);
  }
}

}  // namespace resize_c

// ---- the resizer ----

namespace {

const ResamplingFilter& FilterFor(int32_t resize_function) {
  static const TriangleFilter triangle;
  static const CubicFilter soft = CubicFilter::Soft();
  static const CubicFilter precise = CubicFilter::Precise();
  switch (resize_function) {
    case 1: return soft;
    case 2: return precise;
    default: return triangle;
  }
}

// The result only points into the pattern, so the pattern must outlive it and must not be rebuilt
// meanwhile.
ResampleTaps TapsOf(const ResamplingPattern& p) {
  ResampleTaps t;
  t.start = p.start.data();
  t.coeff = p.packed.data();
  t.taps = p.taps;
  t.padded_taps = p.padded_taps;
  t.count = p.target_length;
  return t;
}

// A planar row with room for the vector kernels' reads past the last tap.
AlignedVector<uint8_t> PaddedRow(int32_t length, int32_t padded_taps) {
  return AlignedVector<uint8_t>(size_t(length) + size_t(padded_taps) + 32, 0);
}

int32_t BytesPerPixel(OutputColourSpace cs) { return cs == OutputColourSpace::kYuy2 ? 2 : 3; }

}  // namespace

// The row pass with its tables and scratch rows. Run writes to those scratch rows, so one instance
// cannot serve two calls at the same time.
struct FrameResizer::Horizontal {
  OutputColourSpace colour_space;
  int32_t source_width, source_height, target_width, kernel;
  ResamplingPattern luma;                // every RGB component, or YUY2 luma
  ResamplingPattern chroma;              // YUY2 Cb and Cr
  AlignedVector<uint8_t> in[3], out[3];  // YUY2 planes
  AlignedVector<uint8_t> last_row;       // RGB: padded copy of the last source row

  // The height counts too, although the pattern does not depend on it, because Run takes its
  // number of rows from here.
  bool Same(OutputColourSpace cs, int32_t sw, int32_t sh, int32_t tw, int32_t k) const {
    return colour_space == cs && source_width == sw && source_height == sh && target_width == tw && kernel == k;
  }

  void Run(const uint8_t* src, uint8_t* dst) {
    const ResizeDsp& dsp = GetResizeDsp();
    const ResampleTaps luma_taps = TapsOf(luma);
    const int32_t sw = source_width, tw = target_width;
    if (colour_space == OutputColourSpace::kRgb24) {
      const ptrdiff_t in_bytes = ptrdiff_t(sw) * 3, out_bytes = ptrdiff_t(tw) * 3;
      // The vector kernel reads a few bytes past a row: harmless inside the
      // frame, so only the last row goes through a padded copy.
      for (int32_t row = 0; row + 1 < source_height; ++row)
        dsp.resample_row_bgr(src + row * in_bytes, dst + row * out_bytes, luma_taps);
      const int32_t last = source_height - 1;
      std::copy(src + last * in_bytes, src + (last + 1) * in_bytes, last_row.data());
      dsp.resample_row_bgr(last_row.data(), dst + last * out_bytes, luma_taps);
      return;
    }
    const ResampleTaps chroma_taps = TapsOf(chroma);
    const ColourDsp& colour = GetColourDsp();
    const int32_t pairs = sw / 2;
    uint8_t *y = in[0].data(), *cb = in[1].data(), *cr = in[2].data();
    uint8_t *oy = out[0].data(), *ocb = out[1].data(), *ocr = out[2].data();
    for (int32_t row = 0; row < source_height; ++row) {
      const uint8_t* s = src + ptrdiff_t(row) * sw * 2;
      dsp.split_yuy2(s, y, cb, cr, pairs);
      if (sw & 1) {
        // A lone last pixel carries Cb only; its Cr repeats the previous one.
        y[2 * pairs] = s[4 * pairs];
        cb[pairs] = s[4 * pairs + 1];
        // With 5 pixels there are 2 pairs, and the third Cr copies the second. A picture one pixel
        // wide has nothing to copy and takes 128, the neutral chroma value.
        cr[pairs] = pairs > 0 ? cr[pairs - 1] : 128;
      }
      dsp.resample_row(y, oy, luma_taps, 8192);
      dsp.resample_row(cb, ocb, chroma_taps, 8192);
      dsp.resample_row(cr, ocr, chroma_taps, 8192);
      colour.yuy2_row(oy, ocb, ocr, dst + ptrdiff_t(row) * tw * 2, tw);
    }
  }
};

// The column pass. Its row width is the output width, since it runs after the horizontal pass.
struct FrameResizer::Vertical {
  OutputColourSpace colour_space;
  int32_t row_width, source_height, target_height, kernel;
  ResamplingPattern pattern;

  bool Same(OutputColourSpace cs, int32_t w, int32_t sh, int32_t th, int32_t k) const {
    return colour_space == cs && row_width == w && source_height == sh && target_height == th && kernel == k;
  }

  void Run(const uint8_t* src, uint8_t* dst) const {
    const ResizeDsp& dsp = GetResizeDsp();
    const ptrdiff_t row_bytes = ptrdiff_t(row_width) * BytesPerPixel(colour_space);
    for (int32_t i = 0; i < target_height; ++i) {
      dsp.resample_column(src, row_bytes, pattern.start[size_t(i)], &pattern.packed[size_t(i) * pattern.padded_taps],
                          pattern.taps, dst + i * row_bytes, row_bytes);
    }
  }
};

FrameResizer::FrameResizer() = default;
FrameResizer::~FrameResizer() = default;

void FrameResizer::Build(OutputColourSpace colour_space, int32_t clipped_width, int32_t clipped_height,
                         int32_t output_width, int32_t output_height, int32_t resize_function) {
  // Normalised before the Same checks, so that two unknown codes, or an unknown one and 0, do not
  // cause a rebuild.
  const int32_t kernel = (resize_function >= 0 && resize_function <= 2) ? resize_function : 0;
  const int32_t wc = std::max(clipped_width, 1), hc = std::max(clipped_height, 1);
  const int32_t wo = std::max(output_width, 1), ho = std::max(output_height, 1);
  colour_space_ = colour_space;
  const ResamplingFilter& filter = FilterFor(kernel);

  if (wc == wo) {
    horizontal_.reset();
  } else if (!horizontal_ || !horizontal_->Same(colour_space, wc, hc, wo, kernel)) {
    auto h = std::make_unique<Horizontal>();
    h->colour_space = colour_space;
    h->source_width = wc;
    h->source_height = hc;
    h->target_width = wo;
    h->kernel = kernel;
    h->luma = BuildResamplingPattern(wc, wo, filter);
    int32_t pad = h->luma.padded_taps;
    if (colour_space == OutputColourSpace::kYuy2) {
      // Chroma has one sample per two pixels, rounded up so that an odd last pixel keeps its own:
      // 5 pixels need 3.
      h->chroma = BuildResamplingPattern((wc + 1) / 2, (wo + 1) / 2, filter);
      pad = std::max(pad, h->chroma.padded_taps);
    }
    if (colour_space == OutputColourSpace::kYuy2) {
      for (auto& v : h->in) v = PaddedRow(wc, pad);
      for (auto& v : h->out) v = PaddedRow(wo, 0);
    } else {
      h->last_row = PaddedRow(wc * 3, 0);
    }
    horizontal_ = std::move(h);
  }

  if (hc == ho) {
    vertical_.reset();
  } else if (!vertical_ || !vertical_->Same(colour_space, wo, hc, ho, kernel)) {
    auto v = std::make_unique<Vertical>();
    v->colour_space = colour_space;
    v->row_width = wo;
    v->source_height = hc;
    v->target_height = ho;
    v->kernel = kernel;
    v->pattern = BuildResamplingPattern(hc, ho, filter);
    vertical_ = std::move(v);
  }

  // Holds the frame between the passes, already at the output width but still at the source
  // height: 720x480 to 640x360 in RGB24 needs 640 * 480 * 3 = 921600 bytes. With one pass or none
  // it is empty.
  const size_t intermediate = (horizontal_ && vertical_) ? size_t(wo) * hc * BytesPerPixel(colour_space) : 0;
  // Swapping with a new vector frees the old memory, which shrinking in place would keep.
  if (intermediate_.size() != intermediate) AlignedVector<uint8_t>(intermediate).swap(intermediate_);
}

void FrameResizer::Release() {
  horizontal_.reset();
  vertical_.reset();
  AlignedVector<uint8_t>().swap(intermediate_);
}

bool FrameResizer::has_horizontal() const { return horizontal_ != nullptr; }
bool FrameResizer::has_vertical() const { return vertical_ != nullptr; }

// The caller must use the returned pointer, as `output` is left untouched when there is no pass.
// `output` must not overlap `frame`, because a pass writes target pixels while it still reads
// source ones.
const uint8_t* FrameResizer::Resize(const uint8_t* frame, uint8_t* output) {
  if (!horizontal_ && !vertical_) return frame;
  const uint8_t* src = frame;
  if (horizontal_) {
    uint8_t* dst = vertical_ ? intermediate_.data() : output;
    horizontal_->Run(src, dst);
    src = dst;
  }
  if (vertical_) vertical_->Run(src, output);
  return output;
}

}  // namespace kestrel
