// Macroblock prediction: FormPredictions against a sample-by-sample model of
// 13818-2 7.6 (reference field choice, vector scaling, half-sample rules,
// averaging), worked cases, dual-prime vector derivation, and hostile
// vectors that must stay inside the planes.
#include "video/motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kestrel {
namespace {

// The model below works on the coded numbers.
int Code(MotionType t) { return static_cast<int>(t); }

// One picture of the store; every plane is its own exactly sized heap block
// so that a sanitizer reports any read or write past a plane.
struct Frame {
  std::array<std::vector<uint8_t>, 3> p;
};

struct Dims {
  int w[3], h[3];
  int sx, sy;  // chroma subsampling divisors
};

Dims DimsOf(int W, int H, int cf) {
  Dims d;
  d.sx = cf == 3 ? 1 : 2;
  d.sy = cf == 1 ? 2 : 1;
  d.w[0] = W;
  d.h[0] = H;
  d.w[1] = d.w[2] = W / d.sx;
  d.h[1] = d.h[2] = H / d.sy;
  return d;
}

Frame MakeFrame(const Dims& d, std::mt19937& rng) {
  Frame f;
  for (int c = 0; c < 3; ++c) {
    f.p[c].resize(size_t(d.w[c]) * d.h[c]);
    for (auto& b : f.p[c]) b = static_cast<uint8_t>(rng());
  }
  return f;
}

McRefPicture Ref(const Frame& f) { return {{f.p[0].data(), f.p[1].data(), f.p[2].data()}}; }
McDstPicture Dst(Frame& f) { return {{f.p[0].data(), f.p[1].data(), f.p[2].data()}}; }

// ---------------------------------------------------------------------------
// The model. Written from the standard's description, sample by sample: a
// prediction block names its reference frame, the field it reads (or the
// frame), the luminance area and the luminance vector; chroma is derived
// with the standard's truncating division.

int FloorHalf(double v) { return static_cast<int>(std::floor(v / 2.0)); }
int TruncDiv(int v, int d) { return static_cast<int>(std::trunc(double(v) / d)); }
int RoundHalfAway(double v) { return static_cast<int>(std::round(v)); }

struct ModelBlock {
  const Frame* ref;
  int src_field;  // -1 frame
  int rows;       // luminance rows of the block (16 or 8), in the block's line system
  int x, y;       // luminance position in the line system of the destination
  int vx, vy;     // luminance vector in half samples of that line system
};

struct Model {
  Dims d;
  int clamps = 0;  // blocks whose source had to be moved into the plane

  // The prediction of block b for component c, w x h samples.
  std::vector<int> Predict(const ModelBlock& b, int c) {
    const bool chroma = c > 0;
    const int w = chroma ? 16 / d.sx : 16;
    const int h = chroma ? b.rows / d.sy : b.rows;
    const int x0 = chroma ? b.x / d.sx : b.x, y0 = chroma ? b.y / d.sy : b.y;
    const int vx = chroma ? TruncDiv(b.vx, d.sx) : b.vx;
    const int vy = chroma ? TruncDiv(b.vy, d.sy) : b.vy;
    const int lines = b.src_field < 0 ? d.h[c] : d.h[c] / 2;
    int xh = vx - 2 * FloorHalf(vx), yh = vy - 2 * FloorHalf(vy);
    long long sx = (long long)x0 + FloorHalf(vx), sy = (long long)y0 + FloorHalf(vy);
    // Documented bounds rule: the block keeps its shape and moves into the plane.
    if (w + xh > d.w[c]) xh = 0;
    if (h + yh > lines) yh = 0;
    const long long cx = std::clamp<long long>(sx, 0, d.w[c] - w - xh);
    const long long cy = std::clamp<long long>(sy, 0, lines - h - yh);
    if (cx != sx || cy != sy) ++clamps;
    const uint8_t* plane = b.ref->p[c].data();
    auto at = [&](long long col, long long line) {
      const long long row = b.src_field < 0 ? line : 2 * line + b.src_field;
      EXPECT_TRUE(col >= 0 && col < d.w[c] && row >= 0 && row < d.h[c]);
      return int(plane[row * d.w[c] + col]);
    };
    std::vector<int> out(size_t(w) * h);
    for (int r = 0; r < h; ++r)
      for (int i = 0; i < w; ++i) {
        int sum = 0, n = 0;
        for (int j = 0; j <= yh; ++j)
          for (int k = 0; k <= xh; ++k, ++n) sum += at(cx + i + k, cy + r + j);
        out[r * w + i] = (sum + n / 2) / n;  // mean, halves rounded up
      }
    return out;
  }
};

// A direction's (or a dual-prime half's) prediction of the whole macroblock,
// in destination coordinates: per component, the frame rows (frame pictures)
// or field lines (field pictures) starting at the macroblock.
struct MbPrediction {
  std::array<std::vector<int>, 3> s;  // row-major, mb_w[c] x mb_h[c]
};

struct ModelResult {
  bool error = false;
  Frame expected;
  int clamps = 0;
};

void DualPrimeModel(int out[2][2], int mvx, int mvy, const int dmv[2], int structure, bool tff) {
  // 13818-2 table 7-11/7-12: m scales by temporal distance, e shifts by the
  // field offset; "//" rounds halves away from zero.
  auto vec = [&](int m, int e, int* o) {
    o[0] = RoundHalfAway(double(mvx) * m / 2) + dmv[0];
    o[1] = RoundHalfAway(double(mvy) * m / 2) + dmv[1] + e;
  };
  if (structure != 3) {
    vec(1, structure == 1 ? -1 : 1, out[0]);
  } else {
    vec(tff ? 1 : 3, -1, out[0]);  // top field from the bottom reference field
    vec(tff ? 3 : 1, 1, out[1]);   // bottom field from the top reference field
  }
}

struct Scenario {
  Scenario(int w, int h, int chroma_format) : W(w), H(h), cf(chroma_format) {}
  int W, H, cf;
  int structure = 3, type = 2;
  bool second = false, tff = true;
  Frame fwd, bwd, cur;
  // The backward slot for P-pictures is the picture being decoded.
  const Frame& Backward() const { return type == 2 ? cur : bwd; }

