// Macroblock layer: addressing, modes, motion vectors, coded block pattern,
// coefficients with intra DC prediction and inverse quantisation, and the
// reconstruction of each macroblock into the current picture.

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "input/bit_reader.h"
#include "video/block_place.h"
#include "video/idct.h"
#include "video/motion.h"
#include "video/picture.h"
#include "video/vlc.h"

namespace kestrel {

enum MacroblockFlags : int {
  kMbIntra = 1,
  kMbPattern = 2,
  kMbBackward = 4,
  kMbForward = 8,
  kMbQuant = 16,
};

// Enough blocks for 4:4:4, so no chroma format can run past the store.
constexpr int kMaxBlocks = 12;

struct MacroblockState {
  // All zero between macroblocks; a block is cleared once it has been used.
  alignas(128) int16_t block[kMaxBlocks][64] = {};
  int32_t dc_pred[3] = {};
  McMacroblock mv;  // vectors, field selects, dmvector, motion type, directions
  int32_t flags = 0;
  int32_t dct_type = 0;
  int32_t cbp = 0;
  int32_t quantiser_scale = 0;
  // Matrix entries times the quantiser scale: intra, non-intra, chroma intra,
  // chroma non-intra (raster order), for weighted_q.
  int32_t weighted[4][64];
  int32_t weighted_q = -1;
  int32_t idct_algorithm = -1;
  IdctFn idct = nullptr;
  bool idct_fixed = false;
  IdctFn idct_row0 = nullptr;  // fixed-point shortcuts for zero rows
  IdctFn idct_top4 = nullptr;
  int64_t last_picture = -1;
};

MacroblockState* CreateMacroblockState() { return new MacroblockState; }
void DestroyMacroblockState(MacroblockState* s) { delete s; }

int64_t LastSlicePicture(const DecoderState& d) { return d.mb ? d.mb->last_picture : -1; }
void SetLastSlicePicture(DecoderState& d, int64_t key) {
  if (d.mb) d.mb->last_picture = key;
}
void ForgetLastSlicePicture(DecoderState& d) {
  if (d.mb) d.mb->last_picture = -1;
}

namespace {

inline uint32_t LoadBE32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// The bit reader's state held here for the slice: the block stores could
// otherwise alias it (the build does not assume strict aliasing). The read
// pointer is held too, with the bound below which the reader's refill takes
// the next word straight from the block, so the common refill is inline;
// any other refill goes through the reader and happens at the same point.
struct Bits {
  uint64_t w;
  int avail;
  int64_t rp;
  int64_t limit;
  const uint8_t* data;
  BitReader* br;
  bool live = true;  // false while the reader itself holds the state

  explicit Bits(BitReader& r) : br(&r) { Load(); }
  ~Bits() {
    if (live) Sync();
  }
  Bits(const Bits&) = delete;
  Bits& operator=(const Bits&) = delete;

  uint32_t Show(int n) const { return static_cast<uint32_t>(w >> (64 - n)); }
  uint32_t Show32() const { return static_cast<uint32_t>(w >> 32); }
  void Flush(int n) {
    w <<= n;
    avail -= n;
    if (avail <= 32) Refill();
  }
  uint32_t Get(int n) {
    uint32_t v = Show(n);
    Flush(n);
    return v;
  }
  void Refill() {
    if (rp < limit) [[likely]] {
      w |= static_cast<uint64_t>(LoadBE32(data + rp)) << (32 - avail);
      rp += 4;
      avail += 32;
    } else {
      RefillSlow();
    }
  }
  void Sync() {
    br->window = w;
    br->avail = avail;
    br->in.cur = data + rp;
  }
  void Load() {
    w = br->window;
    avail = br->avail;
    data = br->in.base;
    rp = br->in.cur - data;
    // BitReader::ReloadNextWord's condition for reading the span directly.
    limit = (br->in.end - data) - 4;
  }
  // The end of the span: the reader asks its source for more, which may
  // read blocks or end. Should it unwind, the reader keeps the state it has,
  // as if the slice had used it directly.
  [[gnu::noinline]] void RefillSlow() {
    Sync();
    live = false;
    br->ReloadNextWord();
    live = true;
    Load();
  }
};

// A copy of the slice's reader in locals for a stretch of decoding (the
// compiler keeps it in registers), written back when the stretch ends.
struct LocalBits {
  Bits& home;
  uint64_t w;
  int avail;
  int64_t rp, limit;
  const uint8_t* data;

