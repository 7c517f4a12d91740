// Prediction kernels against the half-sample formulas and worked values, in
// every table. Every SIMD form against the portable one: tests/checkasm.
#include "video/mc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kestrel {
namespace {

struct TableUnderTest {
  std::string name;
  McDsp dsp;
};

// The reference table and one table per SIMD level this CPU can run.
std::vector<TableUnderTest> SimdTables() {
  std::vector<TableUnderTest> t;
  const unsigned cpu = CpuFlagsOf(QueryCpuFeatures());
  if (CpuReaches(cpu, kCpuSse2)) {
    t.push_back({"sse2", {}});
    InitMcDsp(t.back().dsp, CpuKernelFlags(1));
  }
  if (CpuReaches(cpu, kCpuAvx2)) {
    t.push_back({"avx2", {}});
    InitMcDsp(t.back().dsp, cpu);
  }
  return t;
}

McDsp ReferenceTable() {
  McDsp d{};
  InitMcDsp(d, 0);
  return d;
}

// The half-sample rules written out directly: the mean of the samples the
// half position lies between, rounded half up.
unsigned DirectPrediction(const uint8_t* s, ptrdiff_t stride, int i, int mode) {
  unsigned sum = 0, n = 0;
  for (int dy = 0; dy <= (mode >> 1); ++dy)
    for (int dx = 0; dx <= (mode & 1); ++dx, ++n) sum += s[dy * stride + i + dx];
  return (sum + n / 2) / n;
}

// One kernel call on exactly sized heap buffers (so a sanitizer sees any
// read past the block), with the destination placed inside a larger area
// that must stay untouched outside the block.
struct KernelCase {
  int w, h, mode;
  bool avg;
  ptrdiff_t src_stride, dst_stride;
  int src_offset, dst_offset;
};

struct KernelRun {
  std::vector<uint8_t> dst;  // the whole destination area after the call
};

class KernelHarness {
 public:
  explicit KernelHarness(uint32_t seed) : rng_(seed) {}

  KernelCase RandomCase() {
    KernelCase c;
    c.w = Pick(2) ? 16 : 8;
    c.h = 1 + static_cast<int>(Pick(17));
    c.mode = static_cast<int>(Pick(4));
    c.avg = Pick(2);
    const ptrdiff_t row = c.w + 1 + static_cast<ptrdiff_t>(Pick(48));
    c.src_stride = Pick(2) ? row : 2 * row;  // field lines step two rows
    c.dst_stride = c.w + static_cast<ptrdiff_t>(Pick(40));
    c.src_offset = static_cast<int>(Pick(16));
    c.dst_offset = static_cast<int>(Pick(16));
    return c;
  }

  void FillSource(const KernelCase& c, int pattern) {
    const size_t rows = c.h + 1;
    src_.assign(c.src_offset + (rows - 1) * c.src_stride + c.w + 1, 0);
    Fill(src_, pattern);
    dst_init_.assign(c.dst_offset + (c.h - 1) * c.dst_stride + c.w + 16, 0);
    Fill(dst_init_, pattern);
  }

  std::vector<uint8_t> Run(const McDsp& dsp, const KernelCase& c) {
    // Fresh exact-size copies each time so both tables see the same input.
    auto src = std::make_unique<uint8_t[]>(src_.size());
    std::memcpy(src.get(), src_.data(), src_.size());
    std::vector<uint8_t> dst = dst_init_;
    const McKernel(&table)[2][4] = c.avg ? dsp.avg : dsp.put;
    const McKernel k = table[c.w == 16 ? kMcW16 : kMcW8][c.mode];
    k(dst.data() + c.dst_offset, c.dst_stride, src.get() + c.src_offset, c.src_stride, c.h);
    return dst;
  }

  const std::vector<uint8_t>& src() const { return src_; }
  const std::vector<uint8_t>& dst_init() const { return dst_init_; }

 private:
  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  // Patterns: uniform noise, extremes only (saturation and carries), and
  // near-equal values (odd/even sums decide the rounding).
  void Fill(std::vector<uint8_t>& v, int pattern) {
    for (auto& b : v) {
      uint32_t r = Pick(256);
      if (pattern == 1) r = (r & 1) ? 255 - (r >> 7) : (r >> 7);
      if (pattern == 2) r = 100 + (r & 3);
      b = static_cast<uint8_t>(r);
    }
  }

