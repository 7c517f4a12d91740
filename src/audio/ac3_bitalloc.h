#pragma once

// AC-3 parametric bit allocation (A/52 section 7.2): exponents and the
// allocation parameters of one channel give its bap values.

#include <cstdint>

namespace kestrel::ac3 {

// Everything the allocation of one channel depends on besides its
// exponents. Two equal records with the same exponents give the same bap
// values, which lets the decoder skip channels whose inputs did not change.
struct BitAllocParams {
  int32_t start = 0, end = 0;  // bins [start, end)
  int32_t fscod = 0;
  int32_t sdecay = 0, fdecay = 0, sgain = 0, dbknee = 0, floor = 0;
  int32_t fgain = 0, snroffset = 0;
  int32_t fastleak = 0, slowleak = 0;  // initial leaks, coupling channel only
  int32_t is_coupling = 0;
  int32_t delta = 0;  // apply the delta segments below
  int32_t nseg = 0;   // deltnseg + 1
  uint8_t offst[8] = {}, len[8] = {}, ba[8] = {};

  bool operator==(const BitAllocParams&) const = default;
};

// exps and bap are indexed by frequency bin; only bins [start, end) are
// written. end is capped at the last coded bin.
void ComputeBap(const uint8_t* exps, const BitAllocParams& p, uint8_t* bap);

}  // namespace kestrel::ac3