  explicit LocalBits(Bits& b) : home(b), w(b.w), avail(b.avail), rp(b.rp), limit(b.limit), data(b.data) {}
  ~LocalBits() {
    home.w = w;
    home.avail = avail;
    home.rp = rp;
    home.limit = limit;
  }
  LocalBits(const LocalBits&) = delete;
  LocalBits& operator=(const LocalBits&) = delete;

  uint32_t Show(int n) const { return static_cast<uint32_t>(w >> (64 - n)); }
  void Flush(int n) {
    w <<= n;
    avail -= n;
    if (avail > 32) return;
    if (rp < limit) [[likely]] {
      w |= static_cast<uint64_t>(LoadBE32(data + rp)) << (32 - avail);
      rp += 4;
      avail += 32;
      return;
    }
    home.w = w;
    home.avail = avail;
    home.rp = rp;
    home.RefillSlow();
    w = home.w;
    avail = home.avail;
    rp = home.rp;
    limit = home.limit;
    data = home.data;  // the next span may lie anywhere
  }
  uint32_t Get(int n) {
    const uint32_t v = Show(n);
    Flush(n);
    return v;
  }
};

// Everything that stays the same for the macroblocks of one slice.
struct Slice {
  Bits bits;
  const VlcTables& t;
  MacroblockState& s;
  const PictureInfo& pic;
  bool frame_picture;
  PictureStructure structure;
  PictureCodingType coding_type;
  int mb_width;
  int chroma_format;
  int block_count;
  ptrdiff_t W, Wc;
  uint8_t* cur[3];  // current planes, already on the field's first row
  McPicture mc;
  const int32_t* matrix[4];
  const uint8_t* scan;
  const DctTable* intra_table;
  int dc_shift;
  int r_size[2][2];
  // Block placement: block b of the macroblock at (mbx, mby) starts at
  // cur[block_plane[b]] + mbx * mb_step_x[k] + mby * mb_step_y[k] (k = 0 for
  // luminance, 1 for chrominance) + block_offset[dct_type][b], rows
  // block_step[dct_type][b] apart.
  int block_plane[kMaxBlocks];
  ptrdiff_t block_offset[2][kMaxBlocks];
  ptrdiff_t block_step[2][kMaxBlocks];
  ptrdiff_t mb_step_x[2], mb_step_y[2];

  const int32_t* idct_algorithm;

