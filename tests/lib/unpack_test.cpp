// The row forms of served frames: the vector YUY2 unpacking against the plain
// one, and 4:2:0 frames against the 4:2:2 frames they come from.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "lib/frame_source.h"
#include "lib/parallel_serve.h"
#include "platform/frame_rows.h"

namespace kestrel {
namespace {

// Both forms unpack the same random row and must agree byte for byte. The plain form is then
// checked against the YUY2 byte order itself (Y, U, Y, V for two pixels), so a mistake shared by
// the two forms fails as well.
TEST(ServeUnpack, VectorFormEqualsPlainFormAtEveryWidth) {
  std::mt19937 rng(11);
  // Going up by one pixel covers odd widths, rows shorter than a vector, and the different tail
  // lengths left after the whole vectors.
  for (int width = 1; width <= 130; ++width) {
    std::vector<uint8_t> row(2 * width + 64);
    for (auto& b : row) b = static_cast<uint8_t>(rng());
    const int cw = (width + 1) / 2;
    // Guard bytes behind every plane catch a write past its end.
    std::vector<uint8_t> y1(width + 16, 0xAA), u1(cw + 16, 0xAA), v1(cw + 16, 0xAA);
    std::vector<uint8_t> y2 = y1, u2 = u1, v2 = v1;
    UnpackYuy2Row(row.data(), width, y1.data(), u1.data(), v1.data());
    UnpackYuy2RowScalar(row.data(), width, y2.data(), u2.data(), v2.data());
    ASSERT_EQ(y1, y2) << width;
    ASSERT_EQ(u1, u2) << width;
    ASSERT_EQ(v1, v2) << width;
    for (int x = 0; x < width; ++x) ASSERT_EQ(y2[x], row[2 * x]);
    for (int x = 0; x < cw; ++x) {
      ASSERT_EQ(u2[x], row[4 * x + 1]);
      // An odd width ends in half a pixel pair, which has a U byte but no V. For width 5 the row
      // is 10 bytes long: the last U is byte 9 and its V would be byte 11, outside the row, so
      // neutral 128 is expected.
      ASSERT_EQ(v2[x], 2 * x + 1 < width ? row[4 * x + 3] : 128);
    }
    // The vector comparisons above include the guard bytes, so checking the plain form's first
    // guard byte here also answers for the vector form.
    ASSERT_EQ(y2[width], 0xAA);
    ASSERT_EQ(u2[cw], 0xAA);
  }
}

// A 4:2:0 frame: the luma of the 4:2:2 frame, each chroma row the rounded
// mean of two rows of one field (interlaced) or of two neighbours.
TEST(ServeUnpack, Yuv420FramesAverageTheRowsOfOneField) {
  for (const char* input : {"es_interlaced_tff.m2v", "es_progressive.m2v"}) {
    const auto dir = testing::TempDir("serve-420");
    const std::string base = (dir / "p").string();
    ASSERT_EQ(testing::Shell(kestrel_fixtures::ShellQuote(KESTREL_BINARY) + " project -o " +
                             kestrel_fixtures::ShellQuote(base) + " " +
                             kestrel_fixtures::ShellQuote(FixturePath(input)) + " >/dev/null 2>&1"),
              0);
    std::vector<std::vector<uint8_t>> f422, f420;
    ServeInfo i422, i420;
    for (ServeFormat f : {ServeFormat::kYuv422p, ServeFormat::kYuv420p}) {
      ServeRequest req;
      req.project = base + ".kpf";
      req.format = f;
      auto& out = f == ServeFormat::kYuv422p ? f422 : f420;
      ServeInfo& info = f == ServeFormat::kYuv422p ? i422 : i420;
      std::string err;
      // The first callback stores the stream info and the second sizes its copy from it, so the
      // info has to arrive before any frame.
      ASSERT_EQ(ServeFrames(
                    req, [&](const ServeInfo& in) { return info = in, true; },
                    [&](int64_t, const uint8_t* frame) {
                      out.emplace_back(frame, frame + FrameBytes(info));
                      return true;
                    },
                    &err),
                kServeOk)
          << err;
    }
    ASSERT_EQ(f422.size(), f420.size());
    const int w = i422.width, h = i422.height, cw = (w + 1) / 2;
    const bool progressive = i422.field_order == FieldOrder::kProgressive;
    // The row pairing below follows the reported field order. Tying it to the fixture's name keeps
    // a wrong report from selecting the wrong formula.
    EXPECT_EQ(progressive, std::string(input) == "es_progressive.m2v");
    for (size_t n = 0; n < f422.size(); ++n) {
      const uint8_t* a = f422[n].data();
      const uint8_t* b = f420[n].data();
      ASSERT_TRUE(std::equal(a, a + size_t(w) * h, b)) << "luma of frame " << n;
      for (int plane = 0; plane < 2; ++plane) {
        // Planes lie one after another: luma, then two chroma planes of h rows in 4:2:2, or of
        // half as many, rounded up, in 4:2:0.
        const uint8_t* c422 = a + size_t(w) * h + size_t(plane) * cw * h;
        const uint8_t* c420 = b + size_t(w) * h + size_t(plane) * cw * ((h + 1) / 2);
        for (int j = 0; j < (h + 1) / 2; ++j) {
          // Interlaced rows pair up within a field: j = 0, 1, 2, 3 take rows 0+2, 1+3, 4+6 and
          // 5+7. Progressive j = 1 takes rows 2+3. The second row is held at h - 1, so a last row
          // without a partner is averaged with itself.
          const int r0 = progressive ? 2 * j : 4 * (j / 2) + (j % 2);
          const int r1 = std::min(progressive ? 2 * j + 1 : r0 + 2, h - 1);
          for (int x = 0; x < cw; ++x)
            ASSERT_EQ(c420[j * cw + x], (c422[r0 * cw + x] + c422[r1 * cw + x] + 1) / 2)
                << input << " frame " << n << " plane " << plane << " row " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(ServeUnpack, FullRangeLevelsVectorEqualsPlainAndHitsTheEnds) {
  for (bool chroma : {false, true}) {
    std::vector<uint8_t> all(256 + 37);
    // 7 and 256 share no factor, so the first 256 entries hold each byte value once. The 37
    // further bytes give an odd length, which leaves a tail after whole vectors.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> a = all, b = all;
    VideoToFullRange(a.data(), static_cast<int32_t>(a.size()), chroma);
    VideoToFullRangeScalar(b.data(), static_cast<int32_t>(b.size()), chroma);
    ASSERT_EQ(a, b) << chroma;
    // Luma 128 gives 112 * 255 / 219 = 130.4, so 130. Chroma scales around 128: 16 gives 128 -
    // 127.5 = 0.5, expected as 1, and 240 gives 255.5, which has to stop at 255.
    uint8_t ends[3] = {16, static_cast<uint8_t>(chroma ? 240 : 235), 128};
    VideoToFullRange(ends, 3, chroma);
    EXPECT_EQ(ends[0], chroma ? 1 : 0);
    EXPECT_EQ(ends[1], 255);
    EXPECT_EQ(ends[2], chroma ? 128 : 130);
  }
}

}  // namespace
}  // namespace kestrel