  McPicture Picture(const McDsp* dsp = nullptr) {
    McPicture pic;
    pic.forward = Ref(fwd);
    pic.backward = Ref(Backward());
    pic.current = Dst(cur);
    pic.geometry = MakeMcGeometry(W, H, cf);
    pic.picture_structure = static_cast<PictureStructure>(structure);
    pic.picture_coding_type = static_cast<PictureCodingType>(type);
    pic.second_field = second;
    pic.top_field_first = tff;
    pic.dsp = dsp;
    return pic;
  }
};

ModelResult RunModel(const Scenario& sc, const McMacroblock& mb) {
  ModelResult res;
  Model m{DimsOf(sc.W, sc.H, sc.cf)};
  const bool frame = sc.structure == 3;
  const int cur = sc.structure == 2 ? 1 : 0;
  const Frame& fwd = sc.fwd;
  const Frame& bwd = sc.Backward();

  // Fill pred for the destination rows [row0, row0 + rows) of the macroblock
  // (in the destination's line system, rows interleaved when dst_parity >= 0
  // in a frame picture).
  auto block = [&](MbPrediction& pred, const ModelBlock& b, int dst_parity, int row0) {
    for (int c = 0; c < 3; ++c) {
      std::vector<int> v = m.Predict(b, c);
      const int w = c ? 16 / m.d.sx : 16;
      const int h = c ? b.rows / m.d.sy : b.rows;
      const int r0 = c ? row0 / m.d.sy : row0;
      for (int r = 0; r < h; ++r) {
        // Frame-picture field prediction: block row r is macroblock row 2r + parity.
        const int mr = dst_parity >= 0 ? 2 * r + dst_parity : r0 + r;
        std::copy(v.begin() + r * w, v.begin() + (r + 1) * w, pred.s[c].begin() + mr * w);
      }
    }
  };
  auto blank = [&] {
    MbPrediction p;
    for (int c = 0; c < 3; ++c) p.s[c].assign(size_t(c ? 16 / m.d.sx : 16) * (c ? 16 / m.d.sy : 16), -1);
    return p;
  };
  auto mean = [](MbPrediction a, const MbPrediction& b) {
    for (int c = 0; c < 3; ++c)
      for (size_t i = 0; i < a.s[c].size(); ++i) a.s[c][i] = (a.s[c][i] + b.s[c][i] + 1) / 2;
    return a;
  };

  // One direction: s = 0 forward, 1 backward.
  auto direction = [&](int s, int mt, MbPrediction& out) -> bool {
    const Frame* ref = s == 0 ? &fwd : &bwd;
    const auto& v0 = mb.pmv[0][s];
    const auto& v1 = mb.pmv[1][s];
    out = blank();
    if (frame) {
      if (mt == 2) {
        block(out, {ref, -1, 16, mb.bx, mb.by, v0[0], v0[1]}, -1, 0);
      } else if (mt == 1) {
        for (int f = 0; f < 2; ++f) {
          const auto& v = f ? v1 : v0;
          block(out, {ref, mb.mvfs[f][s], 8, mb.bx, mb.by / 2, v[0], FloorHalf(v[1])}, f, 0);
        }
      } else if (mt == 3 && s == 0) {
        const int mvx = v0[0], mvy = FloorHalf(v0[1]);
        int dmv[2][2];
        DualPrimeModel(dmv, mvx, mvy, mb.dmvector, 3, sc.tff);
        MbPrediction same = blank(), opp = blank();
        for (int f = 0; f < 2; ++f) {
          block(same, {ref, f, 8, mb.bx, mb.by / 2, mvx, mvy}, f, 0);
          block(opp, {ref, 1 - f, 8, mb.bx, mb.by / 2, dmv[f][0], dmv[f][1]}, f, 0);
        }
        out = mean(same, opp);
      } else {
        return false;
      }
      return true;
    }
    // Field pictures. The second field of a P-frame finds the opposite
    // parity in the first field of its own frame.
    auto pick = [&](int sel) { return s == 0 && sc.type == 2 && sc.second && sel != cur ? &bwd : ref; };
    if (mt == 1) {
      block(out, {pick(mb.mvfs[0][s]), mb.mvfs[0][s], 16, mb.bx, mb.by, v0[0], v0[1]}, -1, 0);
    } else if (mt == 2) {
      block(out, {pick(mb.mvfs[0][s]), mb.mvfs[0][s], 8, mb.bx, mb.by, v0[0], v0[1]}, -1, 0);
      block(out, {pick(mb.mvfs[1][s]), mb.mvfs[1][s], 8, mb.bx, mb.by + 8, v1[0], v1[1]}, -1, 8);
    } else if (mt == 3 && s == 0) {
      int dmv[2][2];
      DualPrimeModel(dmv, v0[0], v0[1], mb.dmvector, sc.structure, sc.tff);
      MbPrediction same = blank(), opp = blank();
      block(same, {&fwd, cur, 16, mb.bx, mb.by, v0[0], v0[1]}, -1, 0);
      block(opp, {sc.second ? &bwd : &fwd, 1 - cur, 16, mb.bx, mb.by, dmv[0][0], dmv[0][1]}, -1, 0);
      out = mean(same, opp);
    } else {
      return false;
    }
    return true;
  };

  MbPrediction pred, bpred;
  bool have = false;
  if (mb.motion_forward || sc.type == 2) {
    const int mt = mb.motion_forward ? Code(mb.motion_type) : (frame ? 2 : 1);
    if (!direction(0, mt, pred)) res.error = true;
    have = true;
  }
  if (!res.error && mb.motion_backward) {
    if (!direction(1, Code(mb.motion_type), bpred)) {
      res.error = true;
    } else {
      pred = have ? mean(pred, bpred) : bpred;
      have = true;
    }
  }
  res.expected = sc.cur;
  res.clamps = m.clamps;
  if (res.error || !have) return res;
  // Place the macroblock into the current picture.
  for (int c = 0; c < 3; ++c) {
    const int w = c ? 16 / m.d.sx : 16, h = c ? 16 / m.d.sy : 16;
    const int x = c ? mb.bx / m.d.sx : mb.bx, y = c ? mb.by / m.d.sy : mb.by;
    for (int r = 0; r < h; ++r)
      for (int i = 0; i < w; ++i) {
        const int row = frame ? y + r : 2 * (y + r) + cur;
        res.expected.p[c][size_t(row) * m.d.w[c] + x + i] = static_cast<uint8_t>(pred.s[c][r * w + i]);
      }
  }
  return res;
}

std::string Describe(const Scenario& sc, const McMacroblock& mb) {
  std::string s = "W=" + std::to_string(sc.W) + " H=" + std::to_string(sc.H) + " cf=" + std::to_string(sc.cf) +
                  " struct=" + std::to_string(sc.structure) + " type=" + std::to_string(sc.type) +
                  " second=" + std::to_string(sc.second) + " tff=" + std::to_string(sc.tff) + " mb=(" +
                  std::to_string(mb.bx) + "," + std::to_string(mb.by) + ") fwd=" + std::to_string(mb.motion_forward) +
                  " bwd=" + std::to_string(mb.motion_backward) + " mt=" + std::to_string(Code(mb.motion_type)) +
                  " pmv=";
  for (int r = 0; r < 2; ++r)
    for (int d = 0; d < 2; ++d)
      s += "(" + std::to_string(mb.pmv[r][d][0]) + "," + std::to_string(mb.pmv[r][d][1]) + ";" +
           std::to_string(mb.mvfs[r][d]) + ")";
  s += " dmv=(" + std::to_string(mb.dmvector[0]) + "," + std::to_string(mb.dmvector[1]) + ")";
  return s;
}

Scenario RandomScenario(std::mt19937& rng, int W, int H) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  Scenario sc{W, H, 1 + pick(3)};
  sc.structure = 1 + pick(3);
  sc.type = 2 + pick(2);
  sc.second = sc.structure != 3 && pick(2);
  sc.tff = pick(2);
  const Dims d = DimsOf(W, H, sc.cf);
  sc.fwd = MakeFrame(d, rng);
  sc.bwd = MakeFrame(d, rng);
  sc.cur = MakeFrame(d, rng);
  return sc;
}

