#include "video/block_place.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "video/idct.h"

namespace kestrel {
namespace {

// A picture area with a margin, so writes outside the 8x8 block show up.
struct Area {
  static constexpr ptrdiff_t kStep = 40;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kStep * 12);
  uint8_t* block() { return bytes.data() + 2 * kStep + 16; }
};

void Fill(Area& a, std::mt19937& rng, int kind) {
  for (uint8_t& b : a.bytes) b = static_cast<uint8_t>(kind == 0 ? rng() : (kind == 1 ? 0 : 255));
}

// Coefficients from every range the placement can meet, saturating values
// included.
int16_t RandomSample(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
    case 1: return static_cast<int16_t>(rng());
    case 2: return rng() % 2 ? 32767 : -32768;
    default: return static_cast<int16_t>(static_cast<int>(rng() % 21) - 10 + (rng() % 2 ? 255 : -128));
  }
}

TEST(BlockPlace, SimdFormsMatchTheReference) {
  std::mt19937 rng(1180);
  alignas(16) int16_t blk[64];
  for (int iter = 0; iter < 4000; ++iter) {
    for (int16_t& x : blk) x = RandomSample(rng);
    for (int op = 0; op < 2; ++op) {
      Area want, got;
      Fill(want, rng, iter % 3);
      got.bytes = want.bytes;
      if (op == 0) {
        place::PutIntraRef(blk, want.block(), Area::kStep);
        place::PutIntra(blk, got.block(), Area::kStep);
      } else {
        place::AddNonIntraRef(blk, want.block(), Area::kStep);
        place::AddNonIntra(blk, got.block(), Area::kStep);
      }
      ASSERT_EQ(want.bytes, got.bytes) << "op " << op << ", iteration " << iter;
    }
  }
}

// The DC forms against the fixed-point transform and the reference
// placement, for every DC value and predictions at both ends of the range.
TEST(BlockPlace, DcFormsMatchTransformAndPlacement) {
  std::mt19937 rng(63);
  alignas(16) int16_t blk[64];
  for (int dc = -32768; dc <= 32767; ++dc) {
    for (int16_t& x : blk) x = 0;
    blk[0] = static_cast<int16_t>(dc);
    IdctFixed(blk);
    for (int op = 0; op < 2; ++op) {
      Area want, got;
      Fill(want, rng, dc % 3 == 0 ? 0 : (dc % 3 == 1 ? 1 : 2));
      got.bytes = want.bytes;
      if (op == 0) {
        place::PutIntraRef(blk, want.block(), Area::kStep);
        place::PutDc(static_cast<int16_t>(dc), got.block(), Area::kStep);
      } else {
        place::AddNonIntraRef(blk, want.block(), Area::kStep);
        place::AddDc(static_cast<int16_t>(dc), got.block(), Area::kStep);
      }
      ASSERT_EQ(want.bytes, got.bytes) << "op " << op << ", dc " << dc;
    }
  }
}

}  // namespace
}  // namespace kestrel
