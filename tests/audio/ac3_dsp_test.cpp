// Which forms of the AC-3 inverse transform each level installs. The forms
// against each other: tests/checkasm.

#include <gtest/gtest.h>

#include "audio/ac3_imdct.h"
#include "platform/cpu_features.h"

namespace kestrel::ac3 {
namespace {

TEST(Ac3ImdctDsp, DispatchHonoursTheCap) {
  ImdctDsp dsp;
  InitImdctDsp(dsp, 0);
  EXPECT_EQ(dsp.long_block, &ImdctLongC);
  EXPECT_EQ(dsp.short_blocks, &ImdctShortC);
  InitImdctDsp(dsp, kCpuSse2);
  EXPECT_EQ(dsp.long_block, &ImdctLongSse2);
  EXPECT_EQ(dsp.short_blocks, &ImdctShortSse2);
  InitImdctDsp(dsp, CpuFlags());
  if (CpuReaches(CpuFlags(), kCpuAvx2)) {
    EXPECT_EQ(dsp.long_block, &ImdctLongAvx2);
    EXPECT_EQ(dsp.short_blocks, &ImdctShortAvx2);
  } else {
    EXPECT_EQ(dsp.long_block, &ImdctLongSse2);
  }
}

}  // namespace
}  // namespace kestrel::ac3
