#include "video/idct.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"

namespace kestrel {
namespace {

struct alignas(16) Block {
  int16_t v[64] = {};
  bool operator==(const Block& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

Block Apply(IdctFn fn, Block b) {
  fn(b.v);
  return b;
}

std::string Dump(const Block& b) {
  std::string s;
  for (int i = 0; i < 64; ++i) s += std::to_string(b.v[i]) + (i % 8 == 7 ? "\n" : " ");
  return s;
}

// Every SIMD kernel against its portable form, on random and extreme
// blocks: tests/checkasm.

// Values the saturating arithmetic is sensitive to.
constexpr int16_t kExtremes[] = {-32768, -32767, 32767, 32766, -16384, 16384, -2048, 2047,
                                 -1,     1,      0,     0,     0,      4095,  -4096, 23170};

int16_t Uniform(std::mt19937& g, int lo, int hi) { return int16_t(std::uniform_int_distribution<int>(lo, hi)(g)); }
int16_t Extreme(std::mt19937& g) {
  return kExtremes[std::uniform_int_distribution<int>(0, std::size(kExtremes) - 1)(g)];
}

// ---- known results ------------------------------------------------------------

TEST(Idct, KnownBlocks) {
  struct Case {
    const char* name;
    int index;  // the one coefficient set (-1: none)
    int16_t value;
    int16_t expected;  // every sample
    bool fixed_too;    // also the fixed-point variants
  };
  const Case cases[] = {
      {"all zero", -1, 0, 0, true},
      {"dc 8", 0, 8, 1, true},
      {"dc 1024", 0, 1024, 128, true},
      {"dc -1024", 0, -1024, -128, true},
      {"coefficient 63 = 1", 63, 1, 0, false},
  };
  const IdctDsp active = ActiveIdctDsp();
  for (const Case& c : cases) {
    Block in;
    if (c.index >= 0) in.v[c.index] = c.value;
    std::vector<std::pair<std::string, IdctFn>> fns = {{"IdctFloat", IdctFloat},
                                                       {"IdctReference", IdctReference},
                                                       {"active flt", active.flt},
                                                       {"active ref", active.ref}};
    if (c.fixed_too) {
      fns.insert(fns.end(), {{"IdctFixed", IdctFixed},
                             {"IdctFixedSse2Order", IdctFixedSse2Order},
                             {"IdctFixedDcOnly", IdctFixedDcOnly},
                             {"active fixed", active.fixed},
                             {"active fixed_v5", active.fixed_v5}});
    }
    for (const auto& [name, fn] : fns) {
      const Block out = Apply(fn, in);
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(out.v[i], c.expected) << c.name << " " << name << " at " << i << ":\n" << Dump(out);
      }
    }
  }
}

// Far outside any valid stream the floating-point forms still clamp every
// sample to [-256, 255] instead of wrapping.
TEST(Idct, FloatingPointFormsClampAnyValue) {
  for (int16_t dc : {int16_t(32767), int16_t(-32768), int16_t(8200), int16_t(-8200)}) {
    Block in;
    in.v[0] = dc;
    in.v[9] = dc;
    for (IdctFn fn : {IdctFloat, IdctReference, ActiveIdctDsp().flt, ActiveIdctDsp().ref}) {
      const Block out = Apply(fn, in);
      for (int16_t v : out.v) {
        ASSERT_GE(v, -256);
        ASSERT_LE(v, 255);
      }
      EXPECT_EQ(out.v[0], dc > 0 ? 255 : -256);
    }
  }
}

// The DC shortcut equals the full transform for every DC value there is.
TEST(Idct, DcOnlyShortcutEqualsFullTransformForEveryValue) {
  const IdctDsp active = ActiveIdctDsp();
  for (int dc = -32768; dc <= 32767; ++dc) {
    Block in;
    in.v[0] = int16_t(dc);
    const Block want = Apply(IdctFixed, in);
    ASSERT_EQ(Apply(IdctFixedDcOnly, in), want) << dc;
    ASSERT_EQ(Apply(IdctFixedSse2Order, in), want) << dc;
    ASSERT_EQ(Apply(active.fixed_v5, in), want) << dc;
  }
}

// ---- dispatch -----------------------------------------------------------------

// Blocks on which the four transforms give four different results, so the
// dispatch test can tell which one ran.
std::vector<Block> DistinguishingBlocks() {
  std::vector<Block> picked;
  bool v5_seen = false, float_seen = false, fixed_seen = false;
  std::mt19937 gen(7);
  for (int n = 0; n < 100000 && !(v5_seen && float_seen && fixed_seen); ++n) {
    Block in;
    if (n == 0) {
      in.v[0] = 20;  // 2.5: ties to even in the float form, rounded up in the reference
    } else if (n % 2) {
      for (auto& x : in.v) x = Extreme(gen);
    } else {
      for (auto& x : in.v) x = Uniform(gen, -300, 300);
    }
    const Block f = Apply(IdctFixed, in), f5 = Apply(IdctFixedSse2Order, in);
    const Block fl = Apply(IdctFloat, in), rf = Apply(IdctReference, in);
    bool use = false;
    if (!v5_seen && !(f == f5)) use = v5_seen = true;
    if (!float_seen && !(fl == rf)) use = float_seen = true;
    if (!fixed_seen && !(f == rf) && !(f == fl)) use = fixed_seen = true;
    if (use) picked.push_back(in);
  }
  EXPECT_TRUE(v5_seen && float_seen && fixed_seen);
  return picked;
}

TEST(IdctDispatch, EachSettingRunsItsTransform) {
  struct Case {
    int setting;
    IdctFn expected;
  };
  // Values outside 1..5 only come from an edited settings file; they get the
  // reference transform rather than no transform at all.
  const Case cases[] = {{1, IdctFixed},          {2, IdctFixed},     {3, IdctFloat},     {4, IdctReference},
                        {5, IdctFixedSse2Order}, {0, IdctReference}, {6, IdctReference}, {-1, IdctReference}};
  const std::vector<Block> blocks = DistinguishingBlocks();
  for (const Case& c : cases) {
    const IdctFn fn = IdctFor(c.setting);
    ASSERT_NE(fn, nullptr) << c.setting;
    for (const Block& b : blocks) EXPECT_EQ(Apply(fn, b), Apply(c.expected, b)) << "setting " << c.setting;
  }
}

TEST(IdctDispatch, FollowsTheFeatureOverride) {
  OverrideCpuFeaturesForTest(CpuFeatures{});  // nothing: the portable forms
  EXPECT_EQ(IdctFor(1), &IdctFixed);
  EXPECT_EQ(IdctFor(5), &IdctFixedSse2Order);
  EXPECT_EQ(IdctFor(3), &IdctFloat);
  EXPECT_EQ(IdctFor(4), &IdctReference);
  ClearCpuFeaturesOverrideForTest();
  IdctDsp want;
  InitIdctDsp(want, CpuFlagsOf(QueryCpuFeatures()));
  EXPECT_EQ(IdctFor(1), want.fixed);
  EXPECT_EQ(IdctFor(5), want.fixed_v5);
  EXPECT_EQ(IdctFor(3), want.flt);
  EXPECT_EQ(IdctFor(4), want.ref);
#if defined(__x86_64__)
  EXPECT_NE(want.fixed, &IdctFixed);  // SIMD on every x86-64
#endif
}

// The tables are filled once: a change of the mask hands out another
// level's table and never rewrites the one a decoder already holds.
TEST(IdctDispatch, TablesAreNeverRewritten) {
  const IdctDsp* held = &ActiveIdctDsp();
  const IdctDsp copy = *held;
  SetCpuMaskForTest(0);
  const IdctDsp* portable = &ActiveIdctDsp();
  ClearCpuFeaturesOverrideForTest();
  EXPECT_EQ(portable->fixed, &IdctFixed);
  EXPECT_EQ(std::memcmp(held, &copy, sizeof copy), 0);
  EXPECT_EQ(&ActiveIdctDsp(), held);
  if (CpuReaches(CpuFlags(), kCpuSse2)) EXPECT_NE(portable, held);
}

}  // namespace
}  // namespace kestrel