  Slice(DecoderState& d, MacroblockState& st)
      : bits(d.bits), t(GetVlcTables()), s(st), pic(d.h.pic), idct_algorithm(d.idct_algorithm) {}
};

void SetupPlacement(Slice& c);

int ClampRSize(int f_code) {
  int r = f_code - 1;
  return r < 0 ? 0 : (r > 14 ? 14 : r);
}

void SetupSlice(DecoderState& d, Slice& c) {
  const FrameSizes& v = d.sizes;
  const FrameStore& fs = d.frames;
  const PictureInfo& pic = d.h.pic;
  const SequenceInfo& seq = d.h.seq;
  c.structure = pic.picture_structure;
  c.frame_picture = pic.picture_structure == PictureStructure::kFrame;
  c.coding_type = pic.picture_coding_type;
  c.mb_width = v.mb_width;
  c.chroma_format = v.chroma_format;
  c.block_count = v.block_count > kMaxBlocks ? kMaxBlocks : v.block_count;
  c.W = v.coded_width;
  c.Wc = v.chroma_width;
  for (int k = 0; k < 3; ++k) c.cur[k] = fs.current[k];
  McPicture& mc = c.mc;
  const bool bottom = pic.picture_structure == PictureStructure::kBottomField;
  for (int k = 0; k < 3; ++k) {
    mc.forward.plane[k] = fs.forward[k];
    mc.backward.plane[k] = fs.backward[k];
    // Motion compensation takes frame row 0 and applies the field itself.
    mc.current.plane[k] = fs.current[k] - (bottom ? (k == 0 ? c.W : c.Wc) : 0);
  }
  mc.geometry = MakeMcGeometry(v.coded_width, v.coded_height, c.chroma_format);
  mc.picture_structure = c.structure;
  mc.picture_coding_type = c.coding_type;
  mc.second_field = d.second_field != 0;
  mc.top_field_first = pic.top_field_first != 0;
  mc.dsp = &GetMcDsp();
  const bool chroma_own = c.chroma_format != kChroma420;
  c.matrix[0] = seq.intra_quantiser_matrix;
  c.matrix[1] = seq.non_intra_quantiser_matrix;
  c.matrix[2] = chroma_own ? seq.chroma_intra_quantiser_matrix : seq.intra_quantiser_matrix;
  c.matrix[3] = chroma_own ? seq.chroma_non_intra_quantiser_matrix : seq.non_intra_quantiser_matrix;
  c.scan = kScan[pic.alternate_scan ? 1 : 0];
  c.intra_table = pic.intra_vlc_format ? &c.t.dct_one : &c.t.dct_zero_intra;
  c.dc_shift = 3 - (pic.intra_dc_precision & 3);
  for (int s = 0; s < 2; ++s)
    for (int k = 0; k < 2; ++k) c.r_size[s][k] = ClampRSize(pic.f_code[s][k]);
  SetupPlacement(c);

  MacroblockState& st = c.s;
  std::memset(st.dc_pred, 0, sizeof st.dc_pred);
  std::memset(st.mv.pmv, 0, sizeof st.mv.pmv);
  st.quantiser_scale = pic.quantiser_scale;
  st.weighted_q = -1;  // the matrices may have changed since the last slice
  st.idct_algorithm = -1;
  st.last_picture = PictureKey(d.frame_counter, d.second_field);
}

void UpdateWeights(const Slice& c, MacroblockState& s) {
  if (s.weighted_q == s.quantiser_scale) return;
  const int q = s.quantiser_scale;
  const int matrices = c.chroma_format == kChroma420 ? 2 : 4;
  for (int m = 0; m < matrices; ++m)
    for (int i = 0; i < 64; ++i) s.weighted[m][i] = c.matrix[m][i] * q;
  if (matrices == 2) {
    std::memcpy(s.weighted[2], s.weighted[0], sizeof s.weighted[0]);
    std::memcpy(s.weighted[3], s.weighted[1], sizeof s.weighted[1]);
  }
  s.weighted_q = q;
}

// macroblock_address_increment; -1 when the code is invalid.
int ReadAddressIncrement(Bits& b, const VlcTables& t) {
  int increment = 0;
  for (;;) {
    const VlcEntry e = t.address_increment[b.Show(11)];
    if (e.value == kMbaEscape) {
      b.Flush(11);
      increment += 33;
      // No picture is that wide; a run of escapes is damage.
      if (increment > (1 << 20)) return -1;
      continue;
    }
    if (e.value == kMbaStuffing) {
      b.Flush(11);
      continue;
    }
    if (e.len == 0) return -1;
    b.Flush(e.len);
    return increment + e.value;
  }
}

// One vector into pmv[2] (13818-2 7.6.3.1). Returns false on a motion code
// that does not exist (it counts as 0).
// `copy`, when given, receives the vector too (stored value by value: a
// copy loaded from pmv would wait for these stores).
[[gnu::always_inline]] inline bool DecodeVector(Slice& c, LocalBits& b, int* pmv, const int* r_size, bool mvscale,
                                                bool dmv, int* dmvector, int* copy = nullptr) {
  bool ok = true;
  for (int t = 0; t < 2; ++t) {
    const int r = r_size[t];
    int pred = pmv[t];
    if (t == 1 && mvscale) pred >>= 1;
    int code = 0;
    const uint32_t peek = b.Show(11);
    if (peek & 0x400) {
      b.Flush(1);
    } else {
      const VlcEntry e = c.t.motion_code[peek];
      if (e.len == 0) {
        ok = false;
      } else {
        b.Flush(e.len);
        code = e.value;
      }
    }
    int value = pred;
    if (code != 0) {
      const int residual = r != 0 ? static_cast<int>(b.Get(r)) : 0;
      const int magnitude = (((code > 0 ? code : -code) - 1) << r) + residual + 1;
      value = code > 0 ? pred + magnitude : pred - magnitude;
      const int lim = 16 << r;
      if (value >= lim)
        value -= 2 * lim;
      else if (value < -lim)
        value += 2 * lim;
    }
    if (t == 1 && mvscale) value *= 2;
    pmv[t] = value;
    if (copy) copy[t] = value;
    if (dmv) {
      const uint32_t d = b.Show(2);
      if (d & 2) {
        dmvector[t] = (d & 1) ? -1 : 1;
        b.Flush(2);
      } else {
        dmvector[t] = 0;
        b.Flush(1);
      }
    }
  }
  return ok;
}

// DecodeMotionVectors: one direction's vectors.
[[gnu::always_inline]] inline bool DecodeMotionVectors(Slice& c, int s, int mv_count, bool field_format, bool dmv,
                                                       bool mvscale) {
  McMacroblock& m = c.s.mv;
  LocalBits b(c.bits);
  bool ok;
  if (mv_count == 1) {
    if (field_format && !dmv) m.mvfs[0][s] = m.mvfs[1][s] = static_cast<int>(b.Get(1));
    ok = DecodeVector(c, b, m.pmv[0][s], c.r_size[s], mvscale, dmv, m.dmvector, m.pmv[1][s]);
  } else {
    m.mvfs[0][s] = static_cast<int>(b.Get(1));
    ok = DecodeVector(c, b, m.pmv[0][s], c.r_size[s], mvscale, false, m.dmvector);
    m.mvfs[1][s] = static_cast<int>(b.Get(1));
    ok &= DecodeVector(c, b, m.pmv[1][s], c.r_size[s], mvscale, false, m.dmvector);
  }
  return ok;
}

// 128 bytes in eight aligned stores (a memset of this size becomes a slow
// string instruction).
inline void ClearBlock(int16_t* blk) {
  // Written out: a loop is turned back into the memset.
  const __m128i z = _mm_setzero_si128();
  __m128i* b = reinterpret_cast<__m128i*>(blk);
  _mm_store_si128(b + 0, z);
  _mm_store_si128(b + 1, z);
  _mm_store_si128(b + 2, z);
  _mm_store_si128(b + 3, z);
  _mm_store_si128(b + 4, z);
  _mm_store_si128(b + 5, z);
  _mm_store_si128(b + 6, z);
  _mm_store_si128(b + 7, z);
}

inline int16_t Low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(v))); }

