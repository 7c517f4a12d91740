// IEEE 1180-1990 accuracy procedure for the inverse DCTs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "video/idct.h"

namespace kestrel {
namespace {

// The standard's random generator (its appendix): a 32-bit linear
// congruential sequence; values in [-L, H].
class Ieee1180Random {
 public:
  explicit Ieee1180Random(uint32_t seed) : x_(seed) {}
  int Next(int L, int H) {
    x_ = x_ * 1103515245u + 12345u;
    const uint32_t i = x_ & 0x7ffffffeu;
    double v = double(i) / double(0x7fffffff);
    v *= (L + H + 1);
    return int(long(v)) - L;
  }

 private:
  uint32_t x_;
};

// Independent oracle: the transforms of the definition, in long double.
// m[a][i] maps input index i to output index a along one dimension.
struct Matrix {
  long double m[8][8];
};

struct Bases {
  Matrix forward, inverse;  // c[frequency][position] and its transpose
  Bases() {
    const long double pi = 3.141592653589793238462643383279502884L;
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x) {
        const long double c = (u == 0 ? std::sqrt(0.125L) : 0.5L) * std::cos((2 * x + 1) * u * pi / 16.0L);
        forward.m[u][x] = c;
        inverse.m[x][u] = c;
      }
  }
};
const Bases& B() {
  static const Bases b;
  return b;
}

// out[a][b] = sum over i, j of in[i][j] m[a][i] m[b][j], separably, rounded
// to nearest and clamped to [lo, hi].
template <class In, class Out>
void Transform2d(const In* in, Out* out, const Matrix& mat, int lo, int hi) {
  long double t[8][8];  // t[a][j]: column j transformed
  for (int a = 0; a < 8; ++a)
    for (int j = 0; j < 8; ++j) {
      long double s = 0;
      for (int i = 0; i < 8; ++i) s += in[8 * i + j] * mat.m[a][i];
      t[a][j] = s;
    }
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b) {
      long double s = 0;
      for (int j = 0; j < 8; ++j) s += t[a][j] * mat.m[b][j];
      const long double r = std::floor(s + 0.5L);
      out[8 * a + b] = Out(r < lo ? lo : r > hi ? hi : r);
    }
}

void ForwardDct(const int* pix, int16_t* coef) { Transform2d(pix, coef, B().forward, -2048, 2047); }
void OracleIdct(const int16_t* coef, int* pix) { Transform2d(coef, pix, B().inverse, -256, 255); }

struct Figures {
  int peak = 0;
  double worst_pixel_mse = 0, overall_mse = 0, worst_pixel_mean = 0, overall_mean = 0;
  int oracle_mismatches = 0;  // samples differing from the oracle at all
};

struct Candidate {
  const char* name;
  IdctFn fn;
};
const Candidate kCandidates[] = {
    {"reference", IdctReference},
    {"fixed", IdctFixed},
    {"fixed (variant 5 order)", IdctFixedSse2Order},
    {"float", IdctFloat},
};
constexpr int kNumCandidates = std::size(kCandidates);

struct Range {
  int L, H, sign;
};
const Range kRanges[] = {{256, 255, 1}, {5, 5, 1}, {300, 300, 1}, {256, 255, -1}, {5, 5, -1}, {300, 300, -1}};
constexpr int kBlocks = 10000;

// figures[range][candidate]
struct Results {
  Figures f[std::size(kRanges)][kNumCandidates];
};

