/*
 * Checks the sub-picture code stage by stage on units from MakeSpu or laid out by hand.
 * ParseSubPicture fills a SpuInfo from the unit's bytes, and DecodeSubPictureBitmap needs that
 * info together with the same bytes to produce the pixel codes. Damaged units must be refused at
 * the stage that can notice the damage. The remaining tests cover gathering units from packets,
 * rewriting their dates and blending a bitmap onto planar video.
 */
#include "subtitle/sub_picture.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "subtitle/blend.h"
#include "subtitle/spu_test_support.h"

namespace kestrel::subtitle {
namespace {

using testing::MakeSpu;
using testing::SpuSpec;

TEST(SubPicture, ControlSequencesAndBitmapOfAUnit) {
  SpuSpec s;
  s.width = 70;  // runs of 4 nibbles and to the end of the line
  s.height = 7;
  s.codes.assign(static_cast<size_t>(s.width * s.height), 0);
  // Row 2 is 66 pixels of code 1, coded 0 1 0 9, then 4 of code 2, coded as a run to the end of
  // the line.
  for (int x = 0; x < s.width; ++x) s.codes[static_cast<size_t>(2 * s.width + x)] = x < 66 ? 1 : 2;
  // An odd row, so the bottom field carries something too: 10 clear pixels, 20 of code 3, then 40
  // clear to the end.
  for (int x = 10; x < 30; ++x) s.codes[static_cast<size_t>(3 * s.width + x)] = 3;
  // The very last pixel differs, so a decoder that stops early or swaps the fields fails the
  // comparison below.
  s.codes[static_cast<size_t>(6 * s.width + 69)] = 2;
  s.forced = true;
  s.start_date = 3;
  s.stop_date = 200;
  const std::vector<uint8_t> u = MakeSpu(s);
  SpuInfo info;
  ASSERT_EQ(ParseSubPicture(u, &info), SpuError::kNone);
  EXPECT_TRUE(info.forced);
  // The start date has to be found through command 0x00 here, since a forced unit carries it in
  // place of 0x01.
  EXPECT_EQ(info.start_delay, 3 * 1024);
  EXPECT_EQ(info.stop_delay, 200 * 1024);
  EXPECT_EQ(info.x, 100);
  EXPECT_EQ(info.y, 50);
  EXPECT_EQ(info.width, 70);
  EXPECT_EQ(info.height, 7);
  EXPECT_EQ(info.colour[3], 3);
  EXPECT_EQ(info.alpha[3], 8);
  ASSERT_EQ(info.sequences.size(), 2u);
  SpuBitmap bm;
  ASSERT_EQ(DecodeSubPictureBitmap(u, info, &bm), SpuError::kNone);
  EXPECT_EQ(bm.codes, s.codes);
}

// A unit laid out by hand: 4 x 2 pixels, top row "1 1 2 2", bottom row in
// code 3 to the end of the line, no stop.
TEST(SubPicture, HandLaidUnit) {
  // Nibble 9 is 2 << 2 | 1 and A is 2 << 2 | 2, which fill the 4 pixels; the 0x00 after them is
  // not needed by the row. The only sequence, at 8, names itself as next, hence the stop delay of
  // -1 below.
  const std::vector<uint8_t> u = {0x00, 0x1A, 0x00, 0x08,                    // size 26, control at 8
                                  0x9A, 0x00,                                // top: 2 x code 1, 2 x code 2
                                  0x00, 0x03,                                // bottom: code 3 to the end of the line
                                  0x00, 0x00, 0x00, 0x08,                    // date 0, the last sequence
                                  0x01,                                      // start
                                  0x05, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01,  // x 0..3, y 0..1
                                  0x06, 0x00, 0x04, 0x00, 0x06,              // fields at 4 and 6
                                  0xFF};
  SpuInfo info;
  ASSERT_EQ(ParseSubPicture(u, &info), SpuError::kNone);
  EXPECT_EQ(info.stop_delay, -1);
  EXPECT_FALSE(info.forced);
  SpuBitmap bm;
  ASSERT_EQ(DecodeSubPictureBitmap(u, info, &bm), SpuError::kNone);
  EXPECT_EQ(bm.codes, (std::vector<uint8_t>{1, 1, 2, 2, 3, 3, 3, 3}));
  std::vector<uint8_t> bad = u;
  // F is 3 << 2 | 3, so the row would have 2 + 3 = 5 pixels of 4. Parsing still succeeds because
  // the header and control sequence are untouched; only decoding the runs can notice.
  bad[4] = 0x9F;  // 2 x code 1, then 3 more: past the line
  ASSERT_EQ(ParseSubPicture(bad, &info), SpuError::kNone);
  EXPECT_EQ(DecodeSubPictureBitmap(bad, info, &bm), SpuError::kBadRle);
}

TEST(SubPicture, DamagedUnitsAreRefusedWithTheirReason) {
  const std::vector<uint8_t> base = MakeSpu(SpuSpec{});
  SpuInfo info;
  ASSERT_EQ(ParseSubPicture(base, &info), SpuError::kNone);
  // The cases patch bytes at fixed distances from here, so they depend on the command order in
  // MakeSpu: +2 is the next offset, +4 the start command, +21 the high byte of the bottom field's
  // offset.
  const size_t control = static_cast<size_t>((base[2] << 8) | base[3]);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    SpuError parse;
    SpuError bitmap;
  };
  // Where parsing is expected to fail, the bitmap column is not looked at. In the run past the
  // line, 0 F F reads as 0xFF, 63 pixels of code 3 in a row of 16.
  const Case cases[] = {
      {"cut short", [](std::vector<uint8_t>& u) { u.resize(u.size() - 3); }, SpuError::kTooShort, SpuError::kNone},
      {"three bytes", [](std::vector<uint8_t>& u) { u.resize(3); }, SpuError::kTooShort, SpuError::kNone},
      {"control past the unit", [](std::vector<uint8_t>& u) { u[2] = 0xFF; }, SpuError::kBadOffsets, SpuError::kNone},
      {"sequence pointing back",
       [&](std::vector<uint8_t>& u) {
         // It points two bytes before itself, because its own offset would be a valid end of the
         // chain.
         u[control + 2] = static_cast<uint8_t>(control >> 8), u[control + 3] = static_cast<uint8_t>(control - 2);
       },
       SpuError::kControlLoop, SpuError::kNone},
      {"second sequence pointing at the first",
       [&](std::vector<uint8_t>& u) {
         // The second sequence is found through the first one's next offset; sending it back to
         // the first makes a cycle of two.
         const size_t second = static_cast<size_t>((u[control + 2] << 8) | u[control + 3]);
         u[second + 2] = static_cast<uint8_t>(control >> 8), u[second + 3] = static_cast<uint8_t>(control);
       },
       SpuError::kControlLoop, SpuError::kNone},
      {"unknown command", [&](std::vector<uint8_t>& u) { u[control + 4] = 0x42; }, SpuError::kBadCommand,
       SpuError::kNone},
      {"no end command",
       [&](std::vector<uint8_t>& u) { std::fill(u.begin() + static_cast<long>(control) + 5, u.end(), 0x01); },
       SpuError::kBadCommand, SpuError::kNone},
      {"field offset past the pixel data", [&](std::vector<uint8_t>& u) { u[control + 21] = 0x7F; },
       SpuError::kBadOffsets, SpuError::kNone},
      {"run past the line", [](std::vector<uint8_t>& u) { u[4] = 0x0F, u[5] = 0xFF; }, SpuError::kNone,
       SpuError::kBadRle},
      {"pixel data ends early", [](std::vector<uint8_t>& u) { u[4] = 0x00, u[5] = 0x4F; }, SpuError::kNone,
       SpuError::kBadRle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> u = base;
    c.damage(u);
    SpuError e = ParseSubPicture(u, &info);
    EXPECT_EQ(e, c.parse) << SpuErrorText(e);
    if (e == SpuError::kNone) {
      SpuBitmap bm;
      EXPECT_EQ(DecodeSubPictureBitmap(u, info, &bm), c.bitmap);
    }
  }
}

// Whatever the bytes, parsing and decoding end (no loop, no read outside).
TEST(SubPicture, RandomDamageNeverReadsOutsideOrHangs) {
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  const std::vector<uint8_t> base = MakeSpu(SpuSpec{});
  int refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> u = base;
    const int hits = 1 + static_cast<int>(rng() % 4);
    for (int h = 0; h < hits; ++h) u[rng() % u.size()] = static_cast<uint8_t>(rng());
    // One round in four also cuts the unit, possibly to nothing. This comes after the hits, which
    // take a remainder by the size and need it above zero.
    if (rng() % 4 == 0) u.resize(rng() % u.size());
    SpuInfo info;
    SpuBitmap bm;
    // Decoding runs only on an info that parsing accepted. Nothing in the loop asserts; a crash or
    // a hang is the failure looked for.
    if (ParseSubPicture(u, &info) != SpuError::kNone || DecodeSubPictureBitmap(u, info, &bm) != SpuError::kNone)
      ++refused;
  }
  // Guards the test itself: if hardly any unit were refused, the damage would not be reaching the
  // checks.
  EXPECT_GT(refused, 1000);
}

TEST(SubPicture, AssemblerGathersUnitsAndCountsCutOnes) {
  const std::vector<uint8_t> a = MakeSpu(SpuSpec{}), b = MakeSpu(SpuSpec{.width = 30, .codes = {}});
  SpuAssembler as;
  // The spans only view a and b, which must outlive them.
  const std::span<const uint8_t> sa(a), sb(b);
  // A continuation with no unit begun is not used and not damage.
  EXPECT_FALSE(as.Packet(sa.subspan(5), false, 0));
  EXPECT_FALSE(as.Packet(sa.first(10), true, 900));
  // The unit is complete once the size in its own header is reached. Its time stamp stays the 900
  // of the packet that began it, not this packet's 0.
  EXPECT_TRUE(as.Packet(sa.subspan(10), false, 0));
  SpuUnit u = as.Take();
  EXPECT_EQ(u.pts, 900u);
  EXPECT_EQ(u.bytes, a);
  // A unit cut short by the next one.
  EXPECT_FALSE(as.Packet(sb.first(7), true, 1800));
  // One packet can hold a whole unit. Beginning it drops the 7 bytes of b, the single damaged unit
  // counted below.
  EXPECT_TRUE(as.Packet(sa, true, 2700));
  EXPECT_EQ(as.Take().pts, 2700u);
  EXPECT_EQ(as.damaged(), 1);
}

TEST(SubPicture, RetimedDatesAreWrittenIntoTheUnit) {
  std::vector<uint8_t> u = MakeSpu(SpuSpec{.codes = {}, .start_date = 2, .stop_date = 50});
  SpuInfo info;
  ASSERT_EQ(ParseSubPicture(u, &info), SpuError::kNone);
  // The function works in ticks, not in the unit's 1024-tick dates: start 2 arrives as 2048 and
  // becomes 5096. Stored dates round down, so it reads back as 4 * 1024 = 4096.
  RetimeSubPicture(u, info, [](int32_t d) { return d == 0 ? int64_t{0} : int64_t{d} * 2 + 1000; });
  SpuInfo after;
  ASSERT_EQ(ParseSubPicture(u, &after), SpuError::kNone);
  EXPECT_EQ(after.start_delay, (2 * 2048 + 1000) / 1024 * 1024);
  EXPECT_EQ(after.stop_delay, (50 * 2048 + 1000) / 1024 * 1024);
}

TEST(SubPicture, BlendsPaletteColoursWithContrastOntoPlanes) {
  // 4 x 2 frame, 4:2:0; the sub-picture covers its left 2 x 2 pixels.
  uint8_t y[8], cb[2], cr[2];
  std::fill(y, y + 8, 100);
  cb[0] = cb[1] = 128;
  cr[0] = cr[1] = 128;
  PlanarFrame f;
  f.plane[0] = y, f.plane[1] = cb, f.plane[2] = cr;
  f.stride[0] = 4, f.stride[1] = f.stride[2] = 2;
  f.width = 4, f.height = 2;
  SpuInfo info;
  info.x = 0, info.y = 0, info.width = 2, info.height = 2;
  info.colour[0] = 0, info.colour[1] = 1, info.colour[2] = 2, info.colour[3] = 3;
  info.alpha[0] = 0, info.alpha[1] = 15, info.alpha[2] = 5, info.alpha[3] = 15;
  // Codes 0 and 1 lie on the top row, 2 and 3 below, so y[4] and y[5] get the second row.
  SpuBitmap bm{2, 2, {0, 1, 2, 3}};
  uint32_t palette[16] = {};
  palette[1] = 0xEB8080;  // white
  palette[2] = 0x10F010;  // Y 16, Cr 240, Cb 16
  palette[3] = 0x508080;
  BlendSubPicture(bm, info, palette, f);
  EXPECT_EQ(y[0], 100);                           // transparent
  EXPECT_EQ(y[1], 235);                           // opaque white
  // Alpha runs to 15, so 5 weighs the palette by a third: 1087 / 15 = 72, with 7 added for
  // rounding.
  EXPECT_EQ(y[4], (16 * 5 + 100 * 10 + 7) / 15);  // a third
  EXPECT_EQ(y[5], 0x50);
  EXPECT_EQ(y[2], 100);  // outside
  // Chroma of the first sample: opacity 35 of 60 over the four pixels.
  EXPECT_EQ(cb[0], (5 * 16 + 15 * 128 + 15 * 128 + 128 * 25 + 30) / 60);
  // Each pixel's chroma is weighted by its own alpha and the background takes the remaining 25: Cb
  // comes to 7150 / 60 = 119 and Cr to 8270 / 60 = 137.
  EXPECT_EQ(cr[0], (5 * 240 + 15 * 128 + 15 * 128 + 128 * 25 + 30) / 60);
  EXPECT_EQ(cb[1], 128);
}

}  // namespace
}  // namespace kestrel::subtitle