// The coefficients of the coded blocks of a macroblock into its all-zero
// blocks: the intra DC (from its predictor) and AC, or the non-intra
// coefficients, dequantised as they are read. `order` has block k at bit
// 31 - k; last[k] receives the scan position after block k's last
// coefficient (1 when nothing but its blk[0] was written), and *coded bit k
// for each block k decoded. Returns false on an invalid code or a run past a
// block. The reader's window stays in registers across the blocks.
template <bool kIntra>
[[gnu::noinline]] bool DecodeBlocks(Slice& c, uint32_t order, uint16_t* last, uint32_t* coded) {
  Bits& bits = c.bits;
  uint64_t w = bits.w;
  int avail = bits.avail;
  int64_t rp = bits.rp, limit = bits.limit;
  const uint8_t* data = bits.data;
  auto flush = [&](int n) {
    w <<= n;
    avail -= n;
    if (avail <= 32) {
      if (rp < limit) [[likely]] {
        w |= static_cast<uint64_t>(LoadBE32(data + rp)) << (32 - avail);
        rp += 4;
        avail += 32;
      } else {
        bits.w = w;
        bits.avail = avail;
        bits.rp = rp;
        bits.RefillSlow();
        w = bits.w;
        avail = bits.avail;
        rp = bits.rp;
        limit = bits.limit;
        data = bits.data;  // the next span may lie anywhere
      }
    }
  };
  auto done = [&](bool result) {
    bits.w = w;
    bits.avail = avail;
    bits.rp = rp;
    bits.limit = limit;
    return result;
  };
  MacroblockState& s = c.s;
  const uint8_t* const scan = c.scan;
  uint32_t got = 0;
  for (uint32_t left = order; left != 0;) {
    const int b = __builtin_clz(left);
    left ^= 0x80000000u >> b;
    int16_t* const blk = s.block[b];
    const int32_t* wq;
    const DctTable* tab;
    intptr_t i;  // pointer-wide: it indexes the scan
    if constexpr (kIntra) {
      wq = s.weighted[b < 4 ? 0 : 2];
      tab = c.intra_table;
      const VlcEntry* dc_table = b < 4 ? c.t.dc_size_luma : c.t.dc_size_chroma;
      const uint32_t top = static_cast<uint32_t>(w >> 32);
      const VlcEntry e = dc_table[top >> 22];
      if (e.len == 0) return done(false);
      const int size = e.value;
      int diff = 0;
      if (size != 0) {
        const int d = static_cast<int>((top << e.len) >> (32 - size));
        diff = (d >> (size - 1)) ? d : d - (1 << size) + 1;
      }
      flush(e.len + size);
      const int comp = b < 4 ? 0 : 1 + (b & 1);
      s.dc_pred[comp] += diff;
      blk[0] = Low16(s.dc_pred[comp] * (1 << c.dc_shift));
      i = 1;
    } else {
      wq = s.weighted[b < 4 ? 1 : 3];
      tab = &c.t.dct_zero;
      i = 0;
      const uint32_t top = static_cast<uint32_t>(w >> 32);
      if (top >> 31) {  // "1s": run 0, level 1, only as the first coefficient
        const int value = (3 * wq[0]) >> 5;
        blk[0] = Low16((top >> 30) & 1 ? -value : value);
        flush(2);
        i = 1;
      }
    }
    for (;;) {
      // DctLookup on the window itself: one shift less between one code's
      // length and the next code's entry.
      const DctEntry& e = w >= (uint64_t{0x04000000} << 32) ? tab->short_codes[w >> 55] : tab->long_codes[w >> 47];
      // The markers are above 63 too, so one test finds them and runs past
      // the block.
      i += e.run;
      if (i <= 63) [[likely]] {
        const int pos = scan[i];
        const int value = (e.mult * wq[pos] + e.bias) >> (kIntra ? 4 : 5);
        flush(e.len);
        blk[pos] = Low16(value);
        ++i;
        continue;
      }
      i -= e.run;
      if (e.run == kDctEob) {
        flush(e.len);
        last[b] = static_cast<uint16_t>(i);
        got |= 1u << b;
        break;
      }
      if (e.run != kDctEscape) {
        if (e.run < kDctEob) flush(e.len);  // a run past the block
        return done(false);
      }
      const uint32_t top = static_cast<uint32_t>(w >> 32);
      i += static_cast<int>((top >> 20) & 63);
      const int raw = static_cast<int>((top >> 8) & 4095);
      const bool negative = raw > 2047;
      const int level = negative ? 4096 - raw : raw;
      flush(kDctEscapeBits);
      if (i > 63) return done(false);
      const int pos = scan[i];
      const int value = kIntra ? (level * wq[pos]) >> 4 : ((2 * level + 1) * wq[pos]) >> 5;
      blk[pos] = Low16(negative ? -value : value);
      ++i;
    }
  }
  *coded = got;
  return done(true);
}