const Results& RunProcedure() {
  static const Results results = [] {
    Results res;
    for (size_t ri = 0; ri < std::size(kRanges); ++ri) {
      const Range& r = kRanges[ri];
      Ieee1180Random rng(1);
      long long sum_err[kNumCandidates][64] = {}, sum_sq[kNumCandidates][64] = {};
      for (int n = 0; n < kBlocks; ++n) {
        int pix[64];
        for (int& p : pix) p = r.sign * rng.Next(r.L, r.H);
        alignas(16) int16_t coef[64];
        ForwardDct(pix, coef);
        int want[64];
        OracleIdct(coef, want);
        for (int c = 0; c < kNumCandidates; ++c) {
          alignas(16) int16_t out[64];
          std::copy(coef, coef + 64, out);
          kCandidates[c].fn(out);
          Figures& fig = res.f[ri][c];
          for (int i = 0; i < 64; ++i) {
            const int got = out[i] < -256 ? -256 : out[i] > 255 ? 255 : out[i];
            const int e = got - want[i];
            sum_err[c][i] += e;
            sum_sq[c][i] += e * e;
            fig.peak = std::max(fig.peak, std::abs(e));
            fig.oracle_mismatches += e != 0;
          }
        }
      }
      for (int c = 0; c < kNumCandidates; ++c) {
        Figures& fig = res.f[ri][c];
        long long te = 0, tsq = 0;
        for (int i = 0; i < 64; ++i) {
          te += sum_err[c][i];
          tsq += sum_sq[c][i];
          fig.worst_pixel_mse = std::max(fig.worst_pixel_mse, double(sum_sq[c][i]) / kBlocks);
          fig.worst_pixel_mean = std::max(fig.worst_pixel_mean, std::fabs(double(sum_err[c][i]) / kBlocks));
        }
        fig.overall_mse = double(tsq) / (64.0 * kBlocks);
        fig.overall_mean = double(te) / (64.0 * kBlocks);
      }
    }
    std::printf(
        "IEEE 1180 figures (%d blocks per range; limits: peak 1, pixel mse 0.06, "
        "overall mse 0.02, pixel mean 0.015, overall mean 0.0015)\n",
        kBlocks);
    std::printf("%-24s %-12s %4s %9s %9s %9s %10s %8s\n", "transform", "range", "peak", "pix mse", "mse", "pix mean",
                "mean", "differ");
    for (int c = 0; c < kNumCandidates; ++c)
      for (size_t ri = 0; ri < std::size(kRanges); ++ri) {
        const Range& r = kRanges[ri];
        const Figures& f = res.f[ri][c];
        const std::string range =
            (r.sign > 0 ? "+" : "-") + std::string("[-") + std::to_string(r.L) + "," + std::to_string(r.H) + "]";
        std::printf("%-24s %-12s %4d %9.6f %9.6f %9.6f %10.7f %8d\n", kCandidates[c].name, range.c_str(), f.peak,
                    f.worst_pixel_mse, f.overall_mse, f.worst_pixel_mean, f.overall_mean, f.oracle_mismatches);
      }
    return res;
  }();
  return results;
}

struct Limits {
  int peak;
  double pixel_mse, overall_mse, pixel_mean, overall_mean;
  int mismatches;  // per range, against the oracle
};
// The standard's limits.
constexpr Limits kIeee1180 = {1, 0.06, 0.02, 0.015, 0.0015, 64 * kBlocks};

void ExpectWithin(int c, const Limits& l) {
  const Results& res = RunProcedure();
  for (size_t ri = 0; ri < std::size(kRanges); ++ri) {
    const Figures& f = res.f[ri][c];
    SCOPED_TRACE(std::string(kCandidates[c].name) + " range " + std::to_string(ri));
    EXPECT_LE(f.peak, l.peak);
    EXPECT_LE(f.worst_pixel_mse, l.pixel_mse);
    EXPECT_LE(f.overall_mse, l.overall_mse);
    EXPECT_LE(f.worst_pixel_mean, l.pixel_mean);
    EXPECT_LE(std::fabs(f.overall_mean), l.overall_mean);
    EXPECT_LE(f.oracle_mismatches, l.mismatches);
  }
}

// Computed in double from the definition, the reference can differ from the
// long-double oracle only where a sample lands within rounding noise of a
// half; the float form does as well on these inputs.
constexpr Limits kNearExact = {1, 0.001, 0.0001, 0.001, 0.0001, 2};

TEST(Ieee1180, ReferenceTransformComplies) {
  ExpectWithin(0, kIeee1180);
  ExpectWithin(0, kNearExact);
}

// What the fixed-point transform achieves (worst over the six ranges: peak 1,
// pixel mse 0.0114, mse 0.0083, pixel mean 0.0072, mean 0.0002), with a
// little room: well inside the standard.
TEST(Ieee1180, FixedPointTransformFigures) {
  const Limits achieved = {1, 0.013, 0.0095, 0.0085, 0.0003, 64 * kBlocks / 10};
  for (int c : {1, 2}) {
    ExpectWithin(c, kIeee1180);
    ExpectWithin(c, achieved);
  }
}

TEST(Ieee1180, FloatTransformFigures) {
  ExpectWithin(3, kIeee1180);
  ExpectWithin(3, kNearExact);
}

TEST(Ieee1180, ZeroInGivesZeroOut) {
  for (const Candidate& c : kCandidates) {
    alignas(16) int16_t blk[64] = {};
    c.fn(blk);
    for (int16_t v : blk) ASSERT_EQ(v, 0) << c.name;
  }
}

}  // namespace
}  // namespace kestrel
