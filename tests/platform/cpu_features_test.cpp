/*
 * Checks processor detection against the flags Linux reports, and then the decisions built on it:
 * the default inverse DCT, the kernel level a set of flags reaches, and the conversion between
 * flags and features. Those decisions are tested with made-up feature sets, so their results do
 * not depend on the machine. The last test changes the process-wide override, reading the real
 * features before it starts and clearing the override at the end.
 */
#include "platform/cpu_features.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kestrel {
namespace {

// The kernel's view of the processor, an independent reading of the same
// cpuid bits (Linux masks features the kernel does not enable, e.g. AVX2
// without XSAVE support, as our own detection must).
std::set<std::string> ProcCpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Returns at the first flags line, so the set describes the first processor listed.
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      std::set<std::string> flags;
      for (std::string w; words >> w;) flags.insert(w);
      return flags;
    }
  }
  // Reached when the file cannot be opened or has no flags line; the caller then skips its test
  // instead of failing it.
  return {};
}

TEST(CpuFeatures, DetectionAgreesWithTheKernel) {
  const std::set<std::string> flags = ProcCpuFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  auto has = [&](const char* f) { return flags.count(f) != 0; };
  const CpuFeatures f = QueryCpuFeatures();
  EXPECT_EQ(f.mmx, has("mmx"));
  EXPECT_EQ(f.sse_fpu, has("sse"));
  // The MMX extensions came with SSE, but some AMD processors had them without it and report
  // mmxext.
  EXPECT_EQ(f.sse_mmx, has("sse") || has("mmxext"));
  EXPECT_EQ(f.sse2, has("sse") && has("sse2"));
  EXPECT_EQ(f.three_dnow, has("3dnow"));
  EXPECT_EQ(f.ssse3, has("ssse3"));
  EXPECT_EQ(f.sse41, has("sse4_1"));
  EXPECT_EQ(f.avx2, has("avx2"));
#if defined(__x86_64__)
  EXPECT_TRUE(f.sse2);  // part of the x86-64 baseline
#endif
}

TEST(CpuFeatures, DefaultInverseDctFollowsTheBestFixedPointVariant) {
  struct Case {
    const char* name;
    CpuFeatures cpu;
    int expected;
  };
  CpuFeatures none;
  CpuFeatures mmx;
  mmx.mmx = true;
  // This set separates the two SSE flags: it has sse_mmx without sse_fpu and still expects
  // algorithm 2, so the choice must not ask for sse_fpu.
  CpuFeatures amd_ext = mmx;  // 3DNow! with AMD's MMX extensions, no SSE
  amd_ext.three_dnow = true;
  amd_ext.sse_mmx = true;
  CpuFeatures sse = mmx;
  sse.sse_fpu = sse.sse_mmx = true;
  CpuFeatures sse2 = sse;
  sse2.sse2 = true;
  CpuFeatures avx2 = sse2;
  avx2.ssse3 = avx2.sse41 = avx2.avx2 = true;
  const Case cases[] = {{"none", none, 1}, {"mmx", mmx, 1},   {"3dnow+ext", amd_ext, 2},
                        {"sse", sse, 2},   {"sse2", sse2, 5}, {"avx2", avx2, 5}};
  for (const Case& c : cases) EXPECT_EQ(DefaultIdctAlgorithm(c.cpu), c.expected) << c.name;
}