// Where block b of the macroblock at (mbx, mby) lies, and its row step.
uint8_t* BlockDestination(const Slice& c, int b, int mbx, int mby, int dct_type, ptrdiff_t* step) {
  const int x = 16 * mbx, y = 16 * mby;
  if (b < 4) {
    const int col = x + 8 * (b & 1);
    if (!c.frame_picture) {
      *step = 2 * c.W;
      return c.cur[0] + (y + 8 * (b >> 1)) * (2 * c.W) + col;
    }
    if (dct_type) {
      *step = 2 * c.W;
      return c.cur[0] + (y + (b >> 1)) * c.W + col;
    }
    *step = c.W;
    return c.cur[0] + (y + 8 * (b >> 1)) * c.W + col;
  }
  uint8_t* plane = c.cur[(b & 1) ? 2 : 1];
  const int col = (c.chroma_format == kChroma444 ? x : x / 2) + 8 * ((b >> 3) & 1);
  const int base = c.chroma_format == kChroma420 ? y / 2 : y;
  const int lower = c.chroma_format == kChroma420 ? 0 : (b >> 1) & 1;
  if (!c.frame_picture) {
    *step = 2 * c.Wc;
    return plane + (base + 8 * lower) * (2 * c.Wc) + col;
  }
  if (dct_type && c.chroma_format != kChroma420) {
    *step = 2 * c.Wc;
    return plane + (base + lower) * c.Wc + col;
  }
  *step = c.Wc;
  return plane + (base + 8 * lower) * c.Wc + col;
}

void SetupPlacement(Slice& c) {
  ptrdiff_t step;
  for (int b = 0; b < c.block_count; ++b) {
    const int plane = b < 4 ? 0 : ((b & 1) ? 2 : 1);
    c.block_plane[b] = plane;
    for (int dct = 0; dct < 2; ++dct) {
      c.block_offset[dct][b] = BlockDestination(c, b, 0, 0, dct, &step) - c.cur[plane];
      c.block_step[dct][b] = step;
    }
  }
  // The positions are linear in the macroblock's column and row.
  for (int k = 0; k < 2; ++k) {
    const int b = k == 0 ? 0 : 4;
    const uint8_t* origin = BlockDestination(c, b, 0, 0, 0, &step);
    c.mb_step_x[k] = BlockDestination(c, b, 1, 0, 0, &step) - origin;
    c.mb_step_y[k] = BlockDestination(c, b, 0, 1, 0, &step) - origin;
  }
}

