/*
 * Works out how finely the mantissas of one channel are coded, in passes that each read what the
 * one before left: exponents become power levels, these are summed over bands, spread into an
 * excitation curve, raised to the hearing threshold, shifted by the delta segments and finally
 * compared with the levels again to look up each bin's bap. The passes therefore cannot be
 * reordered. Nothing is kept between calls, so the result depends on the arguments and the
 * constant tables alone.
 */
#include "audio/ac3_bitalloc.h"

#include <algorithm>

#include "audio/ac3_tables.h"

namespace kestrel::ac3 {

namespace {

// Adds two powers given as logarithms: the larger one plus a correction looked up by half their
// distance. For 3000 and 2900 the distance is 100, so entry 50 is added to 3000. Distances from
// 510 up share the last entry.
inline int LogAdd(int a, int b) {
  const int c = a - b;
  const int address = std::min((c < 0 ? -c : c) >> 1, 255);
  return (c >= 0 ? a : b) + kLogAdd[address];
}

// Next low-frequency compensation, from the previous value a and the levels of this band and the
// one above. A rise of exactly 256 sets it to 384 (320 from bin 7), a fall takes 64 off, anything
// else keeps it. From bin 20 it fades by 128 whatever the levels are.
inline int LowComp(int a, int b0, int b1, int bin) {
  if (bin < 7) {
    if (b0 + 256 == b1) return 384;
    if (b0 > b1) return std::max(0, a - 64);
    return a;
  }
  if (bin < 20) {
    if (b0 + 256 == b1) return 320;
    if (b0 > b1) return std::max(0, a - 64);
    return a;
  }
  return std::max(0, a - 128);
}

}  // namespace

void ComputeBap(const uint8_t* exps, const BitAllocParams& p, uint8_t* bap) {
  const int start = std::max(p.start, 0);
  const int end = std::min(p.end, kMaxBin);
  if (end <= start) return;

  int16_t psd[256];
  // An exponent step is 128 units: exponent 0 gives 3072 and exponent 24 gives 0.
  for (int bin = start; bin < end; ++bin) psd[bin] = static_cast<int16_t>(3072 - (exps[bin] << 7));

  // Integrate the power spectral density over the bands.
  int bndpsd[kBands + 1] = {};
  const int bndstrt = kBinToBand[start];
  const int bndend = kBinToBand[end - 1] + 1;
  {
    int j = start;
    for (int k = bndstrt; k < bndend; ++k) {
      // The channel may end inside a band, so the last band sums just the bins that are coded.
      const int lastbin = std::min<int>(kBandStart[k + 1], end);
      int v = psd[j++];
      for (; j < lastbin; ++j) v = LogAdd(v, psd[j]);
      bndpsd[k] = v;
    }
  }

  // Excitation with the fast and slow leaks, and the low-frequency
  // compensation for channels that start at bin 0.
  int excite[kBands] = {};
  int fastleak = p.fastleak, slowleak = p.slowleak;
  const int fgain = p.fgain, sgain = p.sgain, fdecay = p.fdecay, sdecay = p.sdecay;
  int begin;
  if (bndstrt == 0) {
    // Only the LFE channel ends at band 7. It has no band above band 6, so the steps that compare
    // with the next band leave band 6 out.
    const bool lfe = bndend == 7;
    int lowcomp = 0;
    lowcomp = LowComp(lowcomp, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - fgain - lowcomp;
    lowcomp = LowComp(lowcomp, bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - fgain - lowcomp;
    begin = 7;
    // While the levels fall, both leaks restart from the band itself. The first band whose
    // successor is not lower ends this, and the decaying leaks take over from there.
    for (int bin = 2; bin < 7; ++bin) {
      if (!lfe || bin != 6) lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = bndpsd[bin] - fgain;
      slowleak = bndpsd[bin] - sgain;
      excite[bin] = fastleak - lowcomp;
      if ((!lfe || bin != 6) && bndpsd[bin] <= bndpsd[bin + 1]) {
        begin = bin + 1;
        break;
      }
    }
    const int stop = std::min(bndend, 22);
    for (int bin = begin; bin < stop; ++bin) {
      if (!lfe || bin != 6) lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
      fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
      slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
      excite[bin] = std::max(fastleak - lowcomp, slowleak);
    }
    // Low-frequency compensation ends at band 22; the loop below goes on with the leaks as they
    // stand.
    begin = 22;
  } else {
    begin = bndstrt;
  }
  for (int bin = begin; bin < bndend; ++bin) {
    fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
    slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
    excite[bin] = std::max(fastleak, slowleak);
  }

  // Masking curve against the hearing threshold.
  int mask[kBands];
  const uint16_t* hth = kHearingThreshold[p.fscod];
  for (int bin = bndstrt; bin < bndend; ++bin) {
    int e = excite[bin];
    // Quiet bands get a quarter of their distance to the knee on top: knee 1000 and level 600 add
    // 100.
    if (bndpsd[bin] < p.dbknee) e += (p.dbknee - bndpsd[bin]) >> 2;
    mask[bin] = std::max<int>(e, hth[bin]);
  }

  // Delta bit allocation; segments running past the last band are cut there.
  if (p.delta) {
    int band = 0;
    for (int seg = 0; seg < p.nseg; ++seg) {
      band += p.offst[seg];
      // The code has no zero step: 0..3 mean -512..-128 and 4..7 mean 128..512, so 5 raises the
      // mask by 256.
      const int delta = p.ba[seg] >= 4 ? (p.ba[seg] - 3) * 128 : (p.ba[seg] - 4) * 128;
      for (int k = 0; k < p.len[seg]; ++k, ++band)
        if (band >= bndstrt && band < bndend) mask[band] += delta;
    }
  }

  // Bit allocation pointers.
  {
    int i = start;
    for (int j = bndstrt; j < bndend; ++j) {
      const int lastbin = std::min<int>(kBandStart[j + 1], end);
      int m = mask[j] - p.snroffset - p.floor;
      if (m < 0) m = 0;
      // Rounds the mask down to a multiple of 32, measured from the floor. With mask 1500, offset
      // 0 and floor 100, 1400 becomes 1376 and m ends as 1476; a bin at level 2304 then uses entry
      // (2304 - 1476) >> 5 = 25.
      m &= 0x1fe0;
      m += p.floor;
      for (; i < lastbin; ++i) {
        int address = (psd[i] - m) >> 5;
        address = std::min(63, std::max(0, address));
        bap[i] = kBapTab[address];
      }
    }
  }
}

}  // namespace kestrel::ac3