McMacroblock RandomMacroblock(std::mt19937& rng, const Scenario& sc, int range) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  McMacroblock mb;
  const int lines = sc.structure == 3 ? sc.H : sc.H / 2;
  mb.bx = 16 * pick(sc.W / 16);
  mb.by = 16 * pick(lines / 16);
  if (sc.type == 2) {
    mb.motion_forward = pick(4) != 0;
  } else {
    const int dir = pick(3);
    mb.motion_forward = dir != 1;
    mb.motion_backward = dir != 0;
  }
  mb.motion_type = static_cast<MotionType>(1 + pick(3));
  if (sc.type == 3 && mb.motion_type == MotionType::kDualPrime)
    mb.motion_type = static_cast<MotionType>(1 + pick(2));  // no dual prime in B
  for (auto& r : mb.pmv)
    for (auto& s : r)
      for (auto& t : s) t = pick(2 * range + 1) - range;
  for (auto& r : mb.mvfs)
    for (auto& s : r) s = pick(2);
  for (auto& t : mb.dmvector) t = pick(3) - 1;
  if (sc.type == 2 && !mb.motion_forward) {
    // What the macroblock layer leaves for a P-macroblock without forward motion.
    mb.pmv[0][0][0] = mb.pmv[0][0][1] = mb.pmv[1][0][0] = mb.pmv[1][0][1] = 0;
    mb.mvfs[0][0] = sc.structure == 2 ? 1 : 0;
  }
  return mb;
}