void SelectIdct(const int32_t* algorithm, MacroblockState& s) {
  // The menu may change the transform during a run: read it per macroblock.
  const int alg = std::atomic_ref<const int32_t>(*algorithm).load(std::memory_order_relaxed);
  if (alg == s.idct_algorithm) return;
  s.idct_algorithm = alg;
  s.idct = IdctFor(alg);
  s.idct_fixed = alg == 1 || alg == 2 || alg == 5;
  const IdctDsp dsp = ActiveIdctDsp();
  s.idct_row0 = dsp.fixed_row0;
  s.idct_top4 = dsp.fixed_top4;
}

// The fixed-point transform, by the rows that carry coefficients.
inline void IdctFixedByRows(const MacroblockState& s, int16_t* blk) {
  const __m128i* r = reinterpret_cast<const __m128i*>(blk);
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7]));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, zero)) != 0xFFFF) {
    s.idct(blk);
    return;
  }
  const __m128i low = _mm_or_si128(_mm_or_si128(r[1], r[2]), r[3]);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(low, zero)) == 0xFFFF)
    s.idct_row0(blk);
  else
    s.idct_top4(blk);
}

// Back to all zero after a block was used (or abandoned).
inline void ClearBlocks(MacroblockState& s, int count) {
  for (int b = 0; b < count; ++b) ClearBlock(s.block[b]);
}

// Prediction (non-intra), then the transform and placement of every coded
// block. Blocks that carry no coefficients add nothing and are passed over.
// The blocks are left all zero again: a DC-only block under the fixed-point
// transform is placed straight from its coefficient, which is then the only
// one to clear.
VideoError Reconstruct(Slice& c, int mbx, int mby, uint32_t coded, const uint16_t* last) {
  MacroblockState& s = c.s;
  const bool intra = (s.flags & kMbIntra) != 0;
  if (!intra) {
    McMacroblock& m = s.mv;
    m.bx = 16 * mbx;
    m.by = 16 * mby;
    m.motion_forward = (s.flags & kMbForward) != 0;
    m.motion_backward = (s.flags & kMbBackward) != 0;
    if (!FormPredictions(c.mc, m)) {
      if (coded) ClearBlocks(s, c.block_count);
      return VideoError::kMotionType;
    }
  }
  if (coded == 0) return VideoError::kNone;
  SelectIdct(c.idct_algorithm, s);
  const ptrdiff_t luma = mbx * c.mb_step_x[0] + mby * c.mb_step_y[0];
  const ptrdiff_t chroma = mbx * c.mb_step_x[1] + mby * c.mb_step_y[1];
  uint8_t* const base[3] = {c.cur[0] + luma, c.cur[1] + chroma, c.cur[2] + chroma};
  const int dct = s.dct_type ? 1 : 0;
  for (uint32_t left = coded; left != 0; left &= left - 1) {
    const int b = __builtin_ctz(left);
    int16_t* blk = s.block[b];
    const ptrdiff_t step = c.block_step[dct][b];
    uint8_t* dst = base[c.block_plane[b]] + c.block_offset[dct][b];
    if (s.idct_fixed && last[b] <= 1) {
      if (intra)
        place::PutDc(blk[0], dst, step);
      else
        place::AddDc(blk[0], dst, step);
      blk[0] = 0;
      continue;
    }
    if (s.idct_fixed)
      IdctFixedByRows(s, blk);
    else
      s.idct(blk);
    if (intra)
      place::PutIntra(blk, dst, step);
    else
      place::AddNonIntra(blk, dst, step);
    ClearBlock(blk);
  }
  return VideoError::kNone;
}

