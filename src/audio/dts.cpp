/*
 * Unpacks the bit fields of a DTS core frame header into sizes, rates and a channel code, which a
 * second function turns into a layout name.
 */
#include "audio/dts.h"

namespace kestrel {

bool ParseDtsHeader(const uint8_t* h, DtsHeader* out) {
  if (h[0] != 0x7F || h[1] != 0xFE || h[2] != 0x80 || h[3] != 0x01) return false;
  // After the sync word: FTYPE 1, SHORT 5, CPF 1, NBLKS 7, FSIZE 14, AMODE 6,
  // SFREQ 4, RATE 5 bits.
  uint64_t bits = 0;
  for (int i = 4; i < kDtsHeaderBytes; ++i) bits = bits << 8 | h[i];
  // `at` counts from the first bit after the sync word, highest bit first, within the 48 bits
  // gathered above: field(34, 4) shifts right by 10 and masks with 15.
  auto field = [&bits](int at, int width) {
    return static_cast<int>((bits >> (48 - at - width)) & ((1u << width) - 1));
  };
  const int nblks = field(7, 7), fsize = field(14, 14), amode = field(28, 6), sfreq = field(34, 4), rate = field(38, 5);
  static const uint32_t kRates[16] = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                      44100, 0,    0,     12000, 24000, 48000, 0,     0};
  static const int kKbps[32] = {32,   56,   64,   96,   112,  128,  192,  224,  256,  320,  384,
                                448,  512,  576,  640,  768,  896,  1024, 1152, 1280, 1344, 1408,
                                1411, 1472, 1536, 1920, 2048, 3072, 3840, 0,    0,    0};
  // A frame holds at least 6 blocks of 32 samples and 96 bytes.
  if (nblks < 5 || fsize < 95 || kRates[sfreq] == 0) return false;
  // Written only once every check has passed, so a rejected header leaves *out untouched. FSIZE
  // and NBLKS are stored less one: 2011 means 2012 bytes, 15 means 16 blocks or 512 samples.
  out->bytes = static_cast<uint32_t>(fsize) + 1;
  out->samples = static_cast<uint32_t>(nblks + 1) * 32;
  out->sample_rate = kRates[sfreq];
  out->amode = amode;
  out->kbps = kKbps[rate];
  return true;
}

const char* DtsChannelLayout(int amode) {
  static const char* const kLayouts[10] = {"1_0", "1+1", "2_0", "2_0", "2_0", "3_0", "2_1", "3_1", "2_2", "3_2"};
  return amode >= 0 && amode < 10 ? kLayouts[amode] : "x";
}

}  // namespace kestrel