// A kernel table takes the levels in order and stops at the first one the
// flags lack, even when a higher flag is set.
TEST(CpuFeatures, KernelLevelsStopAtTheFirstMissingOne) {
  struct Case {
    unsigned flags;
    int level;
    bool sse2, avx2;
  };
  const unsigned below_avx2 = kCpuSse2 | kCpuSsse3 | kCpuSse41;
  // The ladder is SSE2, SSSE3, SSE4.1, AVX2, numbered 1 to 4, with 0 for portable code. SSE2 with
  // SSE4.1 and AVX2 stops at 1 because SSSE3 is absent. The MMX and 3DNow! flags are not steps on
  // it.
  const Case cases[] = {
      {0, 0, false, false},
      {kCpuMmx | kCpuSseMmx | kCpu3dNow, 0, false, false},
      {kCpuAvx2, 0, false, false},
      {kCpuSse2, 1, true, false},
      {kCpuSse2 | kCpuAvx2, 1, true, false},
      {kCpuSse2 | kCpuSsse3, 2, true, false},
      {kCpuSse2 | kCpuSse41 | kCpuAvx2, 1, true, false},
      {below_avx2, 3, true, false},
      {below_avx2 | kCpuAvx2, 4, true, true},
      {kCpuAllFlags, 4, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CpuKernelLevel(c.flags), c.level) << c.flags;
    EXPECT_EQ(CpuReaches(c.flags, kCpuSse2), c.sse2) << c.flags;
    EXPECT_EQ(CpuReaches(c.flags, kCpuAvx2), c.avx2) << c.flags;
    // Going from level to flags and back must keep the level, though the flags may shrink: SSE2
    // with AVX2 is level 1, which gives back SSE2 alone.
    EXPECT_EQ(CpuKernelLevel(CpuKernelFlags(c.level)), c.level) << c.flags;
  }
  EXPECT_EQ(CpuKernelFlags(0), 0u);
  // The count leaves out level 0, so it is also the number of the highest level.
  EXPECT_EQ(CpuKernelFlags(kCpuKernelLevelCount), below_avx2 | kCpuAvx2);
  EXPECT_STREQ(CpuKernelLevelName(0), "c");
  EXPECT_STREQ(CpuKernelLevelName(kCpuKernelLevelCount), "avx2");
}

TEST(CpuFeatures, FlagsAndFeaturesConvertBothWays) {
  // Tries every combination, including ones no processor has. This needs kCpuAllFlags to be a mask
  // without gaps, as a bit with no matching feature would be lost on the way.
  for (unsigned flags = 0; flags <= kCpuAllFlags; ++flags) {
    ASSERT_EQ(CpuFlagsOf(CpuFeaturesOf(flags)), flags);
  }
  CpuFeatures f;
  f.sse2 = true;
  EXPECT_EQ(CpuFlagsOf(f), unsigned(kCpuSse2));
  f.three_dnow = true;
  EXPECT_EQ(CpuFlagsOf(f), unsigned(kCpuSse2 | kCpu3dNow));
}

TEST(CpuFeatures, OverrideOnlyLowersAndCanBeCleared) {
  // Taken before any override, as the reference for all that follows.
  const CpuFeatures real = QueryCpuFeatures();

  CpuFeatures only_sse2;
  only_sse2.mmx = only_sse2.sse_fpu = only_sse2.sse_mmx = only_sse2.sse2 = true;
  OverrideCpuFeaturesForTest(only_sse2);
  EXPECT_EQ(CpuFlags(), CpuFlagsOf(real) & CpuFlagsOf(only_sse2));
  {
    const CpuFeatures& f = DetectCpuFeatures();
    // Compared with the real value and not with true, since an override cannot add what the
    // processor lacks.
    EXPECT_EQ(f.sse2, real.sse2);
    EXPECT_EQ(f.mmx, real.mmx);
    EXPECT_FALSE(f.avx2);
    EXPECT_FALSE(f.ssse3);
    EXPECT_FALSE(f.three_dnow);
  }

  CpuFeatures everything;
  everything.mmx = everything.sse_fpu = everything.sse_mmx = everything.sse2 = true;
  everything.three_dnow = everything.ssse3 = everything.sse41 = everything.avx2 = true;
  OverrideCpuFeaturesForTest(everything);  // cannot claim what the processor lacks
  {
    const CpuFeatures& f = DetectCpuFeatures();
    EXPECT_EQ(f.three_dnow, real.three_dnow);
    EXPECT_EQ(f.avx2, real.avx2);
    EXPECT_EQ(f.sse41, real.sse41);
  }

  // The mask replaces the previous override. It names SSE2 alone, so MMX must read as absent on
  // any machine.
  SetCpuMaskForTest(kCpuSse2);
  EXPECT_EQ(CpuFlags(), CpuFlagsOf(real) & kCpuSse2);
  EXPECT_FALSE(DetectCpuFeatures().mmx);

  // The override would otherwise reach later tests in the same process. The checks above are
  // EXPECTs, which do not leave the test, so a failure there still gets here.
  ClearCpuFeaturesOverrideForTest();
  EXPECT_EQ(CpuFlags(), CpuFlagsOf(real));
  const CpuFeatures& f = DetectCpuFeatures();
  EXPECT_EQ(f.avx2, real.avx2);
  EXPECT_EQ(f.ssse3, real.ssse3);
  EXPECT_EQ(f.sse2, real.sse2);
}

}  // namespace
}  // namespace kestrel
