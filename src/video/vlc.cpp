/*
 * Turns the MPEG-2 variable-length codes, written below as strings of 0s and 1s, into tables a
 * decoder can index directly with the next bits of the stream. Each string is parsed into a number
 * and a length, and its entry is then copied to every index that begins with those bits, so a
 * single lookup yields both the value and the bits to consume. The tables are built together on
 * the first request and kept for the rest of the run. A length of 0 marks an index no code has
 * claimed, which is how overlapping codes are caught during the build. The raw lists can also be
 * fetched on their own.
 */
#include "video/vlc.h"

#include <cstdio>
#include <cstdlib>
// clang-format off: tables laid out by hand

namespace kestrel {

namespace {

// B.1 macroblock_address_increment.
const VlcCode kAddressIncrement[] = {
    {"1", 1},
    {"011", 2},
    {"010", 3},
    {"0011", 4},
    {"0010", 5},
    {"00011", 6},
    {"00010", 7},
    {"0000111", 8},
    {"0000110", 9},
    {"00001011", 10},
    {"00001010", 11},
    {"00001001", 12},
    {"00001000", 13},
    {"00000111", 14},
    {"00000110", 15},
    {"0000010111", 16},
    {"0000010110", 17},
    {"0000010101", 18},
    {"0000010100", 19},
    {"0000010011", 20},
    {"0000010010", 21},
    {"00000100011", 22},
    {"00000100010", 23},
    {"00000100001", 24},
    {"00000100000", 25},
    {"00000011111", 26},
    {"00000011110", 27},
    {"00000011101", 28},
    {"00000011100", 29},
    {"00000011011", 30},
    {"00000011010", 31},
    {"00000011001", 32},
    {"00000011000", 33},
    {"00000001111", kMbaStuffing},
    {"00000001000", kMbaEscape},
};

// B.3 and B.4 macroblock_type, as flags: intra 1, pattern 2, backward 4,
// forward 8, quant 16.
const VlcCode kMbTypeP[] = {
    {"1", 10}, {"01", 2}, {"001", 8}, {"00011", 1}, {"00010", 26}, {"00001", 18}, {"000001", 17},
};
// The values are sums of the flags above: 12 is forward plus backward (8 + 4), and 30 adds pattern
// and quant to that (16 + 8 + 4 + 2). A new code may have at most 6 bits, the index width Build
// passes for this list.
const VlcCode kMbTypeB[] = {
    {"10", 12},   {"11", 14},    {"010", 4},     {"011", 6},     {"0010", 8},    {"0011", 10},
    {"00011", 1}, {"00010", 30}, {"000011", 26}, {"000010", 22}, {"000001", 17},
};

// B.9 coded_block_pattern (4:2:0 part).
const VlcCode kCodedBlockPattern[] = {
    {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},      {"1010", 32},      {"10011", 12},
    {"10010", 48},     {"10001", 20},     {"10000", 40},     {"01111", 28},     {"01110", 44},     {"01101", 52},
    {"01100", 56},     {"01011", 1},      {"01010", 61},     {"01001", 2},      {"01000", 62},     {"001111", 24},
    {"001110", 36},    {"001101", 3},     {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},
    {"0010100", 33},   {"0010011", 6},    {"0010010", 10},   {"0010001", 18},   {"0010000", 34},   {"00011111", 7},
    {"00011110", 11},  {"00011101", 19},  {"00011100", 35},  {"00011011", 13},  {"00011010", 49},  {"00011001", 21},
    {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},  {"00010100", 42},  {"00010011", 15},
    {"00010010", 51},  {"00010001", 23},  {"00010000", 43},  {"00001111", 25},  {"00001110", 37},  {"00001101", 26},
    {"00001100", 38},  {"00001011", 29},  {"00001010", 45},  {"00001001", 53},  {"00001000", 57},  {"00000111", 30},
    {"00000110", 46},  {"00000101", 54},  {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0},
};

// B.10 motion_code magnitudes; a sign bit follows every code but 0.
const VlcCode kMotionCode[] = {
    {"1", 0},           {"01", 1},          {"001", 2},         {"0001", 3},        {"000011", 4},
    {"0000101", 5},     {"0000100", 6},     {"0000011", 7},     {"000001011", 8},   {"000001010", 9},
    {"000001001", 10},  {"0000010001", 11}, {"0000010000", 12}, {"0000001111", 13}, {"0000001110", 14},
    {"0000001101", 15}, {"0000001100", 16},
};

// B.12 and B.13 dct_dc_size.
const VlcCode kDcSizeLuma[] = {
    {"100", 0},   {"00", 1},     {"01", 2},      {"101", 3},      {"110", 4},        {"1110", 5},
    {"11110", 6}, {"111110", 7}, {"1111110", 8}, {"11111110", 9}, {"111111110", 10}, {"111111111", 11},
};
// These codes leave no gap: they claim all 1024 indexes of the 10-bit table, so every bit pattern
// decodes to some size. The luma codes stop at 9 bits but are also spread over 10, so each of them
// takes at least two indexes.
const VlcCode kDcSizeChroma[] = {
    {"00", 0},     {"01", 1},      {"10", 2},       {"110", 3},       {"1110", 4},        {"11110", 5},
    {"111110", 6}, {"1111110", 7}, {"11111110", 8}, {"111111110", 9}, {"1111111110", 10}, {"1111111111", 11},
};

// B.14 (table zero), codes for coefficients after the first.
const DctCode kDctZero[] = {
    {"10", kDctEob, 0},
    {"11", 0, 1},
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"00101", 0, 3},
    {"00111", 3, 1},
    {"00110", 4, 1},
    {"000110", 1, 2},
    {"000111", 5, 1},
    {"000101", 6, 1},
    {"000100", 7, 1},
    {"0000110", 0, 4},
    {"0000100", 2, 2},
    {"0000111", 8, 1},
    {"0000101", 9, 1},
    {"000001", kDctEscape, 0},
    {"00100110", 0, 5},
    {"00100001", 0, 6},
    {"00100101", 1, 3},
    {"00100100", 3, 2},
    {"00100111", 10, 1},
    {"00100011", 11, 1},
    {"00100010", 12, 1},
    {"00100000", 13, 1},
    {"0000001010", 0, 7},
    {"0000001100", 1, 4},
    {"0000001011", 2, 3},
    {"0000001111", 4, 2},
    {"0000001001", 5, 2},
    {"0000001110", 14, 1},
    {"0000001101", 15, 1},
    {"0000001000", 16, 1},
    {"000000011101", 0, 8},
    {"000000011000", 0, 9},
    {"000000010011", 0, 10},
    {"000000010000", 0, 11},
    {"000000011011", 1, 5},
    {"000000010100", 2, 4},
    {"0000000011010", 0, 12},
    {"0000000011001", 0, 13},
    {"0000000011000", 0, 14},
    {"0000000010111", 0, 15},
};

// B.15 (table one): its own short codes.
const DctCode kDctOne[] = {
    {"0110", kDctEob, 0},      {"10", 0, 1},        {"010", 1, 1},        {"110", 0, 2},
    {"00101", 2, 1},           {"0111", 0, 3},      {"00111", 3, 1},      {"000110", 4, 1},
    {"00110", 1, 2},           {"000111", 5, 1},    {"0000110", 6, 1},    {"0000100", 7, 1},
    {"11100", 0, 4},           {"0000111", 2, 2},   {"0000101", 8, 1},    {"1111000", 9, 1},
    {"000001", kDctEscape, 0}, {"11101", 0, 5},     {"000101", 0, 6},     {"1111001", 1, 3},
    {"00100110", 3, 2},        {"1111010", 10, 1},  {"00100001", 11, 1},  {"00100101", 12, 1},
    {"00100100", 13, 1},       {"000100", 0, 7},    {"00100111", 1, 4},   {"11111100", 2, 3},
    {"11111101", 4, 2},        {"000000100", 5, 2}, {"000000101", 14, 1}, {"000000111", 15, 1},
    {"0000001101", 16, 1},     {"1111011", 0, 8},   {"1111100", 0, 9},    {"00100011", 0, 10},
    {"00100010", 0, 11},       {"00100000", 1, 5},  {"0000001100", 2, 4}, {"11111010", 0, 12},
    {"11111011", 0, 13},       {"11111110", 0, 14}, {"11111111", 0, 15},
};

// The long codes both tables share.
const DctCode kDctShared[] = {
    {"000000011100", 3, 3},      {"000000010010", 4, 3},      {"000000011110", 6, 2},      {"000000010101", 7, 2},
    {"000000010001", 8, 2},      {"000000011111", 17, 1},     {"000000011010", 18, 1},     {"000000011001", 19, 1},
    {"000000010111", 20, 1},     {"000000010110", 21, 1},     {"0000000010110", 1, 6},     {"0000000010101", 1, 7},
    {"0000000010100", 2, 5},     {"0000000010011", 3, 4},     {"0000000010010", 5, 3},     {"0000000010001", 9, 2},
    {"0000000010000", 10, 2},    {"0000000011111", 22, 1},    {"0000000011110", 23, 1},    {"0000000011101", 24, 1},
    {"0000000011100", 25, 1},    {"0000000011011", 26, 1},    {"00000000011111", 0, 16},   {"00000000011110", 0, 17},
    {"00000000011101", 0, 18},   {"00000000011100", 0, 19},   {"00000000011011", 0, 20},   {"00000000011010", 0, 21},
    {"00000000011001", 0, 22},   {"00000000011000", 0, 23},   {"00000000010111", 0, 24},   {"00000000010110", 0, 25},
    {"00000000010101", 0, 26},   {"00000000010100", 0, 27},   {"00000000010011", 0, 28},   {"00000000010010", 0, 29},
    {"00000000010001", 0, 30},   {"00000000010000", 0, 31},   {"000000000011000", 0, 32},  {"000000000010111", 0, 33},
    {"000000000010110", 0, 34},  {"000000000010101", 0, 35},  {"000000000010100", 0, 36},  {"000000000010011", 0, 37},
    {"000000000010010", 0, 38},  {"000000000010001", 0, 39},  {"000000000010000", 0, 40},  {"000000000011111", 1, 8},
    {"000000000011110", 1, 9},   {"000000000011101", 1, 10},  {"000000000011100", 1, 11},  {"000000000011011", 1, 12},
    {"000000000011010", 1, 13},  {"000000000011001", 1, 14},  {"0000000000010011", 1, 15}, {"0000000000010010", 1, 16},
    {"0000000000010001", 1, 17}, {"0000000000010000", 1, 18}, {"0000000000010100", 6, 3},  {"0000000000011010", 11, 2},
    {"0000000000011001", 12, 2}, {"0000000000011000", 13, 2}, {"0000000000010111", 14, 2}, {"0000000000010110", 15, 2},
    {"0000000000010101", 16, 2}, {"0000000000011111", 27, 1}, {"0000000000011110", 28, 1}, {"0000000000011101", 29, 1},
    {"0000000000011100", 30, 1}, {"0000000000011011", 31, 1},
};

// Reached only through a mistake in the lists above, never through stream data. It ends the
// process, so Fill needs no error path and no half-built table is handed out.
[[noreturn]] void TableFault(const char* bits) {
  std::fprintf(stderr, "kestrel: VLC table fault at code %s\n", bits);
  std::abort();
}

// The length is returned beside the number because leading zeros count: "011" and "0011" both give
// 3, and only the lengths 3 and 4 tell them apart. Any character other than '1' is taken as a 0
// bit.
int ParseCode(const char* bits, uint32_t* code) {
  int n = 0;
  uint32_t c = 0;
  for (const char* s = bits; *s; ++s, ++n) c = (c << 1) | static_cast<uint32_t>(*s == '1');
  *code = c;
  return n;
}

// Fills every index of an n-bit table whose top bits are the code.
template <typename Entry, typename Make>
void Fill(Entry* table, int index_bits, const char* bits, uint32_t code, int len, Make make) {
  // A longer code could not be told apart by this index, and the shifts below would get a negative
  // count.
  if (len > index_bits) TableFault(bits);
  // The code is moved to the top of the index and the bits below it run through all their values.
  // For "011" in an 11-bit table, first is 3 << 8 = 768 and count is 256, so indexes 768 to 1023
  // all hold that entry.
  const uint32_t first = code << (index_bits - len), count = 1u << (index_bits - len);
  for (uint32_t i = 0; i < count; ++i) {
    // This works only if the table starts zeroed and every entry made has a nonzero length. The
    // code reported is the second one to claim the index, not the one already there.
    if (table[first + i].len != 0) TableFault(bits);  // not prefix-free
    table[first + i] = make();
  }
}

// Values are narrowed to int8_t, so a list value must not exceed 127. Indexes no code covers keep
// length 0, as no later pass marks them the way MarkInvalid does for the coefficient tables.
void FillVlc(VlcEntry* table, int index_bits, const VlcCode* codes, int count) {
  for (int k = 0; k < count; ++k) {
    uint32_t code;
    int len = ParseCode(codes[k].bits, &code);
    Fill(table, index_bits, codes[k].bits, code, len, [&] {
      return VlcEntry{static_cast<int8_t>(codes[k].value), static_cast<uint8_t>(len)};
    });
  }
}

// Adds one list to a coefficient table and may be called again on the same table with another
// list, as long as the two share no prefix. The intra flag changes only the stored levels and
// biases, not which indexes are filled.
void FillDct(DctTable& t, const DctCode* codes, int count, bool intra) {
  for (int k = 0; k < count; ++k) {
    uint32_t code;
    const int len = ParseCode(codes[k].bits, &code);
    // Top six bits zero: indexed by the next 17 bits, else by the next 9.
    const bool long_code = len >= 6 && (code >> (len - 6)) == 0;
    // "0000110" has a 1 among its first six bits (6 >> 1 = 3) and goes to the short table, while
    // "0000001010" gives 10 >> 4 = 0 and goes to the long one. The index still includes those six
    // zeros, so long codes only fill indexes below 2048.
    DctEntry* table = long_code ? t.long_codes : t.short_codes;
    // Both widths leave room for the sign bit: the longest long code has 16 bits and the longest
    // short one 8.
    const int index_bits = long_code ? 17 : 9;
    const int run = codes[k].run;
    if (run == kDctEob || run == kDctEscape) {
      // The escape entry reports kDctEscapeBits as its length instead of that of its own code. The
      // indexes it fills still follow from len, the bits that identify it.
      const uint8_t taken = static_cast<uint8_t>(run == kDctEscape ? kDctEscapeBits : len);
      Fill(table, index_bits, codes[k].bits, code, len, [&] {
        return DctEntry{static_cast<uint8_t>(run), taken, 0, 0};
      });
      // End of block and escape have no sign bit after the code, so the signed entries below must
      // not be made for them.
      continue;
    }
    // Non-intra levels are stored as 2 * level + 1, so level 3 becomes 7. The largest level in the
    // lists, 40, becomes 81 and still fits int8_t; one above 63 would not.
    const int magnitude = intra ? codes[k].level : 2 * codes[k].level + 1;
    // These are 16 - 1 and 32 - 1, what a negative number needs added for an arithmetic right
    // shift by 4 or 5 to round toward zero: -20 >> 4 is -2, but (-20 + 15) >> 4 is -1. Positive
    // entries store 0.
    const int bias = intra ? 15 : 31;
    // With the sign bit made part of the code, one lookup gives the signed level. "11" (run 0,
    // level 1) becomes "110" and "111", stored as 1 and -1 for intra or 3 and -3 for non-intra,
    // each with length 3.
    for (uint32_t sign = 0; sign < 2; ++sign) {
      Fill(table, index_bits, codes[k].bits, (code << 1) | sign, len + 1, [&] {
        return DctEntry{static_cast<uint8_t>(run), static_cast<uint8_t>(len + 1),
                        static_cast<int8_t>(sign ? -magnitude : magnitude), static_cast<uint8_t>(sign ? bias : 0)};
      });
    }
  }
}

// Without this an unclaimed index would look like run 0 with level 0. The length stays 0 in the
// marked entries.
void MarkInvalid(DctTable& t) {
  // Indexes 0 to 7 of the short table always end up here, because codes that start with six zeros
  // were put in the long table.
  for (DctEntry& e : t.short_codes)
    if (e.len == 0) e = DctEntry{kDctInvalid, 0, 0, 0};
  for (DctEntry& e : t.long_codes)
    if (e.len == 0) e = DctEntry{kDctInvalid, 0, 0, 0};
}

// Takes the length from the array type, so adding a code to a list needs no change in Build. A
// plain pointer would not compile here.
template <size_t N>
constexpr int Count(const VlcCode (&)[N]) {
  return static_cast<int>(N);
}
template <size_t N>
constexpr int Count(const DctCode (&)[N]) {
  return static_cast<int>(N);
}

// The braces zero the tables before the first Fill, which relies on length 0 meaning free. Nothing
// here deletes the object.
VlcTables* Build() {
  auto* t = new VlcTables{};
  // The second argument is the index width and must be at least the longest code in the list, here
  // 11 bits.
  FillVlc(t->address_increment, 11, kAddressIncrement, Count(kAddressIncrement));
  FillVlc(t->mb_type_p, 6, kMbTypeP, Count(kMbTypeP));
  FillVlc(t->mb_type_b, 6, kMbTypeB, Count(kMbTypeB));
  FillVlc(t->coded_block_pattern, 9, kCodedBlockPattern, Count(kCodedBlockPattern));
  FillVlc(t->dc_size_luma, 10, kDcSizeLuma, Count(kDcSizeLuma));
  FillVlc(t->dc_size_chroma, 10, kDcSizeChroma, Count(kDcSizeChroma));
  // Motion codes with their sign bit (1 = negative), on 11 bits.
  for (const VlcCode& c : kMotionCode) {
    uint32_t code;
    int len = ParseCode(c.bits, &code);
    // Zero has no sign bit: the single bit "1" claims the upper half of the table, indexes 1024 to
    // 2047, with length 1.
    if (c.value == 0) {
      Fill(t->motion_code, 11, c.bits, code, len, [] { return VlcEntry{0, 1}; });
      continue;
    }
    for (int sign = 0; sign < 2; ++sign) {
      int8_t v = static_cast<int8_t>(sign ? -c.value : c.value);
      // "01" with its sign becomes "010" for 1 and "011" for -1, each of length 3. The longest
      // magnitudes have 10 bits, so with the sign they just fit the 11-bit index.
      Fill(t->motion_code, 11, c.bits, (code << 1) | static_cast<uint32_t>(sign), len + 1, [&] {
        return VlcEntry{v, static_cast<uint8_t>(len + 1)};
      });
    }
  }
  // Each coefficient table takes its own list and then the shared one; leaving out either would
  // make valid codes read as invalid. Table zero is built with both scalings, table one only with
  // the intra one.
  FillDct(t->dct_zero, kDctZero, Count(kDctZero), false);
  FillDct(t->dct_zero, kDctShared, Count(kDctShared), false);
  FillDct(t->dct_zero_intra, kDctZero, Count(kDctZero), true);
  FillDct(t->dct_zero_intra, kDctShared, Count(kDctShared), true);
  FillDct(t->dct_one, kDctOne, Count(kDctOne), true);
  FillDct(t->dct_one, kDctShared, Count(kDctShared), true);
  // Comes after both lists are in, so that only indexes neither of them claimed are marked.
  MarkInvalid(t->dct_zero);
  MarkInvalid(t->dct_zero_intra);
  MarkInvalid(t->dct_one);
  return t;
}

}  // namespace