VideoError DecodeCodedMacroblock(Slice& c, int mbx, int mby) {
  Bits& b = c.bits;
  MacroblockState& s = c.s;
  McMacroblock& m = s.mv;
  const PictureInfo& pic = c.pic;

  // macroblock_type
  int flags;
  switch (c.coding_type) {
    case PictureCodingType::kI: {
      const uint32_t w = b.Show(2);
      if (w & 2) {
        flags = kMbIntra;
        b.Flush(1);
      } else if (w == 1) {
        flags = kMbIntra | kMbQuant;
        b.Flush(2);
      } else {
        return VideoError::kMacroblockType;
      }
      break;
    }
    case PictureCodingType::kP:
    case PictureCodingType::kB: {
      const VlcEntry e = (c.coding_type == PictureCodingType::kP ? c.t.mb_type_p : c.t.mb_type_b)[b.Show(6)];
      if (e.len == 0) return VideoError::kMacroblockType;
      b.Flush(e.len);
      flags = e.value;
      break;
    }
    default: return VideoError::kMacroblockType;  // D-pictures are not supported
  }
  s.flags = flags;
  const bool intra = (flags & kMbIntra) != 0;
  const bool concealment = intra && pic.concealment_motion_vectors;

  // Motion type and the values it implies.
  if (flags & (kMbForward | kMbBackward)) {
    m.motion_type =
        (c.frame_picture && pic.frame_pred_frame_dct) ? MotionType::kFrame : static_cast<MotionType>(b.Get(2));
  } else if (concealment) {
    m.motion_type = c.frame_picture ? MotionType::kFrame : MotionType::kField;
  }
  const MotionType mt = m.motion_type;
  int mv_count;
  bool field_format;
  if (c.frame_picture) {
    mv_count = mt == MotionType::kField ? 2 : 1;
    field_format = mt != MotionType::kFrame;
  } else {
    mv_count = mt == MotionType::k16x8 ? 2 : 1;
    field_format = true;
  }
  const bool dmv = mt == MotionType::kDualPrime;
  const bool mvscale = field_format && c.frame_picture;

  s.dct_type = (c.frame_picture && !pic.frame_pred_frame_dct && (flags & (kMbIntra | kMbPattern)))
                   ? static_cast<int>(b.Get(1))
                   : 0;

  if (flags & kMbQuant) {
    const int code = static_cast<int>(b.Get(5));
    s.quantiser_scale = pic.q_scale_type ? kNonLinearQuantiserScale[code] : 2 * code;
  }

  bool vectors_ok = true;
  if ((flags & kMbForward) || concealment)
    vectors_ok &= DecodeMotionVectors(c, 0, mv_count, field_format, dmv, mvscale);
  if (flags & kMbBackward) vectors_ok &= DecodeMotionVectors(c, 1, mv_count, field_format, dmv, mvscale);
  if (concealment) b.Flush(1);  // marker bit
  if (!vectors_ok) return VideoError::kMotionCode;

  uint32_t cbp;
  if (flags & kMbPattern) {
    const VlcEntry e = c.t.coded_block_pattern[b.Show(9)];
    if (e.len == 0) return VideoError::kCodedBlockPattern;
    b.Flush(e.len);
    cbp = static_cast<uint32_t>(e.value);
    if (c.chroma_format == kChroma422) cbp = (cbp << 2) | b.Get(2);
    if (c.chroma_format == kChroma444) cbp = (cbp << 6) | b.Get(6);
  } else {
    cbp = intra ? (1u << c.block_count) - 1 : 0;
  }
  s.cbp = static_cast<int>(cbp);

  // Coefficients; `coded` has bit b for block b.
  UpdateWeights(c, s);
  // cbp has block k at bit block_count - 1 - k: at bit 31 - k once shifted.
  const uint32_t order = c.block_count ? cbp << (32 - c.block_count) : 0;
  uint16_t last[kMaxBlocks];
  uint32_t coded = 0;  // bit b for block b
  if (order != 0 &&
      !(intra ? DecodeBlocks<true>(c, order, last, &coded) : DecodeBlocks<false>(c, order, last, &coded))) {
    ClearBlocks(s, c.block_count);
    return VideoError::kCoefficient;
  }

  // Predictor resets.
  if (intra && !concealment) std::memset(m.pmv, 0, sizeof m.pmv);
  if (!intra) s.dc_pred[0] = s.dc_pred[1] = s.dc_pred[2] = 0;
  if (c.coding_type == PictureCodingType::kP && !intra && !(flags & kMbForward)) {
    m.pmv[0][0][0] = m.pmv[0][0][1] = m.pmv[1][0][0] = m.pmv[1][0][1] = 0;
    if (c.frame_picture) {
      m.motion_type = MotionType::kFrame;
    } else {
      m.motion_type = MotionType::kField;
      m.mvfs[0][0] = c.structure == PictureStructure::kBottomField ? 1 : 0;
    }
  }
  return Reconstruct(c, mbx, mby, coded, last);
}

