// Inverse DCTs: each transform works in place on one aligned block.

#include "video/idct.h"

#include <string>

#include "checkasm.h"

namespace kestrel::checkasm {
namespace {

using Block = Buffer<int16_t>;  // 64 coefficients, 64-byte aligned

// Values the saturating arithmetic is sensitive to.
constexpr int16_t kExtremes[] = {-32768, -32767, 32767, 32766, -16384, 16384, -2048, 2047,
                                 -1,     1,      0,     0,     0,      4095,  -4096, 23170};

// One way to fill a block, with the number of blocks to try. fill may set just a few coefficients,
// so the caller must zero the block first.
struct Distribution {
  const char* name;
  int count;
  void (*fill)(Rng&, int16_t*);
};

// Makes 1 to 8 draws. Positions can repeat and a drawn value can be 0, so fewer coefficients may
// end up nonzero.
void Sparse(Rng& g, int16_t* b, int16_t (*value)(Rng&)) {
  const int n = g.Range(1, 8);
  for (int k = 0; k < n; ++k) b[g.Below(64)] = value(g);
}
int16_t Small(Rng& g) { return int16_t(g.Range(-2048, 2047)); }
int16_t Full(Rng& g) { return int16_t(g.Range(-32768, 32767)); }
// Three of the 16 table entries are 0, so a dense block of extremes still has about 12 zeros among
// its 64 coefficients.
int16_t Extreme(Rng& g) { return g.Pick(kExtremes); }

// 180000 blocks in all for each kernel. The first entry also supplies the benchmark input in
// Compare, so changing the order changes what is timed.
const Distribution kDistributions[] = {
    {"dense +-2048", 20000,
     [](Rng& g, int16_t* b) {
       for (int i = 0; i < 64; ++i) b[i] = Small(g);
     }},
    {"sparse +-2048", 20000, [](Rng& g, int16_t* b) { Sparse(g, b, Small); }},
    {"dense full range", 20000,
     [](Rng& g, int16_t* b) {
       for (int i = 0; i < 64; ++i) b[i] = Full(g);
     }},
    {"dense extremes", 40000,
     [](Rng& g, int16_t* b) {
       for (int i = 0; i < 64; ++i) b[i] = Extreme(g);
     }},
    {"sparse extremes", 40000, [](Rng& g, int16_t* b) { Sparse(g, b, Extreme); }},
    {"low frequencies full range", 20000,
     [](Rng& g, int16_t* b) {
       for (int r = 0; r < 3; ++r)
         for (int c = 0; c < 3; ++c) b[8 * r + c] = Full(g);
     }},
    {"one column of extremes", 20000,
     [](Rng& g, int16_t* b) {
       const int c = int(g.Below(8));
       for (int r = 0; r < 8; ++r) b[8 * r + c] = Extreme(g);
     }},
};

// Prints the coefficients row by row, with a slash ending each row of 8, so that a failing block
// can be copied from the log and replayed.
std::string Dump(const int16_t* b) {
  std::string s;
  for (int i = 0; i < 64; ++i) s += std::to_string(b[i]) + (i % 8 == 7 ? " /" : " ");
  return s;
}

// fn against `want` (and `also`, when given) on every distribution; rows
// from `first_zero_row` on are cleared for the zero-row shortcuts.
void Compare(Checker& c, IdctFn want, IdctFn also, IdctFn fn, int first_zero_row) {
  Block in(64), a(64), b(64), x(64);
  for (const Distribution& dist : kDistributions) {
    // failing() stays true until the next Begin, so the first bad block ends this loop and skips
    // the remaining distributions too, leaving one dump in the log instead of thousands.
    for (int n = 0; n < dist.count && !c.failing(); ++n) {
      for (int i = 0; i < 64; ++i) in[i] = 0;
      dist.fill(c.rng(), in.data());
      // With first_zero_row 8 this clears nothing, with 4 it clears coefficients 32 to 63, and
      // with 1 all but the first 8.
      for (int i = 8 * first_zero_row; i < 64; ++i) in[i] = 0;
      // The transforms overwrite their block, so each runs on a copy and `in` stays intact for the
      // failure dump.
      a.CopyFrom(in);
      b.CopyFrom(in);
      want(a.data());
      fn(b.data());
      bool same = a.SameBytes(b);
      if (also) {
        x.CopyFrom(in);
        also(x.data());
        // fn has to match both references, so this also fails when the two references disagree
        // with each other.
        same = same && x.SameBytes(b);
      }
      if (!same)
        c.Fail(std::string(dist.name) + ", input " + Dump(in.data()) + " want " + Dump(a.data()) + " got " +
               Dump(b.data()));
      if (!b.GuardsIntact()) c.Fail(std::string(dist.name) + ": wrote outside the block");
    }
  }
  Block bench(64);
  // A fixed seed, not the checker's generator, so timings use the same block whatever --seed says.
  Rng g(1);
  kDistributions[0].fill(g, in.data());
  for (int i = 8 * first_zero_row; i < 64; ++i) in[i] = 0;
  c.Bench(want, fn, [&](IdctFn f) {
    // Needed for each call, since the transform would otherwise run on its own last output. The
    // copy is part of both timings, which pulls the reported speed-up slightly towards 1.
    bench.CopyFrom(in);
    f(bench.data());
  });
}

// The random inputs must reach the saturating corners, or the comparisons
// prove little: the two m1 orders have to disagree somewhere and the outputs
// must hit the 16-bit limits.
void CheckInputsReachSaturation(Checker& c) {
  // Counted over all 180000 blocks, on the portable forms alone. order_differs counts blocks;
  // saturated counts single samples of IdctFixed's output, 64 per block.
  int order_differs = 0, saturated = 0;
  Block in(64), a(64), b(64);
  for (const Distribution& dist : kDistributions) {
    for (int n = 0; n < dist.count; ++n) {
      for (int i = 0; i < 64; ++i) in[i] = 0;
      dist.fill(c.rng(), in.data());
      a.CopyFrom(in);
      b.CopyFrom(in);
      IdctFixed(a.data());
      IdctFixedSse2Order(b.data());
      order_differs += !a.SameBytes(b);
      for (int i = 0; i < 64; ++i) saturated += (a[i] == 511 || a[i] == -512);  // 32767 >> 6, -32768 >> 6
    }
  }
  if (order_differs <= 100) c.Fail("the two column orders differ on only " + std::to_string(order_differs) + " blocks");
  if (saturated <= 100) c.Fail("only " + std::to_string(saturated) + " saturated samples");
}

}  // namespace

void CheckIdct(Checker& c) {
  IdctDsp dsp;
  InitIdctDsp(dsp, c.flags());
  c.CheckTable(ActiveIdctDsp(), dsp);
  // The null fn makes Begin accept this entry once and skip it at higher levels, which suits a
  // check that involves no kernel of the current level.
  if (c.Begin("idct.inputs", nullptr)) {
    CheckInputsReachSaturation(c);
    c.End();
  }
  struct Kernel {
    const char* name;
    IdctFn IdctDsp::*slot;
    IdctFn want;
    IdctFn also;
    int first_zero_row;
  };
  // Each row names the slot to test, its portable reference, an optional second reference and the
  // first row to clear, where 8 keeps the whole block.
  const Kernel kernels[] = {
      {"idct.fixed", &IdctDsp::fixed, IdctFixed, nullptr, 8},
      {"idct.fixed_v5", &IdctDsp::fixed_v5, IdctFixedSse2Order, nullptr, 8},
      {"idct.float", &IdctDsp::flt, IdctFloat, nullptr, 8},
      {"idct.reference", &IdctDsp::ref, IdctReference, nullptr, 8},
      // Rows 1-7 or 4-7 zero: both column orders agree there.
      {"idct.fixed_row0", &IdctDsp::fixed_row0, IdctFixed, IdctFixedSse2Order, 1},
      {"idct.fixed_top4", &IdctDsp::fixed_top4, IdctFixed, IdctFixedSse2Order, 4},
  };
  for (const Kernel& k : kernels) {
    const IdctFn fn = dsp.*k.slot;
    if (!c.Begin(k.name, Address(fn))) continue;
    // An empty slot is reported as a failure of that kernel, since calling it through Compare
    // would crash the run.
    if (!fn) {
      c.Fail("no kernel");
    } else {
      Compare(c, k.want, k.also, fn, k.first_zero_row);
    }
    c.End();
  }
}

}  // namespace kestrel::checkasm
