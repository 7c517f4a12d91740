/*
 * Collects frames from a byte stream that may be cut anywhere, checks their CRC and turns each
 * into six blocks of 256 stereo samples. Next() finds and gathers a frame, DecodeFrame() reads its
 * header and runs DecodeBlock() six times, and each block goes through parsing, exponents, bit
 * allocation, mantissas, inverse transform and downmix in that order. Everything lives in State,
 * because a block may leave out fields, exponents or allocations and so reuse those of the block
 * before, even across frames. Stages report damage through the shared error flag, which also makes
 * DecodeFrame() reject the next accepted frame.
 */
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/ac3.h"
#include "audio/ac3_bitalloc.h"
#include "audio/ac3_imdct.h"
#include "audio/ac3_tables.h"

namespace kestrel {

using namespace ac3;

namespace {

constexpr int kCpl = 5;  // exponent and bap arrays: 0..4 channels, 5 coupling, 6 LFE
constexpr int kLfe = 6;
// Coupling needs no sample array, since its mantissas are spread over the coupled channels; that
// is why the LFE index here differs from kLfe.
constexpr int kLfeSlot = 5;     // sample arrays: the LFE always sits in slot 5
// The largest chbwcod, 63, ends at (63 + 12) * 3 + 37 = 262, and rounding up to whole exponent
// groups can write as far as bin 264.
constexpr int kBins = 272;      // room for the bins a bad chbwcod can address
constexpr int kMaxGroups = 90;  // exponent groups of one channel
// The longest A/52 frame has 1920 words, which is 3840 bytes, so a whole frame fits.
constexpr uint32_t kFrameBufBytes = 4096;
constexpr int kNfchans[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// acmod, the audio coding mode: front/surround channels (A/52 table 5.8).
enum AudioCodingMode : int {
  kAcmodDualMono = 0,  // 1+1: two independent channels
  kAcmod10 = 1,        // C
  kAcmod20 = 2,        // L R
  kAcmod30 = 3,        // L C R
  kAcmod21 = 4,        // L R S
  kAcmod31 = 5,        // L C R S
  kAcmod22 = 6,        // L R Ls Rs
  kAcmod32 = 7,        // L C R Ls Rs
};
// A centre channel among three front ones (it has a mix level).
constexpr bool HasThreeFronts(int acmod) { return (acmod & 1) && acmod != kAcmod10; }
// Surround channels (a surround mix level).
constexpr bool HasSurround(int acmod) { return acmod >= kAcmod21; }

// MSB-first CRC-16, polynomial x^16 + x^15 + x^2 + 1. Eight tables let the
// loop take eight bytes at a time; the result is the plain table-driven one.
struct CrcTables {
  // t[k][b] is the CRC of byte b followed by k zero bytes, so eight bytes can be looked up
  // separately and combined with XOR.
  uint16_t t[8][256];
  CrcTables() {
    for (int b = 0; b < 256; ++b) {
      uint16_t c = static_cast<uint16_t>(b << 8);
      for (int i = 0; i < 8; ++i) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
      t[0][b] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (int b = 0; b < 256; ++b) t[k][b] = static_cast<uint16_t>((t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 8]);
  }
};
const CrcTables& Crc() {
  static const CrcTables tables;
  return tables;
}

// Run over data that ends in its own check word, the result is 0, which is the test Next() makes.
// The running CRC is folded into the first two bytes of each group of eight; the last 0..7 bytes
// go one at a time.
uint16_t Crc16(const uint8_t* p, uint32_t n) {
  const auto& t = Crc().t;
  uint32_t crc = 0;
  while (n >= 8) {
    crc = t[7][p[0] ^ (crc >> 8)] ^ t[6][p[1] ^ (crc & 0xff)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
          t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) crc = ((crc << 8) ^ t[0][((crc >> 8) ^ *p++) & 0xff]) & 0xffff;
  return static_cast<uint16_t>(crc);
}

// Quantiser levels as signed 16-bit fractions, truncated toward zero.
int16_t Level(int m, int levels) {
  // Spreads the codes evenly around zero: for three levels, codes 0, 1 and 2 give -21845, 0 and
  // 21845.
  return static_cast<int16_t>(static_cast<int>((2 * m - (levels - 1)) * 32768.0 / levels));
}

struct MantissaTables {
  int16_t g1[32][3];   // bap 1: 5-bit code, three values
  int16_t g2[128][3];  // bap 2: 7-bit code, three values
  int16_t g4[128][2];  // bap 4: 7-bit code, two values
  // ungrouped quantisers by bap & 7, code & 15: bap 3 and 5 (0 elsewhere)
  int16_t ungrouped[8][16];
  uint8_t bits[16];       // code bits of the ungrouped baps (0 for bap 0, 1, 2, 4)
  uint32_t bad_code[16];  // the one code a bap does not use (none: ~0)
  // grouped quantisers by bap (1, 2, 4): code bits, codes in use, values per code
  int group_bits[5], group_size[5];
  uint32_t group_codes[5];
  const int16_t* group_base[5];
  int8_t expgroup[128][3];  // exponent differences -2..2
  double expscale[25];      // 2^-(e + 15)
  MantissaTables() {
    // Codes that no quantiser uses keep the value 0, so a damaged code still reads a defined entry
    // besides raising the error.
    std::memset(this, 0, sizeof(*this));
    // A group code is a number in base 3, 5 or 11 with the first mantissa as its highest digit.
    // Code 14 in base 3 is 1, 1, 2 and gives 0, 0, 21845.
    for (int c = 0; c < 27; ++c)
      for (int i = 0, d = 9; i < 3; ++i, d /= 3) g1[c][i] = Level((c / d) % 3, 3);
    for (int c = 0; c < 125; ++c)
      for (int i = 0, d = 25; i < 3; ++i, d /= 5) g2[c][i] = Level((c / d) % 5, 5);
    for (int c = 0; c < 121; ++c) {
      g4[c][0] = Level(c / 11, 11);
      g4[c][1] = Level(c % 11, 11);
    }
    for (int c = 0; c < 7; ++c) ungrouped[3][c] = Level(c, 7);
    for (int c = 0; c < 15; ++c) ungrouped[5][c] = Level(c, 15);
    group_bits[1] = 5, group_codes[1] = 27, group_size[1] = 3, group_base[1] = &g1[0][0];
    group_bits[2] = 7, group_codes[2] = 125, group_size[2] = 3, group_base[2] = &g2[0][0];
    group_bits[4] = 7, group_codes[4] = 121, group_size[4] = 2, group_base[4] = &g4[0][0];
    for (int b = 0; b < 16; ++b) {
      bits[b] = b == 3 ? 3 : b == 5 ? 4 : kMantissaBits[b];
      // A code has at most 16 bits, so ~0 can never match and the test in Get() needs no special
      // case.
      bad_code[b] = b == 3 ? 7 : b == 5 ? 15 : ~0u;
    }
    // Three differences packed in base 5 and offset by 2: code 63 has the digits 2, 2, 3 and means
    // 0, 0, +1.
    for (int c = 0; c < 125; ++c) {
      expgroup[c][0] = static_cast<int8_t>(c / 25 - 2);
      expgroup[c][1] = static_cast<int8_t>((c % 25) / 5 - 2);
      expgroup[c][2] = static_cast<int8_t>(c % 5 - 2);
    }
    // Joins the 2^-15 of the 16-bit fraction with the exponent: mantissa 16384 at exponent 1 gives
    // 16384 * 2^-16 = 0.25.
    for (int e = 0; e < 25; ++e) expscale[e] = std::ldexp(1.0, -(e + 15));
  }
};
const MantissaTables& Mant() {
  static const MantissaTables tables;
  return tables;
}

// Most-significant-bit-first reader over one frame. Bits past the frame's
// end read as zero, so a damaged frame cannot take the reader outside it.
class BitReader {
 public:
  // The buffer is not copied, so it has to stay unchanged while the reader is in use.
  void Reset(const uint8_t* buf, uint32_t size) {
    buf_ = buf;
    size_ = size;
    pos_ = 0;
    cache_ = 0;
    bits_ = 0;
  }
  uint32_t Get(int n) {  // 1..32 bits
    // A refill leaves at least 56 bits in the cache, enough for the largest request of 32.
    if (bits_ < n) Refill();
    const uint32_t v = static_cast<uint32_t>(cache_ >> (64 - n));
    cache_ <<= n;
    bits_ -= n;
    return v;
  }
  uint32_t GetOrNone(int n) {  // 0..32 bits
    if (bits_ < n) Refill();
    // Shifting in two steps allows n = 0, where a single shift by 64 would be undefined.
    const uint32_t v = static_cast<uint32_t>((cache_ >> 1) >> (63 - n));
    cache_ <<= n;
    bits_ -= n;
    return v;
  }
  bool Flag() { return Get(1) != 0; }
  uint32_t BitPos() const { return pos_ * 8 - static_cast<uint32_t>(bits_); }
  void Skip(uint32_t n) {
    while (n > 32) {
      Get(32);
      n -= 32;
    }
    if (n) Get(static_cast<int>(n));
  }

 private:
  // Valid bits sit at the top of cache_, bits_ of them. Near the end of the frame the bytes are
  // taken singly, and zeros are supplied once they run out.
  void Refill() {
    if (pos_ + 8 <= size_) {
      uint64_t v;
      std::memcpy(&v, buf_ + pos_, 8);
      // All eight bytes are merged, but only whole bytes that fit are counted. The surplus low
      // bits are merged again by the next refill from the same bytes, so the OR does not change
      // them.
      cache_ |= __builtin_bswap64(v) >> bits_;
      const int take = (63 - bits_) >> 3;
      pos_ += static_cast<uint32_t>(take);
      bits_ += take * 8;
    } else {
      while (bits_ <= 56) {
        uint64_t b = 0;
        if (pos_ < size_) b = buf_[pos_++];
        cache_ |= b << (56 - bits_);
        bits_ += 8;
      }
    }
  }

  const uint8_t* buf_ = nullptr;
  uint32_t size_ = 0, pos_ = 0;
  uint64_t cache_ = 0;
  int bits_ = 0;
};

// One step of a linear congruential generator. Its 15 random bits are scaled to about
// -23170..23170, which is 0.707 of full scale either way.
inline int DitherStep(uint32_t& x) {
  x = x * 214013u + 2531011u;
  const int r = static_cast<int>((x >> 16) & 0x7fff);
  return -23170 + static_cast<int>(r * 1.4142277291177099);
}

// Mantissa codes of one block: the grouped quantisers (bap 1, 2, 4) hand
// out the values of a group one by one, across channels. Works on its own
// copies of the reader and the dither state so that they stay in registers
// while the coefficients are stored.
class MantissaUnpacker {
 public:
  MantissaUnpacker(const BitReader& br, uint32_t rng) : br_(br), rng_(rng), t_(Mant()) {}
  // Hands the advanced copies back. Without it the next block would start reading at this block's
  // mantissas and repeat its dither. An error is only ever added here, never cleared.
  void Finish(BitReader& br, uint32_t& rng, bool& error) const {
    br = br_;
    rng = rng_;
    error = error || error_;
  }
  int Dither() { return DitherStep(rng_); }

  // bap 1, 2, 4: one set of state indexed by the bap
  __attribute__((always_inline)) int Grouped(int b) {
    // gn_ counts down what is left of the group, so with three values the indices run 0, 1, 2
    // before the next code is read. A partly used group carries over to the next channel that
    // needs the same bap, and a new unpacker starts each block with empty groups.
    if (gn_[b] == 0) {
      const uint32_t code = br_.Get(t_.group_bits[b]);
      error_ |= code >= t_.group_codes[b];
      gp_[b] = t_.group_base[b] + code * t_.group_size[b];
      gn_[b] = t_.group_size[b];
    }
    return gp_[b][t_.group_size[b] - gn_[b]--];
  }

  // The mantissa of a bin (0 for bap 0, or its dither): only the grouped
  // quantisers branch; bap 0, 3 and 5..15 go one way, since their mix
  // within a block defeats branch prediction.
  template <bool kDither = false>
  __attribute__((always_inline)) int Get(int b) {
    // 0x16 has bits 1, 2 and 4 set, the grouped baps.
    if ((0x16u >> b) & 1) return Grouped(b);
    const int nbits = t_.bits[b];
    const uint32_t code = br_.GetOrNone(nbits);
    error_ |= code == t_.bad_code[b];
    // Moves the code to the top of a signed 16-bit word, which is the value itself from bap 6 up:
    // the 5-bit code 10000 becomes -32768.
    const int wide = static_cast<int16_t>(static_cast<uint16_t>(code << (16 - nbits)));
    int v = b < 6 ? t_.ungrouped[b & 7][code & 15] : wide;
    if constexpr (kDither) {
      // The dither is computed for every bin but kept for bap 0 alone, and the generator advances
      // only then. This avoids a branch without changing the dither sequence.
      uint32_t x = rng_;
      const int d = DitherStep(x);
      const bool use = b == 0;
      rng_ = use ? x : rng_;
      v = use ? d : v;
    }
    return v;
  }

 private:
  BitReader br_;
  uint32_t rng_;
  const MantissaTables& t_;
  int gn_[5] = {};  // values left in the group of each bap
  const int16_t* gp_[5] = {};
  bool error_ = false;
};

// A/52 section 5.4.2; every field persists until a frame sends it again.
struct Ac3Bsi {
  uint16_t bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod, lfeon, dialnorm;
  uint16_t compre, compr, langcode, langcod, audprodie, mixlevel, roomtyp;
  uint16_t dialnorm2, compr2e, compr2, langcod2e, langcod2, audprodi2e, mixlevel2, roomtyp2;
  uint16_t copyrightb, origbs, timecod1e, timecod1, timecod2e, timecod2, addbsie, addbsil;
  uint16_t nfchans;
};

// A/52 section 5.4.3, with the same persistence.
struct Ac3AudioBlock {
  uint16_t blksw[5], dithflag[5], dynrnge, dynrng, dynrng2e, dynrng2;
  // cplbndstrc[0] is never read from the stream and stays 0, since the first sub-band has none
  // before it to join.
  uint16_t cplstre, cplinu, chincpl[5], phsflginu, cplbegf, cplendf, cplbndstrc[18];
  uint16_t cplcoe[5], mstrcplco[5], cplcoexp[5][18], cplcomant[5][18], phsflg[18];
  uint16_t rematstr, rematflg[4];
  uint16_t cplexpstr, chexpstr[5], lfeexpstr, chbwcod[5], cplabsexp, gainrng[5];
  uint16_t baie, sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  uint16_t snroffste, csnroffst, cplfsnroffst, cplfgaincod, fsnroffst[5], fgaincod[5];
  uint16_t lfefsnroffst, lfefgaincod;
  uint16_t cplleake, cplfleak, cplsleak;
  // delta bit allocation, indexed 0..4 for the channels and 5 for coupling
  uint16_t deltbaie, deltbae[6], deltnseg[6], deltoffst[6][8], deltlen[6][8], deltba[6][8];
  uint16_t skiple, skipl;
};

}  // namespace

struct alignas(128) Ac3Decoder::State {
  Ac3Config config;

  // frame search
  uint32_t sync = 0;
  // Bytes gathered in `frame` so far. Together with sync, which is 0x0B77 while a frame is being
  // gathered, it tells the next call where to go on.
  uint32_t fill = 0;
  uint32_t need = 0;  // frame bytes behind the syncword
  // Holds the frame without its syncword, so offset 0 is the first CRC byte.
  alignas(64) uint8_t frame[kFrameBufBytes + 16];

  // syncinfo of the current frame
  int fscod = 0, frmsizecod = 0, frame_words = 0;
  uint32_t sample_rate = 0, kbps = 0;
  int alloc_fscod = 0;  // last valid fscod, for the hearing threshold

  // Set by a reserved fscod or by damage in a block, and cleared when DecodeFrame() drops a frame
  // because of it. A damaged block thus costs its own frame and the next accepted one.
  bool error = false;
  Ac3Stats stats;
  uint32_t audblk_bits[7] = {};
  Ac3Bsi bsi;
  Ac3AudioBlock ab;
  BitReader br;

  // exponents and bap values per channel (kCpl, kLfe included)
  alignas(64) uint8_t exps[7][kBins];
  alignas(64) uint8_t bap[7][kBins];
  // Group codes as read from the stream. They wait here until the whole block is parsed and
  // DecodeExponents() unpacks them.
  uint8_t expgrp[7][kMaxGroups];
  int nexpgrp[7];
  uint8_t absexp[7];
  // Inputs of each channel's last ComputeBap() run. They may be compared only while alloc_valid is
  // set, which means that neither the exponents nor the bap values have changed since.
  BitAllocParams alloc_params[7];
  bool alloc_valid[7];

  // reconstruction
  alignas(64) double samples[6][256];
  alignas(64) double delay[6][256];
  // Coupling mantissas before scaling, read once per block and used by every coupled channel.
  alignas(64) int32_t cplmant[256];
  double drc_table[256];
  double surround[4];  // x[n-1], x[n-2], y[n-1], y[n-2]
  uint32_t rng = 0;
  int32_t peak = 1;
  ImdctDsp dsp;
  // PCM of the frame being decoded. Next() returns a pointer to it, so the following frame
  // overwrites what the caller was given.
  alignas(64) int16_t staging[1536 * 2];
  PcmBuffer pcm;

  void Init();
  const int16_t* Next(const uint8_t*& p, const uint8_t* end);
  bool DecodeFrame();
  void ParseBsi();
  bool DecodeBlock(int blk);
  void ParseAudblk();
  void DecodeExponents();
  void AllocateBits();
  void DecodeMantissas();
  void Rematrix();
  void Transform();
  void Downmix(int16_t* out);
  bool EndOfBlockChecks();
  bool InCpl(int ch) const { return ab.cplinu && ab.chincpl[ch]; }
  // Coupling sub-bands are 12 bins wide from bin 37: cplbegf 0 starts at 37, and cplendf 15 ends
  // at (15 + 3) * 12 + 37 = 253.
  int CplStart() const { return ab.cplbegf * 12 + 37; }
  int CplEnd() const { return (ab.cplendf + 3) * 12 + 37; }
  // End of the channel's own mantissas. A coupled channel stops where coupling begins; otherwise
  // chbwcod 60 gives 253, and larger codes are capped at kMaxBin.
  int EndMant(int ch) const { return InCpl(ch) ? CplStart() : std::min((ab.chbwcod[ch] + 12) * 3 + 37, kMaxBin); }
  void MeasurePeak(const int16_t* s, int n);
};

// ---------------------------------------------------------------------------
// PcmBuffer

void PcmBuffer::Free::operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(128)); }

PcmBuffer::PcmBuffer() { Reserve(kInitialBytes, 0); }

void PcmBuffer::Reserve(uint32_t bytes, uint32_t keep_bytes) {
  // The buffer never shrinks. When it grows, the memory is replaced, so pointers taken from data()
  // or samples() before the call are no longer valid.
  if (bytes <= capacity_) return;
  // At least doubling keeps the number of copies low when a caller appends frame after frame.
  uint32_t cap = std::max(capacity_ * 2, bytes);
  auto* p = static_cast<uint8_t*>(::operator new[](cap, std::align_val_t(128)));
  if (data_ && keep_bytes) std::memcpy(p, data_.get(), std::min(keep_bytes, capacity_));
  data_.reset(p);
  capacity_ = cap;
}

// ---------------------------------------------------------------------------
// State

void Ac3Decoder::State::Init() {
  // Leaves config, the running peak and the PCM buffer alone.
  sync = 0;
  fill = 0;
  need = 0;
  fscod = frmsizecod = frame_words = 0;
  sample_rate = kbps = 0;
  alloc_fscod = 0;
  error = false;
  stats = Ac3Stats{};
  std::memset(&bsi, 0, sizeof(bsi));
  std::memset(&ab, 0, sizeof(ab));
  std::memset(exps, 0, sizeof(exps));
  std::memset(bap, 0, sizeof(bap));
  std::memset(nexpgrp, 0, sizeof(nexpgrp));
  std::memset(absexp, 0, sizeof(absexp));
  for (auto& p : alloc_params) p = BitAllocParams{};
  for (bool& v : alloc_valid) v = false;
  std::memset(samples, 0, sizeof(samples));
  std::memset(delay, 0, sizeof(delay));
  std::memset(surround, 0, sizeof(surround));
  // A fixed seed makes the same stream decode to the same samples each time.
  rng = 0;
  static constexpr double kBase[4] = {1.0, 1.5, 2.0, 4.0};
  const int dr = (config.dr_control >= 0 && config.dr_control <= 3) ? config.dr_control : 0;
  // The gain code is a signed byte in steps of 1/32 of a power of the base. With base 2.0, code 32
  // gives 2 and code 224, being -32, gives 0.5. Base 1.0 makes every gain 1, which switches the
  // control off.
  for (int i = 0; i < 256; ++i) drc_table[i] = std::pow(kBase[dr], (i < 128 ? i : i - 256) / 32.0);
  GetImdctTables();
  // These two tables are built on first use; asking for them here moves that work out of the first
  // frame.
  Crc();
  Mant();
}

void Ac3Decoder::State::MeasurePeak(const int16_t* s, int n) {
  int32_t pk = peak;
  // Widened to 32 bits first, because the absolute value of -32768 does not fit in 16.
  for (int i = 0; i < n; ++i) pk = std::max<int32_t>(pk, std::abs(static_cast<int32_t>(s[i])));
  peak = pk;
}

// Runs the frame search over [p, end) and decodes each frame it completes;
// returns at the first frame that yields PCM.
const int16_t* Ac3Decoder::State::Next(const uint8_t*& p, const uint8_t* end) {
  // Each stage, the syncword, the three header bytes and the rest of the frame, stores its
  // progress before returning, so a payload can end in the middle of any of them.
  while (p < end) {
    if (sync != 0x0B77) {
      // Holds the last two bytes seen. A syncword split between two payloads is still found,
      // because the 0x0B of the first stays in sync for the next call.
      uint32_t reg = sync;
      while (p < end) {
        reg = ((reg << 8) | *p++) & 0xffff;
        if (reg == 0x0B77) break;
        // skip ahead to the next byte that can start a syncword
        if (p < end && *p != 0x0B && (reg & 0xff) != 0x0B) {
          // Tried only when the byte just read is not 0x0B, since a 0x77 right behind it would
          // complete the syncword.
          const void* q = std::memchr(p, 0x0B, static_cast<size_t>(end - p));
          if (!q) {
            reg = end[-1];
            p = end;
            break;
          }
          p = static_cast<const uint8_t*>(q);
          // Puts back the byte before the match, as if the skipped ones had been shifted through.
          reg = p[-1];
        }
      }
      sync = reg;
      if (sync != 0x0B77) return nullptr;
    }

    // Two CRC bytes and the byte with fscod and frmsizecod are enough to know the frame's length.
    if (fill < 3) {
      const uint32_t n = std::min<uint32_t>(3 - fill, static_cast<uint32_t>(end - p));
      std::memcpy(frame + fill, p, n);
      fill += n;
      p += n;
      if (fill < 3) return nullptr;
      const int code = frame[2];
      if ((code >> 6) == 3) {
        error = true;  // frame size, rate and bit rate stay as they were
        ++stats.decode_errors;
      } else {
        fscod = code >> 6;
        frmsizecod = code & 0x3f;
        alloc_fscod = fscod;
        frame_words = static_cast<int>(Ac3FrameSizeWords(frmsizecod, fscod));
        sample_rate = Ac3SampleRate(fscod);
        kbps = Ac3BitRateKbps(frmsizecod);
      }
      // The two syncword bytes are not stored: a frame of 384 words needs 766 bytes.
      need = frame_words > 0 ? static_cast<uint32_t>(frame_words) * 2 - 2 : 0;
      // The subtraction need - fill further down is unsigned and fill is 3 by now, so a smaller
      // need would wrap around.
      if (need < 3) {
        // No usable size: drop the header and search on, as after a CRC error.
        ++stats.crc_errors;
        ++stats.error_marks;
        sync = 0xffff;
        fill = 0;
        continue;
      }
    }

    const uint32_t n = std::min<uint32_t>(need - fill, static_cast<uint32_t>(end - p));
    std::memcpy(frame + fill, p, n);
    fill += n;
    p += n;
    if (fill < need) return nullptr;

    // The search restarts whatever becomes of this frame. 0xffff holds no half of a syncword, so
    // only bytes behind the frame can start the next one.
    sync = 0xffff;
    fill = 0;
    // Covers all bytes behind the syncword, check words included. A frame that fails is dropped
    // whole; its bytes are not searched for another syncword.
    if (Crc16(frame, need) != 0) {
      ++stats.crc_errors;
      ++stats.error_marks;
      continue;
    }
    if (DecodeFrame()) {
      ++stats.frames_decoded;
      if (config.measure_peak) MeasurePeak(staging, 1536 * 2);
      return staging;
    }
    ++stats.frames_lost;
  }
  return nullptr;
}

bool Ac3Decoder::State::DecodeFrame() {
  // Raised by this frame's header or left by an earlier frame. The frame is given up before any of
  // its fields can overwrite the persistent ones.
  if (error) {
    ++stats.error_marks;
    error = false;
    return false;
  }
  std::memset(frame + need, 0, 16);
  br.Reset(frame, need);
  br.Get(24);  // crc1, fscod, frmsizecod
  ParseBsi();
  std::memset(audblk_bits, 0, sizeof(audblk_bits));
  for (int blk = 0; blk < 6; ++blk) {
    // Adds the 16 bits of the syncword, which the buffer does not hold. If a block fails, the
    // entries after it keep the 0 set above.
    audblk_bits[blk] = 16 + br.BitPos();
    if (!DecodeBlock(blk)) {
      ++stats.decode_errors;
      ++stats.error_marks;
      return false;
    }
  }
  audblk_bits[6] = 16 + br.BitPos();
  return true;
}

// The fields are read in stream order, and several exist only for certain acmod values, so one
// wrong condition would shift everything behind it.
void Ac3Decoder::State::ParseBsi() {
  Ac3Bsi& b = bsi;
  b.bsid = static_cast<uint16_t>(br.Get(5));
  b.bsmod = static_cast<uint16_t>(br.Get(3));
  b.acmod = static_cast<uint16_t>(br.Get(3));
  if (HasThreeFronts(b.acmod)) b.cmixlev = static_cast<uint16_t>(br.Get(2));
  if (HasSurround(b.acmod)) b.surmixlev = static_cast<uint16_t>(br.Get(2));
  if (b.acmod == kAcmod20) b.dsurmod = static_cast<uint16_t>(br.Get(2));
  b.lfeon = static_cast<uint16_t>(br.Get(1));
  b.dialnorm = static_cast<uint16_t>(br.Get(5));
  if ((b.compre = static_cast<uint16_t>(br.Get(1)))) b.compr = static_cast<uint16_t>(br.Get(8));
  if ((b.langcode = static_cast<uint16_t>(br.Get(1)))) b.langcod = static_cast<uint16_t>(br.Get(8));
  if ((b.audprodie = static_cast<uint16_t>(br.Get(1)))) {
    b.mixlevel = static_cast<uint16_t>(br.Get(5));
    b.roomtyp = static_cast<uint16_t>(br.Get(2));
  }
  if (b.acmod == kAcmodDualMono) {
    b.dialnorm2 = static_cast<uint16_t>(br.Get(5));
    if ((b.compr2e = static_cast<uint16_t>(br.Get(1)))) b.compr2 = static_cast<uint16_t>(br.Get(8));
    if ((b.langcod2e = static_cast<uint16_t>(br.Get(1)))) b.langcod2 = static_cast<uint16_t>(br.Get(8));
    if ((b.audprodi2e = static_cast<uint16_t>(br.Get(1)))) {
      b.mixlevel2 = static_cast<uint16_t>(br.Get(5));
      b.roomtyp2 = static_cast<uint16_t>(br.Get(2));
    }
  }
  b.copyrightb = static_cast<uint16_t>(br.Get(1));
  b.origbs = static_cast<uint16_t>(br.Get(1));
  if ((b.timecod1e = static_cast<uint16_t>(br.Get(1)))) b.timecod1 = static_cast<uint16_t>(br.Get(14));
  if ((b.timecod2e = static_cast<uint16_t>(br.Get(1)))) b.timecod2 = static_cast<uint16_t>(br.Get(14));
  if ((b.addbsie = static_cast<uint16_t>(br.Get(1)))) {
    b.addbsil = static_cast<uint16_t>(br.Get(6));
    // The length is coded one less than the byte count: addbsil 0 still skips 8 bits and 63 skips
    // 512.
    br.Skip((b.addbsil + 1u) * 8u);
  }
  b.nfchans = static_cast<uint16_t>(kNfchans[b.acmod]);
}

// Reads one block up to its mantissas. A field whose flag is off keeps the value of an earlier
// block, and later stages use it as if it had been sent again. The order of the reads is the
// stream's own and must stay.
void Ac3Decoder::State::ParseAudblk() {
  Ac3AudioBlock& a = ab;
  const int nf = bsi.nfchans;
  const int acmod = bsi.acmod;
  auto get = [this](int n) { return static_cast<uint16_t>(br.Get(n)); };

  for (int ch = 0; ch < nf; ++ch) a.blksw[ch] = get(1);
  for (int ch = 0; ch < nf; ++ch) a.dithflag[ch] = get(1);
  if ((a.dynrnge = get(1))) a.dynrng = get(8);
  if (acmod == kAcmodDualMono && (a.dynrng2e = get(1))) a.dynrng2 = get(8);

  if ((a.cplstre = get(1))) {
    if ((a.cplinu = get(1))) {
      for (int ch = 0; ch < nf; ++ch) a.chincpl[ch] = get(1);
      if (acmod == kAcmod20) a.phsflginu = get(1);
      a.cplbegf = get(4);
      a.cplendf = get(4);
      // The coupling range in sub-bands: cplbegf 8 and cplendf 10 give 5.
      const int nsub = 3 + a.cplendf - a.cplbegf;
      if (nsub < 1) error = true;  // coupling would end before it begins
      for (int bnd = 1; bnd < nsub; ++bnd) a.cplbndstrc[bnd] = get(1);
    }
  }
  const int nsub = std::max(0, 3 + a.cplendf - a.cplbegf);
  int ncplbnd = nsub;
  // A set flag joins a sub-band to the one before it. Five sub-bands with flags 0, 1, 1, 0 for the
  // last four leave 3 bands.
  for (int bnd = 1; bnd < nsub; ++bnd) ncplbnd -= a.cplbndstrc[bnd];

  if (a.cplinu) {
    bool any_coe = false;
    for (int ch = 0; ch < nf; ++ch) {
      if (!a.chincpl[ch]) continue;
      if ((a.cplcoe[ch] = get(1))) {
        any_coe = true;
        a.mstrcplco[ch] = get(2);
        for (int bnd = 0; bnd < ncplbnd; ++bnd) {
          a.cplcoexp[ch][bnd] = get(4);
          a.cplcomant[ch][bnd] = get(4);
        }
      }
    }
    // Phase flags follow only when at least one channel has just sent new coordinates.
    if (acmod == kAcmod20 && a.phsflginu && any_coe)
      for (int bnd = 0; bnd < ncplbnd; ++bnd) a.phsflg[bnd] = get(1);
  }

  if (acmod == kAcmod20) {
    if ((a.rematstr = get(1))) {
      // Low coupling leaves fewer bands to rematrix: four without coupling or from cplbegf 3,
      // three for 1 and 2, two for 0. Rematrix() counts by the same rule, and the two have to
      // agree.
      const int nrem = (!a.cplinu || a.cplbegf > 2) ? 4 : (a.cplbegf > 0 ? 3 : 2);
      for (int r = 0; r < nrem; ++r) a.rematflg[r] = get(1);
    }
  }

  if (a.cplinu) a.cplexpstr = get(2);
  for (int ch = 0; ch < nf; ++ch) a.chexpstr[ch] = get(2);
  if (bsi.lfeon) a.lfeexpstr = get(1);
  for (int ch = 0; ch < nf; ++ch)
    if (a.chexpstr[ch] && !InCpl(ch)) a.chbwcod[ch] = get(6);

  // exponent groups, decoded after the block is parsed
  for (int& n : nexpgrp) n = 0;
  // A count of 0 tells DecodeExponents() to keep the old exponents. Each group holds three
  // differences that cover 1, 2 or 4 bins apiece, so bins 37..252 with strategy 3 take 216 / 12 =
  // 18 groups.
  if (a.cplinu && a.cplexpstr) {
    a.cplabsexp = get(4);
    const int n = std::max(0, (CplEnd() - CplStart()) / (3 << (a.cplexpstr - 1)));
    nexpgrp[kCpl] = n;
    for (int g = 0; g < n; ++g) expgrp[kCpl][g] = static_cast<uint8_t>(get(7));
  }
  for (int ch = 0; ch < nf; ++ch) {
    if (!a.chexpstr[ch]) continue;
    // Not capped as in EndMant(): even for a chbwcod above 60 the groups that the stream carries
    // must be read, and EndOfBlockChecks() rejects the block afterwards.
    const int endmant = InCpl(ch) ? CplStart() : (a.chbwcod[ch] + 12) * 3 + 37;
    const int gs = 3 << (a.chexpstr[ch] - 1);
    // Bin 0 has its own absolute exponent, so endmant - 1 bins are left, rounded up to whole
    // groups. An end of 76 with 6 bins per group gives (75 + 3) / 6 = 13 groups.
    const int n = std::min((endmant - 1 + gs - 3) / gs, kMaxGroups);
    absexp[ch] = static_cast<uint8_t>(get(4));
    nexpgrp[ch] = n;
    for (int g = 0; g < n; ++g) expgrp[ch][g] = static_cast<uint8_t>(get(7));
    a.gainrng[ch] = get(2);
  }
  if (bsi.lfeon && a.lfeexpstr) {
    absexp[kLfe] = static_cast<uint8_t>(get(4));
    // The absolute exponent and two groups of three make up the 7 LFE bins.
    nexpgrp[kLfe] = 2;
    expgrp[kLfe][0] = static_cast<uint8_t>(get(7));
    expgrp[kLfe][1] = static_cast<uint8_t>(get(7));
  }

  if ((a.baie = get(1))) {
    a.sdcycod = get(2);
    a.fdcycod = get(2);
    a.sgaincod = get(2);
    a.dbpbcod = get(2);
    a.floorcod = get(3);
  }
  if ((a.snroffste = get(1))) {
    a.csnroffst = get(6);
    if (a.cplinu) {
      a.cplfsnroffst = get(4);
      a.cplfgaincod = get(3);
    }
    for (int ch = 0; ch < nf; ++ch) {
      a.fsnroffst[ch] = get(4);
      a.fgaincod[ch] = get(3);
    }
    if (bsi.lfeon) {
      a.lfefsnroffst = get(4);
      a.lfefgaincod = get(3);
    }
  }
  if (a.cplinu && (a.cplleake = get(1))) {
    a.cplfleak = get(3);
    a.cplsleak = get(3);
  }
  if ((a.deltbaie = get(1))) {
    if (a.cplinu) a.deltbae[5] = get(2);
    for (int ch = 0; ch < nf; ++ch) a.deltbae[ch] = get(2);
    auto segments = [&](int i) {
      // The 3-bit count is one less than the number of segments, so the 8 entries per channel
      // suffice.
      a.deltnseg[i] = get(3);
      for (int seg = 0; seg <= a.deltnseg[i]; ++seg) {
        a.deltoffst[i][seg] = get(5);
        a.deltlen[i][seg] = get(4);
        a.deltba[i][seg] = get(3);
      }
    };
    // The codes of all channels come first and the segments after them, so this cannot be merged
    // with the loop that reads deltbae.
    if (a.cplinu && a.deltbae[5] == 1) segments(5);
    for (int ch = 0; ch < nf; ++ch)
      if (a.deltbae[ch] == 1) segments(ch);
  }
  if ((a.skiple = get(1))) {
    a.skipl = get(9);
    br.Skip(a.skipl * 8u);
  }
}

void Ac3Decoder::State::DecodeExponents() {
  const auto& groups = Mant().expgroup;
  for (int ch = 0; ch < 7; ++ch) {
    const int n = nexpgrp[ch];
    if (!n) continue;
    // New exponents make the stored allocation stale even if its parameters stay the same.
    alloc_valid[ch] = false;
    int prev, idx, gsize;
    uint8_t* e = exps[ch];
    if (ch == kCpl) {
      // The coupling start value is sent halved and serves only as a reference for the first
      // difference; it is not stored as an exponent, unlike bin 0 of the other channels.
      prev = ab.cplabsexp << 1;
      idx = CplStart();
      gsize = 1 << (ab.cplexpstr - 1);
    } else {
      prev = absexp[ch];
      e[0] = absexp[ch];
      idx = 1;
      gsize = ch == kLfe ? 1 : 1 << (ab.chexpstr[ch] - 1);
    }
    for (int g = 0; g < n; ++g) {
      const int code = expgrp[ch][g];
      // Three digits in base 5 end at 124, so 125..127 mean damage.
      if (code > 124) {
        error = true;
        break;
      }
      for (int i = 0; i < 3; ++i) {
        prev += groups[code][i];
        if (prev < 0 || prev > 24) {
          // outside the scale table: the stream is damaged
          error = true;
          prev = std::clamp(prev, 0, 24);
        }
        // One difference sets 1, 2 or 4 neighbouring bins, depending on the exponent strategy.
        for (int j = 0; j < gsize; ++j) e[idx++] = static_cast<uint8_t>(prev);
      }
    }
  }
}

void Ac3Decoder::State::AllocateBits() {
  const Ac3AudioBlock& a = ab;
  const int nf = bsi.nfchans;
  bool reuse = !(a.cplinu && a.cplexpstr) && !(bsi.lfeon && a.lfeexpstr);
  for (int ch = 0; ch < nf; ++ch) reuse = reuse && !a.chexpstr[ch];
  // Nothing new was sent, so the bap values of the previous block stay in force, cleared ones
  // included.
  if (reuse && !a.baie && !a.snroffste && !a.deltbaie) return;

  // With every SNR offset at 0 no mantissa gets bits, so the calculation is skipped.
  bool silent = a.csnroffst == 0 && !(a.cplinu && a.cplfsnroffst) && !(bsi.lfeon && a.lfefsnroffst);
  for (int ch = 0; ch < nf; ++ch) silent = silent && !a.fsnroffst[ch];
  if (silent) {
    std::memset(bap, 0, sizeof(bap));
    // The cleared bap values no longer belong to the stored parameters; without this, run() could
    // skip a channel and leave it silent.
    for (bool& v : alloc_valid) v = false;
    return;
  }

  BitAllocParams common;
  common.fscod = alloc_fscod;
  common.sdecay = kSlowDecay[a.sdcycod];
  common.fdecay = kFastDecay[a.fdcycod];
  common.sgain = kSlowGain[a.sgaincod];
  common.dbknee = kDbPerBit[a.dbpbcod];
  // Read as signed 16-bit, so a table entry with its top bit set counts as negative.
  common.floor = static_cast<int16_t>(kFloor[a.floorcod]);
  // Coarse 20 and fine 3 give ((5 * 16) + 3) * 4 = 332; a coarse value below 15 makes the offset
  // negative unless the fine part makes up for it.
  auto snr = [&](int fine) { return (((a.csnroffst - 15) << 4) + fine) << 2; };
  auto delta = [&](BitAllocParams& p, int i) {
    // 1 means new segments and 0 means those sent earlier, so both apply the stored ones. After
    // Init() these have length 0 and change nothing.
    p.delta = a.deltbae[i] <= 1;
    if (!p.delta) return;
    p.nseg = a.deltnseg[i] + 1;
    // Unused entries stay 0, so leftovers of a longer list cannot make two equal allocations look
    // different.
    for (int s = 0; s < p.nseg; ++s) {
      p.offst[s] = static_cast<uint8_t>(a.deltoffst[i][s]);
      p.len[s] = static_cast<uint8_t>(a.deltlen[i][s]);
      p.ba[s] = static_cast<uint8_t>(a.deltba[i][s]);
    }
  };
  auto run = [&](int ch, const BitAllocParams& p) {
    if (alloc_valid[ch] && alloc_params[ch] == p) return;
    ComputeBap(exps[ch], p, bap[ch]);
    alloc_params[ch] = p;
    alloc_valid[ch] = true;
  };

  if (a.cplinu) {
    BitAllocParams p = common;
    p.start = CplStart();
    p.end = CplEnd();
    p.fgain = kFastGain[a.cplfgaincod];
    p.snroffset = snr(a.cplfsnroffst);
    // The codes 0..7 become starting leaks of 768..2560. Coupling starts above the low bands and
    // has no bins of its own to derive them from.
    p.fastleak = (a.cplfleak << 8) + 768;
    p.slowleak = (a.cplsleak << 8) + 768;
    p.is_coupling = 1;
    delta(p, 5);
    run(kCpl, p);
  }
  for (int ch = 0; ch < nf; ++ch) {
    BitAllocParams p = common;
    p.start = 0;
    p.end = EndMant(ch);
    p.fgain = kFastGain[a.fgaincod[ch]];
    p.snroffset = snr(a.fsnroffst[ch]);
    delta(p, ch);
    run(ch, p);
  }
  if (bsi.lfeon) {
    BitAllocParams p = common;
    p.start = 0;
    p.end = 7;
    p.fgain = kFastGain[a.lfefgaincod];
    p.snroffset = snr(a.lfefsnroffst);
    run(kLfe, p);
  }
}

// Reads the mantissas in the order the stream has them: channel by channel, coupling right behind
// the first coupled channel, LFE last. Grouped codes run on across channels, so changing the order
// would hand values to the wrong bins.
void Ac3Decoder::State::DecodeMantissas() {
  const Ac3AudioBlock& a = ab;
  const int nf = bsi.nfchans;
  const double* scale = Mant().expscale;
  MantissaUnpacker u(br, rng);
  bool cpl_read = false;

  // coupling coordinates per coupling band, and the band of each sub-band
  int nsub = 0;
  int sub_band[18] = {};
  if (a.cplinu) {
    nsub = std::max(0, 3 + a.cplendf - a.cplbegf);
    int band = 0;
    for (int s = 0; s < nsub; ++s) {
      // Maps sub-bands to coordinates: with flags 0, 1, 1, 0 behind the first, sub-bands 0..4 use
      // bands 0, 1, 1, 1, 2.
      if (s > 0 && !a.cplbndstrc[s]) ++band;
      sub_band[s] = band;
    }
  }

  for (int ch = 0; ch < nf; ++ch) {
    const uint8_t* e = exps[ch];
    const uint8_t* bp = bap[ch];
    double* out = samples[ch];
    const int end = EndMant(ch);
    const bool dith = a.dithflag[ch];
    // codes first, then the scaling: the two chains do not wait on each other
    int32_t mant[256];
    if (dith) {
      for (int bin = 0; bin < end; ++bin) mant[bin] = u.Get<true>(bp[bin]);
    } else {
      for (int bin = 0; bin < end; ++bin) mant[bin] = u.Get(bp[bin]);
    }
    for (int bin = 0; bin < end; ++bin) out[bin] = mant[bin] * scale[e[bin]];
    if (!InCpl(ch)) continue;

    const int cs = CplStart(), ce = CplEnd();
    // The coupling mantissas occur once in the stream; later coupled channels take them from
    // cplmant.
    if (!cpl_read) {
      cpl_read = true;
      const uint8_t* cb = bap[kCpl];
      // Read without dither, so bins with no bits are 0 here. Each channel fills them with its own
      // dither below, which keeps the noise of the channels apart.
      for (int bin = cs; bin < ce; ++bin) cplmant[bin] = u.Get(cb[bin]);
    }
    // decouple this channel
    double coord[18];
    for (int bnd = 0; bnd <= (nsub ? sub_band[nsub - 1] : -1); ++bnd) {
      // Exponent 15 takes the mantissa as it is, others add a leading one. With exponent 2,
      // mantissa 8 and master 1, the coordinate is 24 / 32 * 2^-5 = 0.0234.
      const int ex = a.cplcoexp[ch][bnd], mt = a.cplcomant[ch][bnd];
      const int shift = 3 * a.mstrcplco[ch];
      double c =
          ex == 15 ? mt / 16.0 * std::ldexp(1.0, -(15 + shift)) : (mt + 16) / 32.0 * std::ldexp(1.0, -(ex + shift));
      // In 2/0 a phase flag inverts the band in the right channel.
      if (bsi.acmod == kAcmod20 && a.phsflginu && ch == 1 && a.phsflg[bnd]) c = -c;
      coord[bnd] = c;
    }
    const uint8_t* ce_exp = exps[kCpl];
    const uint8_t* cb = bap[kCpl];
    for (int s = 0; s < nsub; ++s) {
      const double c = coord[sub_band[s]];
      const int lo = cs + 12 * s;
      for (int bin = lo; bin < lo + 12; ++bin) {
        int m = cplmant[bin];
        if (cb[bin] == 0) m = dith ? u.Dither() : 0;
        // The coordinates are scaled down by 8, which is made good here: 0.0234 from above acts as
        // 0.1875.
        out[bin] = m * scale[ce_exp[bin]] * c * 8.0;
      }
    }
  }

  if (bsi.lfeon) {
    const uint8_t* e = exps[kLfe];
    const uint8_t* bp = bap[kLfe];
    double* out = samples[kLfeSlot];
    for (int bin = 0; bin < 7; ++bin) {
      // The LFE has no dither flag, so bins without bits stay 0.
      const int m = u.Get(bp[bin]);
      out[bin] = m * scale[e[bin]];
    }
  }
  u.Finish(br, rng, error);
}

void Ac3Decoder::State::Rematrix() {
  static constexpr int kBand[5] = {13, 25, 37, 61, 253};
  const Ac3AudioBlock& a = ab;
  int nrem = 4;
  if (a.cplinu) nrem = a.cplbegf > 2 ? 4 : (a.cplbegf > 0 ? 3 : 2);
  double* l = samples[0];
  double* r = samples[1];
  for (int band = 0; band < nrem; ++band) {
    if (!a.rematflg[band]) continue;
    int hi = kBand[band + 1];
    // The last band stops where coupling begins: cplbegf 1 leaves three bands, and the third ends
    // at 49 instead of 61.
    if (a.cplinu && band == nrem - 1) hi = 37 + 12 * a.cplbegf;
    for (int bin = kBand[band]; bin < hi; ++bin) {
      const double x = l[bin], y = r[bin];
      l[bin] = x + y;
      r[bin] = x - y;
    }
  }
}

void Ac3Decoder::State::Transform() {
  // Works in place, so samples holds time values afterwards. delay carries the overlap into the
  // next block and across frames.
  for (int ch = 0; ch < bsi.nfchans; ++ch)
    (ab.blksw[ch] ? dsp.short_blocks : dsp.long_block)(samples[ch], samples[ch], delay[ch]);
  if (bsi.lfeon) dsp.long_block(samples[kLfeSlot], samples[kLfeSlot], delay[kLfeSlot]);
}

namespace {

inline void Store(int16_t* out, int n, double l, double r) {
  __m128d v = _mm_set_pd(r, l);
  // Limited before the conversion, because a value beyond the 32-bit range would convert to the
  // most negative integer: 40000 is stored as 32767.
  v = _mm_min_pd(_mm_max_pd(v, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0));
  const __m128i i = _mm_cvtpd_epi32(v);  // nearest, ties to even
  const int32_t packed = _mm_cvtsi128_si32(_mm_packs_epi32(i, i));
  std::memcpy(out + 2 * n, &packed, 4);
}

}  // namespace

void Ac3Decoder::State::Downmix(int16_t* out) {
  // Heavy control takes its code from the frame's compr, the other settings from the block's
  // dynrng. The factor 32768 brings samples of -1..1 to 16-bit range.
  const double gain =
      config.prescale_gain * drc_table[config.dr_control == 3 ? bsi.compr & 0xff : ab.dynrng & 0xff] * 32768.0;
  // The factors are chosen so that the weights of one output side add up to about 1: 0.4143 +
  // 0.2928 + 0.2928 for 3/2 at the highest mix levels. Code 3 repeats the entry of code 1.
  static constexpr double kCmix[4] = {0.2928, 0.2468, 0.2071, 0.2468};
  static constexpr double kSmix[4] = {0.2928, 0.2071, 0.0, 0.2071};
  const double c = kCmix[bsi.cmixlev & 3];
  const double s = kSmix[bsi.surmixlev & 3];
  const double* s0 = samples[0];
  const double* s1 = samples[1];
  const double* s2 = samples[2];
  const double* s3 = samples[3];
  const double* s4 = samples[4];
  const double* lfe = samples[kLfeSlot];
  // Only the 3/2 cases mix the LFE in; for other modes it is decoded and left out of the output.
  const bool use_lfe = bsi.lfeon;
  const int acmod = bsi.acmod;

  if (config.ds_downmix && HasSurround(acmod)) {
    double x1 = surround[0], x2 = surround[1], y1 = surround[2], y2 = surround[3];
    auto filter = [&](double x) {
      // Second-order low-pass for the surround signal, with gain 1 at zero frequency, since 4 *
      // 0.12531781 equals 1 - 0.77997062 + 0.28124186.
      const double y = 0.12531781 * (x + 2.0 * x1 + x2) + 0.77997062 * y1 - 0.28124186 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      return y;
    };
    for (int n = 0; n < 256; ++n) {
      double l, r;
      switch (acmod) {
        case kAcmod21: {
          // The filtered surround is subtracted on the left and added on the right; this opposite
          // phase is what a matrix decoder recognises it by.
          const double sf = filter(s2[n]);
          l = 0.5857 * s0[n] - 0.4143 * sf;
          r = 0.5857 * s1[n] + 0.4143 * sf;
          break;
        }
        case kAcmod31: {
          const double sf = filter(s3[n]);
          l = 0.4143 * s0[n] + 0.2928 * s1[n] - 0.2928 * sf;
          r = 0.4143 * s2[n] + 0.2928 * s1[n] + 0.2928 * sf;
          break;
        }
        case kAcmod22: {
          const double sf = filter(s2[n] + s3[n]);
          l = 0.4143 * s0[n] - 0.2928 * sf;
          r = 0.4143 * s1[n] + 0.2928 * sf;
          break;
        }
        default: {  // kAcmod32
          const double sf = filter(s3[n] + s4[n]);
          const double lf = use_lfe ? lfe[n] : 0.0;
          l = 0.3204 * (use_lfe ? s0[n] + lf : s0[n]) + 0.2265 * s1[n] - 0.2265 * sf;
          r = 0.3204 * (use_lfe ? s2[n] + lf : s2[n]) + 0.2265 * s1[n] + 0.2265 * sf;
          break;
        }
      }
      Store(out, n, gain * l, gain * r);
    }
    // The filter runs on across blocks, so its last two inputs and outputs are kept; restarting
    // from zero would cause a jump every 256 samples.
    surround[0] = x1;
    surround[1] = x2;
    surround[2] = y1;
    surround[3] = y2;
    return;
  }

  switch (acmod) {
    case kAcmodDualMono:  // the first channel on both sides
    case kAcmod10:
      for (int n = 0; n < 256; ++n) {
        // One channel goes to both sides at 0.7071, which keeps the total power.
        const double v = gain * (0.7071 * s0[n]);
        Store(out, n, v, v);
      }
      break;
    case kAcmod20:
      for (int n = 0; n < 256; ++n) Store(out, n, gain * s0[n], gain * s1[n]);
      break;
    case kAcmod30:
      for (int n = 0; n < 256; ++n)
        Store(out, n, gain * (0.4143 * s0[n] + c * s1[n]), gain * (0.4143 * s2[n] + c * s1[n]));
      break;
    case kAcmod21:
      for (int n = 0; n < 256; ++n)
        Store(out, n, gain * (0.4143 * s0[n] + s * s2[n]), gain * (0.4143 * s1[n] + s * s2[n]));
      break;
    case kAcmod31:
      for (int n = 0; n < 256; ++n)
        Store(out, n, gain * (0.4143 * s0[n] + c * s1[n] + s * s3[n]), gain * (0.4143 * s2[n] + c * s1[n] + s * s3[n]));
      break;
    case kAcmod22:
      for (int n = 0; n < 256; ++n)
        Store(out, n, gain * (0.4143 * s0[n] + s * s2[n]), gain * (0.4143 * s1[n] + s * s3[n]));
      break;
    default:  // kAcmod32
      if (use_lfe) {
        for (int n = 0; n < 256; ++n)
          Store(out, n, gain * (0.4143 * (s0[n] + lfe[n]) + c * s1[n] + s * s3[n]),
                gain * (0.4143 * (s2[n] + lfe[n]) + c * s1[n] + s * s4[n]));
      } else {
        for (int n = 0; n < 256; ++n)
          Store(out, n, gain * (0.4143 * s0[n] + c * s1[n] + s * s3[n]),
                gain * (0.4143 * s2[n] + c * s1[n] + s * s4[n]));
      }
      break;
  }
}

// Looks for traces of a bandwidth code above 60, the first of which, 61, would end at bin 256.
// Valid codes leave bins 253..255 at zero in every channel, even with groups rounded up.
bool Ac3Decoder::State::EndOfBlockChecks() {
  bool bad = false;
  auto tail = [&](int ch) {
    for (int bin = 253; bin < 256; ++bin) bad = bad || exps[ch][bin] || bap[ch][bin];
  };
  for (int ch = 0; ch < bsi.nfchans; ++ch) {
    tail(ch);
    if (!InCpl(ch) && ab.chbwcod[ch] > 60) bad = true;
  }
  if (ab.cplinu) tail(kCpl);
  if (bsi.lfeon) tail(kLfe);
  if (bad) {
    // Clear what the bad block left above the last coded bin, so that the
    // stream can recover once sound frames arrive again.
    for (int ch = 0; ch < 7; ++ch) {
      std::memset(exps[ch] + kMaxBin, 0, kBins - kMaxBin);
      std::memset(bap[ch] + kMaxBin, 0, kBins - kMaxBin);
      // Makes the next block calculate the allocation afresh instead of trusting values from the
      // bad one.
      alloc_valid[ch] = false;
    }
    error = true;
  }
  return !error;
}

bool Ac3Decoder::State::DecodeBlock(int blk) {
  // The arrays still hold the previous block's time samples, and mantissas fill only the coded
  // bins, so without this the rest would reach the transform as noise.
  for (int ch = 0; ch < bsi.nfchans; ++ch) std::memset(samples[ch], 0, sizeof(samples[ch]));
  if (bsi.lfeon) std::memset(samples[kLfeSlot], 0, sizeof(samples[kLfeSlot]));
  ParseAudblk();
  DecodeExponents();
  // Stops before bad exponents or an impossible coupling range are used to read mantissas.
  if (error) return false;
  AllocateBits();
  DecodeMantissas();
  // Checked before Transform(), so that damaged mantissas do not enter the overlap that the next
  // block adds.
  if (error) return false;
  if (bsi.acmod == kAcmod20) Rematrix();
  Transform();
  // A block is 256 pairs, or 512 values, so block 5 starts at 2560.
  Downmix(staging + blk * 512);
  return EndOfBlockChecks();
}

// ---------------------------------------------------------------------------
// Ac3Decoder

Ac3Decoder::Ac3Decoder() : Ac3Decoder(Ac3Config{}) {}

Ac3Decoder::Ac3Decoder(const Ac3Config& config) : s_(std::make_unique<State>()) {
  // Must come before Init(), which builds the gain table from dr_control.
  s_->config = config;
  s_->dsp = GetImdctDsp();
  s_->Init();
}

// Defined here because State is complete only in this file, and deleting it needs the full type.
Ac3Decoder::~Ac3Decoder() = default;

void Ac3Decoder::Init() { s_->Init(); }
void Ac3Decoder::set_config(const Ac3Config& config) { s_->config = config; }
const Ac3Config& Ac3Decoder::config() const { return s_->config; }
PcmBuffer& Ac3Decoder::pcm() { return s_->pcm; }

const int16_t* Ac3Decoder::DecodeNext(const uint8_t*& p, const uint8_t* end) { return s_->Next(p, end); }

uint32_t Ac3Decoder::Decode(std::span<const uint8_t> payload, uint32_t pcm_offset) {
  const uint8_t* p = payload.data();
  const uint8_t* end = p + payload.size();
  while (const int16_t* frame = s_->Next(p, end)) {
    // Room is made before the copy, keeping the PCM already written. Seven frames plus one fill
    // the initial 49152 bytes exactly; a ninth doubles the buffer to 98304.
    s_->pcm.Reserve(pcm_offset + PcmBuffer::kFrameBytes, pcm_offset);
    std::memcpy(s_->pcm.data() + pcm_offset, frame, PcmBuffer::kFrameBytes);
    pcm_offset += PcmBuffer::kFrameBytes;
  }
  return pcm_offset;
}

uint32_t Ac3Decoder::sample_rate() const { return s_->sample_rate; }
uint32_t Ac3Decoder::bit_rate_kbps() const { return s_->kbps; }
uint32_t Ac3Decoder::frame_bytes() const { return static_cast<uint32_t>(s_->frame_words) * 2; }
int Ac3Decoder::frmsizecod() const { return s_->frmsizecod; }
int Ac3Decoder::fscod() const { return s_->fscod; }
int Ac3Decoder::acmod() const { return s_->bsi.acmod; }
int Ac3Decoder::nfchans() const { return s_->bsi.nfchans; }
bool Ac3Decoder::lfeon() const { return s_->bsi.lfeon != 0; }
const char* Ac3Decoder::channel_text() const { return Ac3ChannelText(s_->bsi.acmod); }
bool Ac3Decoder::error_flag() const { return s_->error; }
const Ac3Stats& Ac3Decoder::stats() const { return s_->stats; }
std::span<const uint32_t, 7> Ac3Decoder::audblk_bit_offsets() const {
  return std::span<const uint32_t, 7>(s_->audblk_bits);
}
int32_t Ac3Decoder::peak() const { return s_->peak; }
void Ac3Decoder::ResetPeak() { s_->peak = 1; }

void Ac3DecoderInit(Ac3Decoder& decoder) { decoder.Init(); }

uint32_t Ac3Decode(Ac3Decoder& decoder, const uint8_t* data, uint32_t length, uint32_t pcm_offset) {
  return decoder.Decode(std::span<const uint8_t>(data, length), pcm_offset);
}

uint32_t Ac3FrameSizeWords(int frmsizecod, int fscod) {
  // The size table has 38 rows. The 0 returned for other codes makes Next() drop the header.
  if (frmsizecod < 0 || frmsizecod >= 38 || fscod < 0 || fscod > 2) return 0;
  return kFrameSizeTable[frmsizecod].words[fscod];
}

uint32_t Ac3BitRateKbps(int frmsizecod) {
  if (frmsizecod < 0 || frmsizecod >= 38) return 0;
  return kFrameSizeTable[frmsizecod].kbps;
}

uint32_t Ac3SampleRate(int fscod) {
  static constexpr uint32_t kRates[4] = {48000, 44100, 32000, 0};
  // The mask keeps the index inside the table for any argument.
  return kRates[fscod & 3];
}

const char* Ac3ChannelText(int acmod) {
  static constexpr const char* kText[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
  return kText[acmod & 7];
}

const char* Ac3ChannelFileText(int acmod) {
  static constexpr const char* kText[8] = {"1+1", "1_0", "2_0", "3_0", "2_1", "3_1", "2_2", "3_2"};
  return kText[acmod & 7];
}

}  // namespace kestrel