  std::mt19937 rng_;
  std::vector<uint8_t> src_, dst_init_;
};

std::string Describe(const KernelCase& c) {
  return "w=" + std::to_string(c.w) + " h=" + std::to_string(c.h) + " mode=" + std::to_string(c.mode) +
         " avg=" + std::to_string(c.avg) + " sstride=" + std::to_string(c.src_stride) +
         " dstride=" + std::to_string(c.dst_stride);
}

// The reference (and the table actually in use) against the formulas,
// sample by sample, including the untouched area around the block.
TEST(McKernels, ReferenceFollowsHalfSampleFormulas) {
  const McDsp tables[] = {ReferenceTable(), GetMcDsp()};
  KernelHarness hx(99);
  for (const McDsp& dsp : tables) {
    for (int iter = 0; iter < 3000; ++iter) {
      KernelCase c = hx.RandomCase();
      hx.FillSource(c, iter % 3);
      const std::vector<uint8_t> got = hx.Run(dsp, c);
      std::vector<uint8_t> want = hx.dst_init();
      const uint8_t* s = hx.src().data() + c.src_offset;
      for (int r = 0; r < c.h; ++r)
        for (int i = 0; i < c.w; ++i) {
          uint8_t& d = want[c.dst_offset + r * c.dst_stride + i];
          unsigned p = DirectPrediction(s + r * c.src_stride, c.src_stride, i, c.mode);
          d = static_cast<uint8_t>(c.avg ? (d + p + 1) / 2 : p);
        }
      ASSERT_EQ(got, want) << Describe(c);
    }
  }
}

// The four-sample rounding over all parity/carry combinations: every
// quadruple from a set of values near 0, 128 and 255, in every table.
TEST(McKernels, FourSampleRoundingOnValueGrid) {
  const uint8_t vals[] = {0, 1, 2, 3, 4, 5, 126, 127, 128, 129, 251, 252, 253, 254, 255};
  std::vector<TableUnderTest> tables = SimdTables();
  tables.push_back({"c", ReferenceTable()});
  for (const auto& t : tables) {
    for (int w : {16, 8}) {
      const McKernel put = t.dsp.put[w == 16 ? kMcW16 : kMcW8][kMcHalfHV];
      const McKernel avg = t.dsp.avg[w == 16 ? kMcW16 : kMcW8][kMcHalfHV];
      for (uint8_t a : vals)
        for (uint8_t b : vals)
          for (uint8_t c : vals)
            for (uint8_t e : vals) {
              // Lane 0 sees (a, b / c, e); the other lanes repeat them shifted.
              uint8_t src[2][17];
              for (int i = 0; i < 17; ++i) {
                src[0][i] = (i & 1) ? b : a;
                src[1][i] = (i & 1) ? e : c;
              }
              uint8_t dst[16], dst2[16];
              std::memset(dst2, 77, sizeof dst2);
              put(dst, 16, src[0], 17, 1);
              avg(dst2, 16, src[0], 17, 1);
              const unsigned want = (a + b + c + e + 2u) >> 2;
              ASSERT_EQ(dst[0], want) << t.name << " " << +a << " " << +b << " " << +c << " " << +e;
              ASSERT_EQ(dst[1], want) << t.name;  // same four samples, other order
              ASSERT_EQ(dst2[0], (77u + want + 1) >> 1) << t.name;
            }
    }
  }
}

struct EdgeCase {
  const char* what;
  int mode;
  bool avg;
  uint8_t s00, s01, s10, s11, d;
  uint8_t want;
};

// Worked values: the chained-average shortcut would give 1 for (0, 1, 0, 0).
TEST(McKernels, WorkedValues) {
  const EdgeCase cases[] = {
      {"four-sample rounds half down at .25", kMcHalfHV, false, 0, 1, 0, 0, 0, 0},
      {"four-sample rounds .5 up", kMcHalfHV, false, 0, 1, 1, 0, 0, 1},
      {"four-sample .75 up", kMcHalfHV, false, 1, 1, 1, 0, 0, 1},
      {"horizontal half rounds up", kMcHalfH, false, 0, 1, 9, 9, 0, 1},
      {"vertical half rounds up", kMcHalfV, false, 254, 9, 255, 9, 0, 255},
      {"zero vector with averaging", kMcFull, true, 10, 0, 0, 0, 13, 12},
      {"averaging rounds up at 255", kMcFull, true, 255, 0, 0, 0, 254, 255},
      {"averaged four-sample is two-step", kMcHalfHV, true, 0, 1, 0, 0, 0, 0},
  };
  std::vector<TableUnderTest> tables = SimdTables();
  tables.push_back({"c", ReferenceTable()});
  for (const auto& t : tables)
    for (const EdgeCase& e : cases)
      for (int w : {16, 8}) {
        uint8_t src[2][17];
        for (int i = 0; i < 17; ++i) {
          src[0][i] = (i & 1) ? e.s01 : e.s00;
          src[1][i] = (i & 1) ? e.s11 : e.s10;
        }
        uint8_t dst[16];
        std::memset(dst, e.d, sizeof dst);
        const McKernel(&table)[2][4] = e.avg ? t.dsp.avg : t.dsp.put;
        table[w == 16 ? kMcW16 : kMcW8][e.mode](dst, 16, src[0], 17, 1);
        EXPECT_EQ(dst[0], e.want) << t.name << " w=" << w << ": " << e.what;
      }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The decoder's table follows the reported features, also when a test
// narrows them, and returns to the SIMD forms afterwards.
TEST(McKernels, ActiveTableFollowsReportedFeatures) {
  const McDsp portable = ReferenceTable();
  OverrideCpuFeaturesForTest(CpuFeatures{});
  const McKernel narrowed = GetMcDsp().avg[kMcW8][kMcHalfHV];
  ClearCpuFeaturesOverrideForTest();
  EXPECT_EQ(narrowed, portable.avg[kMcW8][kMcHalfHV]);
  if (QueryCpuFeatures().sse2) {
    McDsp sse2{};
    InitMcDsp(sse2, kCpuSse2);
    EXPECT_EQ(GetMcDsp().avg[kMcW8][kMcHalfHV], sse2.avg[kMcW8][kMcHalfHV]);
  }
}

}  // namespace
}  // namespace kestrel
