#pragma once

// Prefix tables of the MPEG-2 variable-length codes (13818-2 Annex B),
// indexed by the next bits of the stream. An entry with len 0 is a code that
// does not exist.

#include <cstdint>

namespace kestrel {

struct VlcEntry {
  int8_t value;
  uint8_t len;
};

// DCT coefficient entry: run 0..31 with its dequantisation factor, or one
// of the markers below. The tables are indexed by the code and the bit after
// it, so an entry of a code that has a sign bit carries that sign: with the
// weight W (matrix entry times quantiser scale) the coefficient is
// (mult * W + bias) >> 4 in the intra tables (mult = +-level, bias 15 when
// negative: -((level * W) >> 4)) and >> 5 in the non-intra one (mult =
// +-(2 level + 1), bias 31 when negative).
struct DctEntry {
  uint8_t run;
  uint8_t len;  // bits the entry takes: code and sign bit; EOB its code; escape 24 (with run and level)
  int8_t mult;
  uint8_t bias;
};
constexpr uint8_t kDctEob = 64;
constexpr uint8_t kDctEscape = 65;
constexpr uint8_t kDctInvalid = 66;
constexpr int kDctEscapeBits = 24;

// Codes whose first six bits are not all zero are at most 8 bits long and,
// with their sign, come from `short_codes` (next 9 bits); the rest from
// `long_codes` (next 17 bits, whose top six are zero, so the index is below
// 2048).
struct DctTable {
  DctEntry short_codes[512];
  DctEntry long_codes[2048];
};

// The entry for the next 32 bits of the stream.
inline const DctEntry& DctLookup(const DctTable& t, uint32_t next32) {
  return next32 >= 0x04000000u ? t.short_codes[next32 >> 23] : t.long_codes[next32 >> 15];
}

constexpr int8_t kMbaStuffing = 34;
constexpr int8_t kMbaEscape = 35;

struct VlcTables {
  VlcEntry address_increment[2048];   // B.1 on 11 bits: 1..33, stuffing, escape
  VlcEntry mb_type_p[64];             // B.3 on 6 bits: macroblock type flags
  VlcEntry mb_type_b[64];             // B.4 on 6 bits
  VlcEntry coded_block_pattern[512];  // B.9 on 9 bits
  VlcEntry motion_code[2048];         // B.10 with its sign bit, on 11 bits: -16..16
  VlcEntry dc_size_luma[1024];        // B.12 on 10 bits
  VlcEntry dc_size_chroma[1024];      // B.13 on 10 bits
  DctTable dct_zero;                  // B.14, entries for coefficients after the first, non-intra
  DctTable dct_zero_intra;            // B.14 for intra blocks
  DctTable dct_one;                   // B.15 (intra blocks only)
};

// Built on first use; thread-safe.
const VlcTables& GetVlcTables();

// One code of a table as written in Annex B ("0000 0101 1"), for tests.
struct VlcCode {
  const char* bits;
  int value;
};
struct DctCode {
  const char* bits;
  int run;  // or kDctEob / kDctEscape
  int level;
};
// The source lists the tables are built from.
struct VlcSourceList {
  const VlcCode* codes;
  int count;
};
struct DctSourceList {
  const DctCode* codes;
  int count;
};
VlcSourceList AddressIncrementCodes();
VlcSourceList CodedBlockPatternCodes();
VlcSourceList MotionCodeMagnitudes();  // without the sign bit
VlcSourceList DcSizeLumaCodes();
VlcSourceList DcSizeChromaCodes();
DctSourceList DctZeroCodes();    // B.14 for coefficients after the first
DctSourceList DctOneCodes();     // B.15, its own codes
DctSourceList DctSharedCodes();  // the long codes B.14 and B.15 share

}  // namespace kestrel