// A skipped macroblock's predictors, modes and the check that it has
// something to be predicted from.
VideoError SkipMacroblockState(Slice& c) {
  MacroblockState& s = c.s;
  McMacroblock& m = s.mv;
  s.dc_pred[0] = s.dc_pred[1] = s.dc_pred[2] = 0;
  if (c.coding_type == PictureCodingType::kP) m.pmv[0][0][0] = m.pmv[0][0][1] = m.pmv[1][0][0] = m.pmv[1][0][1] = 0;
  if (c.frame_picture) {
    m.motion_type = MotionType::kFrame;
  } else {
    m.motion_type = MotionType::kField;
    m.mvfs[0][0] = m.mvfs[0][1] = c.structure == PictureStructure::kBottomField ? 1 : 0;
  }
  s.flags &= ~kMbIntra;
  s.dct_type = 0;
  s.cbp = 0;
  // Nothing to predict from: a skip in an I-picture, or a B-macroblock after
  // an intra one (no direction to repeat). Damage: the slice ends and the
  // macroblock is concealed.
  if (c.coding_type != PictureCodingType::kP &&
      (c.coding_type != PictureCodingType::kB || !(s.flags & (kMbForward | kMbBackward))))
    return VideoError::kAddressIncrement;
  return VideoError::kNone;
}

// `count` skipped macroblocks from (mbx, mby) on, all in that row; *done
// tells how many were decoded (up to the one that failed).
VideoError DecodeSkippedRun(Slice& c, int mbx, int mby, int count, int* done) {
  *done = 0;
  if (const VideoError e = SkipMacroblockState(c); e != VideoError::kNone) return e;
  // Every macroblock of the run leaves the state the first one left.
  McMacroblock& m = c.s.mv;
  m.bx = 16 * mbx;
  m.by = 16 * mby;
  m.motion_forward = (c.s.flags & kMbForward) != 0;
  m.motion_backward = (c.s.flags & kMbBackward) != 0;
  int k = FormSkippedRun(c.mc, m, count);
  for (; k < count; ++k)
    if (const VideoError e = Reconstruct(c, mbx + k, mby, 0, nullptr); e != VideoError::kNone) {
      *done = k;
      return e;
    }
  *done = count;
  return VideoError::kNone;
}

}  // namespace

int ReadFirstAddressIncrement(DecoderState& d) {
  Bits b(d.bits);
  return ReadAddressIncrement(b, GetVlcTables());
}

SliceResult DecodeSliceMacroblocks(DecoderState& d, int address, int mb_count) {
  MacroblockState* state = d.mb.get();
  if (state == nullptr) return {address, VideoError::kNone};
  Slice c(d, *state);
  SetupSlice(d, c);
  // A run that ended inside a macroblock may have left coefficients behind.
  ClearBlocks(*state, kMaxBlocks);
  VideoError error = VideoError::kNone;
  bool more = false;
  int pending = 1;
  int mbx = address % c.mb_width, mby = address / c.mb_width;
  for (;;) {
    if (pending == 0) {
      if (c.bits.Show(23) == 0) break;  // end of slice
      pending = ReadAddressIncrement(c.bits, c.t);
      if (pending < 0) {
        error = VideoError::kAddressIncrement;
        break;
      }
    }
    // A run of skipped macroblocks goes at once, to the row's end at most.
    const int run = pending == 1 ? 1 : std::max(1, std::min({pending - 1, mb_count - address, c.mb_width - mbx}));
    int done = 0;
    if (pending == 1) {
      error = DecodeCodedMacroblock(c, mbx, mby);
      done = error == VideoError::kNone ? 1 : 0;
    } else {
      error = DecodeSkippedRun(c, mbx, mby, run, &done);
    }
    address += done;
    mbx += done;
    pending -= done;
    if (error != VideoError::kNone) break;
    if (mbx == c.mb_width) {
      mbx = 0;
      ++mby;
    }
    if (address >= mb_count) {
      more = pending > 0 || c.bits.Show(23) != 0;
      break;
    }
  }
  d.h.pic.quantiser_scale = state->quantiser_scale;
  return {address, error, more};
}

}  // namespace kestrel
