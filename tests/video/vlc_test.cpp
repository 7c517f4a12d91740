#include "video/vlc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace {

// Sum of 2^-length over the codes, in units of 2^-16. Annex B's tables are
// prefix codes that leave only the forbidden patterns unused, so the sum is
// 1 less those patterns' share: a mistyped code shows up here.
template <typename Code>
int64_t KraftUnits(const Code* codes, int count) {
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += int64_t{1} << (16 - std::string(codes[i].bits).size());
  return sum;
}

uint32_t CodeBits(const char* bits, int* len) {
  uint32_t c = 0;
  *len = 0;
  for (const char* s = bits; *s; ++s, ++*len) c = c << 1 | (*s == '1');
  return c;
}

TEST(VlcTables, UnusedShareIsExactlyTheForbiddenPatterns) {
  constexpr int64_t kOne = 1 << 16;
  struct Case {
    const char* name;
    int64_t units;
    int64_t unused;  // what 13818-2 leaves out, in 2^-16
  };
  const VlcSourceList mba = AddressIncrementCodes(), cbp = CodedBlockPatternCodes(), mc = MotionCodeMagnitudes(),
                      dcl = DcSizeLumaCodes(), dcc = DcSizeChromaCodes();
  const DctSourceList zero = DctZeroCodes(), one = DctOneCodes(), shared = DctSharedCodes();
  const int64_t shared_units = KraftUnits(shared.codes, shared.count);
  const Case cases[] = {
      // 0000 0000 xxx, 0000 0010 xxx, and 0000 0001 001..110
      {"macroblock_address_increment", KraftUnits(mba.codes, mba.count), 2 * (kOne >> 8) + 6 * (kOne >> 11)},
      {"coded_block_pattern", KraftUnits(cbp.codes, cbp.count), kOne >> 9},  // 0000 0000 0
      // 0000 000x xxx and 0000 0010 xx (each magnitude code stands for both signs)
      {"motion_code", KraftUnits(mc.codes, mc.count), (kOne >> 7) + (kOne >> 8)},
      {"dct_dc_size_luminance", KraftUnits(dcl.codes, dcl.count), 0},
      {"dct_dc_size_chrominance", KraftUnits(dcc.codes, dcc.count), 0},
      // twelve leading zeros
      {"B.14", KraftUnits(zero.codes, zero.count) + shared_units, kOne >> 12},
      // and the B.14 codes B.15 moved: six 12-bit and four 13-bit ones
      {"B.15", KraftUnits(one.codes, one.count) + shared_units, (kOne >> 12) + 6 * (kOne >> 12) + 4 * (kOne >> 13)},
  };
  for (const Case& c : cases) EXPECT_EQ(kOne - c.unused, c.units) << c.name;
}

TEST(VlcTables, ValueSets) {
  const VlcSourceList cbp = CodedBlockPatternCodes();
  std::set<int> patterns;
  for (int i = 0; i < cbp.count; ++i) patterns.insert(cbp.codes[i].value);
  EXPECT_EQ(64u, patterns.size());
  EXPECT_EQ(0, *patterns.begin());
  EXPECT_EQ(63, *patterns.rbegin());

  for (const DctSourceList& list : {DctZeroCodes(), DctOneCodes()}) {
    std::set<std::pair<int, int>> pairs;
    int codes = 0;
    for (const DctSourceList& part : {list, DctSharedCodes()})
      for (int i = 0; i < part.count; ++i)
        if (part.codes[i].run < kDctEob) {
          pairs.insert({part.codes[i].run, part.codes[i].level});
          ++codes;
        }
    // 111 (run, level) pairs, each once: 40 levels of run 0, 18 of run 1, ...
    EXPECT_EQ(111u, pairs.size());
    EXPECT_EQ(111, codes);
  }
}

// Every code of every list decodes from its lookup table to itself, with
// whatever bits follow it.
TEST(VlcTables, LookupsReturnEachCode) {
  const VlcTables& t = GetVlcTables();
  struct Plain {
    VlcSourceList list;
    const VlcEntry* table;
    int bits;
  };
  const Plain plain[] = {
      {AddressIncrementCodes(), t.address_increment, 11},
      {CodedBlockPatternCodes(), t.coded_block_pattern, 9},
      {DcSizeLumaCodes(), t.dc_size_luma, 10},
      {DcSizeChromaCodes(), t.dc_size_chroma, 10},
  };
  for (const Plain& p : plain) {
    for (int i = 0; i < p.list.count; ++i) {
      int len;
      const uint32_t code = CodeBits(p.list.codes[i].bits, &len);
      for (uint32_t tail = 0; tail < (1u << (p.bits - len)); tail += 1 + tail / 3) {
        const VlcEntry e = p.table[code << (p.bits - len) | tail];
        EXPECT_EQ(p.list.codes[i].value, e.value) << p.list.codes[i].bits;
        EXPECT_EQ(len, e.len) << p.list.codes[i].bits;
      }
    }
  }
  const VlcSourceList mc = MotionCodeMagnitudes();
  for (int i = 1; i < mc.count; ++i) {
    int len;
    const uint32_t code = CodeBits(mc.codes[i].bits, &len);
    for (int sign = 0; sign < 2; ++sign) {
      const VlcEntry e = t.motion_code[((code << 1) | sign) << (10 - len)];
      EXPECT_EQ(sign ? -mc.codes[i].value : mc.codes[i].value, e.value) << mc.codes[i].bits;
      EXPECT_EQ(len + 1, e.len);
    }
  }
  struct DctCase {
    DctSourceList list;
    const DctTable* table;
    bool intra;
  };
  for (auto [list, table, intra] :
       {DctCase{DctZeroCodes(), &t.dct_zero, false}, DctCase{DctZeroCodes(), &t.dct_zero_intra, true},
        DctCase{DctOneCodes(), &t.dct_one, true}, DctCase{DctSharedCodes(), &t.dct_zero, false},
        DctCase{DctSharedCodes(), &t.dct_zero_intra, true}, DctCase{DctSharedCodes(), &t.dct_one, true}}) {
    for (int i = 0; i < list.count; ++i) {
      int len;
      const uint32_t code = CodeBits(list.codes[i].bits, &len);
      for (uint32_t sign = 0; sign < 2; ++sign) {
        // The decoder's lookup on a 32-bit peek.
        const uint32_t w = (code << (32 - len)) | (sign << (31 - len)) | 0x1234u;
        const DctEntry e = DctLookup(*table, w);
        const int run = list.codes[i].run;
        EXPECT_EQ(run, e.run) << list.codes[i].bits;
        if (run < kDctEob) {
          // The dequantisation the entry gives, against the formula with
          // the sign applied last, over the whole range of weights.
          const int level = list.codes[i].level;
          for (int weight = 1; weight <= 255 * 112; weight += 7) {
            const int magnitude = intra ? (level * weight) >> 4 : ((2 * level + 1) * weight) >> 5;
            EXPECT_EQ(sign ? -magnitude : magnitude, (e.mult * weight + e.bias) >> (intra ? 4 : 5))
                << list.codes[i].bits << " weight " << weight;
          }
          EXPECT_EQ(len + 1, e.len) << list.codes[i].bits;  // the sign bit is taken too
        } else {
          EXPECT_EQ(run == kDctEscape ? 24 : len, e.len) << list.codes[i].bits;
        }
      }
    }
  }
  // Twelve leading zeros are no code.
  for (const DctTable* table : {&t.dct_zero, &t.dct_zero_intra, &t.dct_one})
    EXPECT_EQ(kDctInvalid, DctLookup(*table, 0x000FFFFFu).run);
}

}  // namespace
}  // namespace kestrel