void ExpectMatchesModel(Scenario& sc, const McMacroblock& mb, const McDsp* dsp, bool allow_clamp) {
  ModelResult want = RunModel(sc, mb);
  if (!allow_clamp) {
    ASSERT_EQ(want.clamps, 0) << Describe(sc, mb);
  }
  ASSERT_EQ(FormPredictions(sc.Picture(dsp), mb), !want.error) << Describe(sc, mb);
  if (want.error) return;
  for (int c = 0; c < 3; ++c) ASSERT_EQ(sc.cur.p[c], want.expected.p[c]) << "plane " << c << " " << Describe(sc, mb);
}

// ---------------------------------------------------------------------------

// Valid vectors (every read lands inside without clamping), all picture
// structures, motion types, directions and chroma formats, for the table
// in use and for the portable table.
TEST(FormPredictions, MatchesSampleModelForValidVectors) {
  McDsp portable{};
  InitMcDsp(portable, 0);
  const McDsp* tables[] = {nullptr, &portable};
  std::mt19937 rng(2024);
  int checked = 0, by_kind[4][4] = {};
  for (int iter = 0; iter < 4000; ++iter) {
    Scenario sc = RandomScenario(rng, 96, 64);
    McMacroblock mb;
    // Redraw until no block needs the clamp: these are vectors a valid stream may carry.
    for (int tries = 0;; ++tries) {
      mb = RandomMacroblock(rng, sc, 24);
      if (RunModel(sc, mb).clamps == 0) break;
      ASSERT_LT(tries, 1000);
    }
    const Frame before = sc.cur;
    for (const McDsp* t : tables) {
      sc.cur = before;
      ExpectMatchesModel(sc, mb, t, false);
      if (HasFatalFailure()) return;
    }
    ++checked;
    ++by_kind[sc.structure][Code(mb.motion_type)];
  }
  // Every structure/motion-type pair was drawn.
  for (int s = 1; s <= 3; ++s)
    for (int m = 1; m <= 3; ++m) EXPECT_GT(by_kind[s][m], 20) << s << " " << m;
  EXPECT_EQ(checked, 4000);
}

// Vectors far outside the picture, at every macroblock of small pictures:
// the reads stay inside (run under AddressSanitizer) and the result is the
// block moved into the plane, with the table in use (whose common
// macroblocks take a path of their own) and without one.
TEST(FormPredictions, HostileVectorsClampIntoThePlanes) {
  std::mt19937 rng(7);
  const int far[] = {-(1 << 28) - 1, -100001, -4097, -65, -33, 33, 65, 4097, 100001, (1 << 28) + 1};
  int clamped = 0;
  for (auto [W, H] : {std::pair{16, 32}, std::pair{32, 32}, std::pair{48, 64}}) {
    for (int iter = 0; iter < 600; ++iter) {
      Scenario sc = RandomScenario(rng, W, H);
      McMacroblock mb = RandomMacroblock(rng, sc, 3);
      for (auto& r : mb.pmv)
        for (auto& s : r)
          for (auto& t : s)
            if (rng() % 2) t = far[rng() % std::size(far)] + int(rng() % 3);
      for (auto& t : mb.dmvector) t = int(rng() % 3) - 1;
      clamped += RunModel(sc, mb).clamps > 0;
      const Frame before = sc.cur;
      for (const McDsp* t : {static_cast<const McDsp*>(nullptr), &GetMcDsp()}) {
        sc.cur = before;
        ExpectMatchesModel(sc, mb, t, true);
        if (HasFatalFailure()) return;
      }
    }
  }
  EXPECT_GT(clamped, 1000);
}