// C++ initialises a function-local static once even if several threads make the first call
// together, so callers need no lock. The reference stays valid until the process ends.
const VlcTables& GetVlcTables() {
  static const VlcTables* tables = Build();
  return *tables;
}

VlcSourceList AddressIncrementCodes() { return {kAddressIncrement, Count(kAddressIncrement)}; }
VlcSourceList CodedBlockPatternCodes() { return {kCodedBlockPattern, Count(kCodedBlockPattern)}; }
// Magnitudes only, as listed: a user of this list has to add the sign bit after every code but 0,
// as Build does.
VlcSourceList MotionCodeMagnitudes() { return {kMotionCode, Count(kMotionCode)}; }
VlcSourceList DcSizeLumaCodes() { return {kDcSizeLuma, Count(kDcSizeLuma)}; }
VlcSourceList DcSizeChromaCodes() { return {kDcSizeChroma, Count(kDcSizeChroma)}; }
// This is not the whole of table zero: the codes from DctSharedCodes belong to it too, and
// likewise to table one. None of the three lists includes the sign bit that follows a run and
// level code.
DctSourceList DctZeroCodes() { return {kDctZero, Count(kDctZero)}; }
DctSourceList DctOneCodes() { return {kDctOne, Count(kDctOne)}; }
DctSourceList DctSharedCodes() { return {kDctShared, Count(kDctShared)}; }

}  // namespace kestrel
// clang-format on
