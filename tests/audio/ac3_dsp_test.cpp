// The vector forms of the AC-3 inverse transform against the scalar ones:
// same random input, same outputs and overlap state byte for byte.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio/ac3_imdct.h"
#include "platform/cpu_features.h"

namespace kestrel::ac3 {
namespace {

struct Kernel {
  const char* name;
  ImdctFn reference;
  ImdctFn simd;
  bool needs_avx2;
};

TEST(Ac3ImdctDsp, VectorKernelsMatchScalarBitForBit) {
  const bool avx2 = DetectCpuFeatures().avx2;
  const Kernel kernels[] = {
      {"long sse2", ImdctLongC, ImdctLongSse2, false},
      {"short sse2", ImdctShortC, ImdctShortSse2, false},
      {"long avx2", ImdctLongC, ImdctLongAvx2, true},
      {"short avx2", ImdctShortC, ImdctShortAvx2, true},
  };
  std::mt19937_64 rng(12345);
  for (const Kernel& k : kernels) {
    if (k.needs_avx2 && !avx2) continue;
    for (int trial = 0; trial < 200; ++trial) {
      // Coefficients as the decoder makes them (mantissa times a power of
      // two) and raw random doubles, sparse and dense.
      alignas(32) double coef[256], delay_a[256], delay_b[256], pcm_a[256], pcm_b[256];
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      for (int i = 0; i < 256; ++i) {
        const int m = static_cast<int>(rng() % 65536) - 32768;
        const int e = static_cast<int>(rng() % 25);
        coef[i] = (trial % 3 == 0) ? u(rng) : (trial % 3 == 1 && rng() % 4) ? 0.0 : std::ldexp(m, -(e + 15));
        delay_a[i] = delay_b[i] = u(rng) * 0.5;
      }
      k.reference(coef, pcm_a, delay_a);
      k.simd(coef, pcm_b, delay_b);
      ASSERT_EQ(std::memcmp(pcm_a, pcm_b, sizeof pcm_a), 0) << k.name << " trial " << trial;
      ASSERT_EQ(std::memcmp(delay_a, delay_b, sizeof delay_a), 0) << k.name << " trial " << trial;
      // in place, as the decoder calls it
      alignas(32) double inplace[256];
      std::memcpy(inplace, coef, sizeof coef);
      std::memcpy(delay_b, delay_a, sizeof delay_a);
      k.reference(coef, pcm_a, delay_a);
      k.simd(inplace, inplace, delay_b);
      ASSERT_EQ(std::memcmp(pcm_a, inplace, sizeof pcm_a), 0) << k.name << " in place, trial " << trial;
    }
  }
}

TEST(Ac3ImdctDsp, DispatchHonoursTheCap) {
  ImdctDsp dsp;
  InitImdctDsp(dsp, 0);
  EXPECT_EQ(dsp.long_block, &ImdctLongC);
  EXPECT_EQ(dsp.short_blocks, &ImdctShortC);
  InitImdctDsp(dsp, kCpuSse2);
  EXPECT_EQ(dsp.long_block, &ImdctLongSse2);
  EXPECT_EQ(dsp.short_blocks, &ImdctShortSse2);
  InitImdctDsp(dsp, CpuFlags());
  if (DetectCpuFeatures().avx2) {
    EXPECT_EQ(dsp.long_block, &ImdctLongAvx2);
    EXPECT_EQ(dsp.short_blocks, &ImdctShortAvx2);
  } else {
    EXPECT_EQ(dsp.long_block, &ImdctLongSse2);
  }
}

}  // namespace
}  // namespace kestrel::ac3