// The extreme vector values a 32-bit field can hold: no overflow, no stray read.
TEST(FormPredictions, ExtremeVectorValuesStayInside) {
  std::mt19937 rng(3);
  const int extreme[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
  for (int structure = 1; structure <= 3; ++structure)
    for (int mt = 1; mt <= 3; ++mt)
      for (int a : extreme)
        for (int b : extreme) {
          Scenario sc = RandomScenario(rng, 32, 32);
          sc.structure = structure;
          sc.type = 2;
          sc.second = structure != 3;
          McMacroblock mb;
          mb.motion_forward = true;
          mb.motion_type = static_cast<MotionType>(mt);
          for (auto& r : mb.pmv)
            for (auto& s : r) s[0] = a, s[1] = b;
          mb.mvfs[0][0] = 1;
          mb.dmvector[0] = mb.dmvector[1] = 1;
          for (const McDsp* t : {static_cast<const McDsp*>(nullptr), &GetMcDsp()})
            EXPECT_TRUE(FormPredictions(sc.Picture(t), mb)) << structure << " " << mt << " " << a << " " << b;
        }
}

struct ErrorCase {
  const char* what;
  int structure, type;
  bool fwd, bwd;
  int motion_type;
  int bx, by;
};

// Macroblocks that cannot be predicted: the error code, and nothing written
// when the rule is missing for the first prediction or the position is
// outside the picture.
TEST(FormPredictions, RefusedMacroblocks) {
  const ErrorCase cases[] = {
      {"motion type 0, frame picture", 3, 2, true, false, 0, 0, 0},
      {"motion type 0, field picture", 1, 2, true, false, 0, 0, 0},
      {"backward dual prime, frame picture", 3, 3, false, true, 3, 0, 0},
      {"backward dual prime, field picture", 2, 3, false, true, 3, 0, 0},
      {"column past the picture", 3, 2, true, false, 2, 32, 0},
      {"row past the picture", 3, 2, true, false, 2, 0, 32},
      {"field row past the field", 1, 2, true, false, 1, 0, 16},
      {"negative position", 3, 2, true, false, 2, -16, 0},
  };
  std::mt19937 rng(5);
  for (const ErrorCase& e : cases) {
    Scenario sc{32, 32, 1};
    sc.structure = e.structure;
    sc.type = e.type;
    const Dims d = DimsOf(32, 32, 1);
    sc.fwd = MakeFrame(d, rng);
    sc.bwd = MakeFrame(d, rng);
    sc.cur = MakeFrame(d, rng);
    const Frame before = sc.cur;
    McMacroblock mb;
    mb.motion_forward = e.fwd;
    mb.motion_backward = e.bwd;
    mb.motion_type = static_cast<MotionType>(e.motion_type);
    mb.bx = e.bx;
    mb.by = e.by;
    EXPECT_FALSE(FormPredictions(sc.Picture(), mb)) << e.what;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(sc.cur.p[c], before.p[c]) << e.what;
  }
}

// ---------------------------------------------------------------------------
// Worked cases with planes whose values tell where each sample came from.

// Sample value = 3 * row + (column & 3) + base: rows tell apart, and the
// bases of the three frames differ.
Frame Ramp(const Dims& d, int base) {
  Frame f;
  for (int c = 0; c < 3; ++c) {
    f.p[c].resize(size_t(d.w[c]) * d.h[c]);
    for (int r = 0; r < d.h[c]; ++r)
      for (int x = 0; x < d.w[c]; ++x) f.p[c][size_t(r) * d.w[c] + x] = uint8_t(base + 3 * r + (x & 3));
  }
  return f;
}

Scenario RampScenario(int cf, int structure, int type, bool second) {
  Scenario sc{32, 64, cf};
  sc.structure = structure;
  sc.type = type;
  sc.second = second;
  const Dims d = DimsOf(32, 64, cf);
  sc.fwd = Ramp(d, 0);
  sc.bwd = Ramp(d, 3);
  sc.cur = Ramp(d, 7);
  return sc;
}

uint8_t At(const Frame& f, const Dims& d, int c, int row, int col) { return f.p[c][size_t(row) * d.w[c] + col]; }

// In 4:2:0 the chroma vector of dy = -3 is -1 (truncation), i.e. the
// average of the chroma rows above and at the position; luminance -3 is
// the average of the rows two and one above.
TEST(FormPredictions, ChromaVectorTruncatesIn420) {
  Scenario sc = RampScenario(1, 3, 2, false);
  const Dims d = DimsOf(32, 64, 1);
  McMacroblock mb;
  mb.motion_forward = true;
  mb.motion_type = MotionType::kFrame;
  mb.bx = 16;
  mb.by = 16;
  mb.pmv[0][0][1] = -3;
  ASSERT_TRUE(FormPredictions(sc.Picture(), mb));
  const int cy = 8, cx = 8;
  EXPECT_EQ(At(sc.cur, d, 1, cy, cx), (At(sc.fwd, d, 1, cy - 1, cx) + At(sc.fwd, d, 1, cy, cx) + 1) / 2);
  EXPECT_NE(At(sc.cur, d, 1, cy, cx), At(sc.fwd, d, 1, cy - 1, cx)) << "-3 / 2 must not become -2";
  EXPECT_EQ(At(sc.cur, d, 0, 16, 16), (At(sc.fwd, d, 0, 14, 16) + At(sc.fwd, d, 0, 15, 16) + 1) / 2);
}

// In 4:2:2 only the horizontal chroma vector is halved and chroma keeps the
// full 16 rows: (-3, -3) becomes (-1, -3) for Cb and Cr.
TEST(FormPredictions, ChromaVectorScalingIn422) {
  Scenario sc = RampScenario(2, 3, 2, false);
  const Dims d = DimsOf(32, 64, 2);
  McMacroblock mb;
  mb.motion_forward = true;
  mb.motion_type = MotionType::kFrame;
  mb.bx = 16;
  mb.by = 16;
  mb.pmv[0][0][0] = -3;
  mb.pmv[0][0][1] = -3;
  ASSERT_TRUE(FormPredictions(sc.Picture(), mb));
  for (int c = 1; c < 3; ++c)
    for (int r : {0, 15}) {
      const int y = 16 + r, x = 9;  // chroma column 8 + 1
      // vector (-1, -3): columns x-1, x; rows y-2, y-1.
      const int want = (At(sc.fwd, d, c, y - 2, x - 1) + At(sc.fwd, d, c, y - 2, x) + At(sc.fwd, d, c, y - 1, x - 1) +
                        At(sc.fwd, d, c, y - 1, x) + 2) /
                       4;
      EXPECT_EQ(At(sc.cur, d, c, y, x), want) << "plane " << c << " row " << r;
    }
  // Rows of the macroblock below its 16 chroma rows stay as they were.
  EXPECT_EQ(At(sc.cur, d, 1, 32, 8), At(RampScenario(2, 3, 2, false).cur, d, 1, 32, 8));
}

// Second field of a P-frame: the opposite-parity field comes from the first
// field of the same frame, the same parity from the forward reference. In a
// B field picture both parities come from the forward reference.
TEST(FormPredictions, SecondFieldReadsFirstFieldOfItsFrame) {
  struct Case {
    int structure, type, select;
    bool from_current_frame;
  };
  const Case cases[] = {
      {2, 2, 0, true},                     // bottom second field, selects top: current frame
      {2, 2, 1, false},                    // same parity: forward reference
      {1, 2, 1, true},                     // top second field (bottom first), selects bottom
      {1, 2, 0, false}, {2, 3, 0, false},  // B-picture: always the forward reference forward
  };
  for (const Case& k : cases) {
    Scenario sc = RampScenario(1, k.structure, k.type, true);
    const Dims d = DimsOf(32, 64, 1);
    const Frame src = k.from_current_frame ? sc.cur : sc.fwd;
    McMacroblock mb;
    mb.motion_forward = true;
    mb.motion_type = MotionType::kField;
    mb.mvfs[0][0] = k.select;
    mb.bx = 16;
    mb.by = 16;
    ASSERT_TRUE(FormPredictions(sc.Picture(), mb));
    const int cur = k.structure == 2 ? 1 : 0;
    for (int line : {16, 31})
      for (int c = 0; c < 3; ++c) {
        const int l = c ? line / 2 : line, x = c ? 8 : 16;
        EXPECT_EQ(At(sc.cur, d, c, 2 * l + cur, x), At(src, d, c, 2 * l + k.select, x))
            << k.structure << " " << k.type << " " << k.select << " plane " << c;
      }
  }
}

// A P-macroblock without forward motion in a field picture (skipped, or
// pattern only) copies the co-located area of the same-parity field of the
// forward reference; in a frame picture the co-located frame area.
TEST(FormPredictions, PMacroblockWithoutForwardMotionCopiesColocated) {
  for (int structure : {1, 2, 3})
    for (bool second : {false, true}) {
      if (structure == 3 && second) continue;
      Scenario sc = RampScenario(1, structure, 2, second);
      const Dims d = DimsOf(32, 64, 1);
      McMacroblock mb;
      mb.motion_type = MotionType::kDualPrime;  // stale value from an earlier macroblock: ignored
      mb.mvfs[0][0] = structure == 2 ? 1 : 0;
      mb.bx = 16;
      mb.by = 16;
      ASSERT_TRUE(FormPredictions(sc.Picture(), mb));
      const int parity = structure == 2 ? 1 : 0;
      for (int r = 0; r < 16; ++r) {
        const int row = structure == 3 ? 16 + r : 2 * (16 + r) + parity;
        EXPECT_EQ(At(sc.cur, d, 0, row, 20), At(sc.fwd, d, 0, row, 20)) << structure << " " << second << " " << r;
      }
    }
}

// Forward and backward predictions average with rounding up; the backward
// prediction alone is stored as it is.
TEST(FormPredictions, BidirectionalAveraging) {
  for (bool fwd : {false, true}) {
    Scenario sc = RampScenario(1, 3, 3, false);
    const Dims d = DimsOf(32, 64, 1);
    McMacroblock mb;
    mb.motion_forward = fwd;
    mb.motion_backward = true;
    mb.motion_type = MotionType::kFrame;
    ASSERT_TRUE(FormPredictions(sc.Picture(), mb));
    // Ramp bases 0 and 3: the average v + 2 differs from both predictions.
    const int f = At(sc.fwd, d, 0, 5, 3), b = At(sc.bwd, d, 0, 5, 3);
    EXPECT_EQ(At(sc.cur, d, 0, 5, 3), fwd ? (f + b + 1) / 2 : b);
    const int fc = At(sc.fwd, d, 1, 2, 1), bc = At(sc.bwd, d, 1, 2, 1);
    EXPECT_EQ(At(sc.cur, d, 1, 2, 1), fwd ? (fc + bc + 1) / 2 : bc);
  }
}

// A run of skipped macroblocks formed at once equals each of them formed on
// its own, whatever the structure, chroma format, modes and vectors; near
// the picture's edges the run stops where a macroblock needs clamping and
// the rest is formed one by one. The common kind (frame picture, 4:2:0,
// frame motion, inside) is formed whole.
TEST(FormSkippedRun, EqualsEachMacroblockFormedAlone) {
  const McDsp& dsp = GetMcDsp();
  std::mt19937 rng(916);
  int whole = 0, partly = 0, copied = 0;
  for (int iter = 0; iter < 1200; ++iter) {
    Scenario sc = RandomScenario(rng, 96, 64);
    // Half of the draws the common kind, with frame motion.
    while (iter % 2 == 0 && (sc.structure != 3 || sc.cf != 1)) sc = RandomScenario(rng, 96, 64);
    McMacroblock mb = RandomMacroblock(rng, sc, iter % 3 == 0 ? 0 : (iter % 3 == 1 ? 6 : 40));
    if (iter % 2 == 0 && rng() % 4 != 0) mb.motion_type = MotionType::kFrame;
    const int count = 1 + int(rng() % unsigned((sc.W - mb.bx) / 16));
    const Frame before = sc.cur;
    for (int k = 0; k < count; ++k) {
      McMacroblock one = mb;
      one.bx += 16 * k;
      FormPredictions(sc.Picture(&dsp), one);
    }
    const Frame want = sc.cur;
    sc.cur = before;
    const int formed = FormSkippedRun(sc.Picture(&dsp), mb, count);
    ASSERT_GE(formed, 0);
    ASSERT_LE(formed, count);
    for (int k = formed; k < count; ++k) {
      McMacroblock one = mb;
      one.bx += 16 * k;
      FormPredictions(sc.Picture(&dsp), one);
    }
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(sc.cur.p[c], want.p[c]) << "plane " << c << " count " << count << " formed " << formed << " "
                                        << Describe(sc, mb);
    // Every macroblock of a run of the common kind that needs no clamping
    // is formed by the run.
    bool common = sc.structure == 3 && sc.cf == 1 &&
                  (mb.motion_type == MotionType::kFrame || (sc.type == 2 && !mb.motion_forward && !mb.motion_backward));
    for (int k = 0; k < count && common; ++k) {
      McMacroblock one = mb;
      one.bx += 16 * k;
      common = RunModel(sc, one).clamps == 0;
    }
    if (common) {
      EXPECT_EQ(formed, count) << Describe(sc, mb);
    }
    whole += formed == count;
    partly += formed > 0 && formed < count;
    copied += formed == count && (mb.motion_forward || sc.type == 2) && !mb.motion_backward && mb.pmv[0][0][0] == 0 &&
              mb.pmv[0][0][1] == 0;
  }
  EXPECT_GT(whole, 150);
  EXPECT_GT(partly, 10);
  EXPECT_GT(copied, 25);
}

// ---------------------------------------------------------------------------

struct DualPrimeCase {
  int structure;
  bool tff;
  int mvx, mvy, dmv0, dmv1;
  int want[2][2];  // only [0] for field pictures
};

// Hand-evaluated from 13818-2 7.6.3.6: h(v) = v // 2 and g(v) = 3v // 2 with
// halves away from zero, plus dmvector, plus -1 / +1 for the field offset.
TEST(DualPrimeVectors, DerivedVectors) {
  const DualPrimeCase cases[] = {
      {1, true, 3, -3, 1, -1, {{3, -4}, {0, 0}}},      // h(3)=2, h(-3)=-2, top field e=-1
      {2, true, 3, -3, 1, -1, {{3, -2}, {0, 0}}},      // bottom field e=+1
      {1, true, -1, 1, 0, 0, {{-1, 0}, {0, 0}}},       // h(-1)=-1, h(1)=1
      {2, false, 0, 0, -1, 1, {{-1, 2}, {0, 0}}},      // top_field_first plays no part
      {3, true, 5, 7, 0, 1, {{3, 4}, {8, 13}}},        // h(5)=3 h(7)=4 -> (3, 4+1-1); g(5)=8 g(7)=11 -> (8, 11+1+1)
      {3, false, 5, 7, 0, 1, {{8, 11}, {3, 6}}},       // bottom first: g for the top field, h for the bottom
      {3, true, -5, -7, 1, 0, {{-2, -5}, {-7, -10}}},  // h(-5)=-3 h(-7)=-4; g(-5)=-8 g(-7)=-11
      {3, true, 0, 0, 0, 0, {{0, -1}, {0, 1}}},
  };
  for (const auto& k : cases) {
    int out[2][2] = {};
    const int dmv[2] = {k.dmv0, k.dmv1};
    DualPrimeVectors(out, dmv, k.mvx, k.mvy, static_cast<PictureStructure>(k.structure), k.tff);
    const int n = k.structure == 3 ? 2 : 1;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out[i][0], k.want[i][0]) << k.structure << " " << k.mvx << " " << k.mvy << " vector " << i;
      EXPECT_EQ(out[i][1], k.want[i][1]) << k.structure << " " << k.mvx << " " << k.mvy << " vector " << i;
    }
  }
}

// Against the rounding-by-formula model over a range of vectors.
TEST(DualPrimeVectors, MatchesRoundingFormulaOverRange) {
  for (int structure = 1; structure <= 3; ++structure)
    for (bool tff : {false, true})
      for (int mvx = -70; mvx <= 70; ++mvx)
        for (int dmv = -1; dmv <= 1; ++dmv) {
          const int mvy = 37 - mvx;
          const int d[2] = {dmv, -dmv};
          int got[2][2] = {}, want[2][2] = {};
          DualPrimeVectors(got, d, mvx, mvy, static_cast<PictureStructure>(structure), tff);
          DualPrimeModel(want, mvx, mvy, d, structure, tff);
          const int n = structure == 3 ? 2 : 1;
          for (int i = 0; i < n; ++i) {
            ASSERT_EQ(got[i][0], want[i][0]) << structure << " " << tff << " " << mvx << " " << dmv;
            ASSERT_EQ(got[i][1], want[i][1]) << structure << " " << tff << " " << mvx << " " << dmv;
          }
        }
}

// ---------------------------------------------------------------------------

struct BlockCase {
  const char* what;
  int x, y, dx, dy;
  int want_col, want_row;  // top-left source sample of the result (integer part)
  int xh, yh;
};

// The primitive on a 24 x 20 plane: plain displacement, (-1, -1), and
// positions the clamp moves back inside.
TEST(PredictBlock, PositionsAndClamping) {
  const int W = 24, L = 20;
  std::vector<uint8_t> src(W * L);
  std::mt19937 rng(11);
  for (auto& b : src) b = uint8_t(rng());
  const BlockCase cases[] = {
      {"zero vector", 4, 4, 0, 0, 4, 4, 0, 0},
      {"(-1,-1) reads above-left, both halves", 4, 4, -1, -1, 3, 3, 1, 1},
      {"(+3,-2)", 4, 4, 3, -2, 5, 3, 1, 0},
      {"far left", 4, 4, -1000, 0, 0, 4, 0, 0},
      {"far left, half", 4, 4, -1001, 0, 0, 4, 1, 0},
      {"far right, half keeps its column inside", 4, 4, 999, 0, 24 - 16 - 1, 4, 1, 0},
      {"far down", 4, 0, 0, 1000, 4, 20 - 8, 0, 0},
      {"far up, half", 4, 4, 0, -999, 4, 0, 0, 1},
      {"far down, half", 4, 4, 0, 999, 4, 20 - 8 - 1, 0, 1},
  };
  for (const BlockCase& k : cases) {
    std::vector<uint8_t> dst(W * L, 9), want = dst;
    const McSrcPlane s{src.data(), W, W, L};
    const McDstPlane d{dst.data(), W, W, L};
    ASSERT_TRUE(PredictBlock(GetMcDsp(), s, d, 16, 8, k.x, k.y, k.dx, k.dy, false)) << k.what;
    for (int r = 0; r < 8; ++r)
      for (int i = 0; i < 16; ++i) {
        int sum = 0, n = 0;
        for (int j = 0; j <= k.yh; ++j)
          for (int t = 0; t <= k.xh; ++t, ++n) sum += src[(k.want_row + r + j) * W + k.want_col + i + t];
        want[(k.y + r) * W + k.x + i] = uint8_t((sum + n / 2) / n);
      }
    EXPECT_EQ(dst, want) << k.what;
  }
  // A 16-wide plane has no column for the horizontal half: it is dropped.
  std::vector<uint8_t> narrow(16 * 8, 50), out(16 * 8, 0);
  narrow[5] = 52;
  ASSERT_TRUE(PredictBlock(GetMcDsp(), {narrow.data(), 16, 16, 8}, {out.data(), 16, 16, 8}, 16, 8, 0, 0, 1, 0, false));
  EXPECT_EQ(out, narrow);
  // Blocks that do not fit the destination or a too small source are refused.
  EXPECT_FALSE(PredictBlock(GetMcDsp(), {narrow.data(), 16, 16, 8}, {out.data(), 16, 16, 8}, 16, 8, 8, 0, 0, 0, false));
  EXPECT_FALSE(PredictBlock(GetMcDsp(), {narrow.data(), 16, 16, 4}, {out.data(), 16, 16, 8}, 16, 8, 0, 0, 0, 0, false));
}

}  // namespace
}  // namespace kestrel
