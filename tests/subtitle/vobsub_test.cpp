#include <gtest/gtest.h>

#include <sstream>

#include "common/test_program.h"
#include "subtitle/spu_test_support.h"
#include "subtitle/sub_picture.h"
#include "subtitle/timeline.h"
#include "subtitle/vobsub_writer.h"

namespace kestrel::subtitle {
namespace {

using testing::Capture;
using testing::MakeSpu;
using testing::SpuSpec;

TEST(VobSub, PacksAreWholeBlocksWithTheUnitInside) {
  SpuSpec big;
  big.width = 700, big.height = 60;  // more than one pack
  big.codes.resize(static_cast<size_t>(big.width * big.height));
  for (size_t k = 0; k < big.codes.size(); ++k) big.codes[k] = static_cast<uint8_t>((k * 7 + k / 3) % 4);
  const std::vector<uint8_t> unit = MakeSpu(big);
  ASSERT_GT(unit.size(), 2048u);
  std::vector<uint8_t> sub;
  AppendVobSubPacks(&sub, unit, 3, 1234);
  ASSERT_EQ(sub.size() % 2048, 0u);
  std::vector<uint8_t> back;
  for (size_t at = 0; at < sub.size(); at += 2048) {
    const uint8_t* p = sub.data() + at;
    ASSERT_EQ(p[3], 0xBA);
    const uint8_t* pes = p + 14;
    ASSERT_EQ(pes[3], 0xBD);
    const int length = (pes[4] << 8) | pes[5];
    const int header = pes[8];
    EXPECT_EQ((pes[7] & 0x80) != 0, at == 0);  // a time stamp on the first pack alone
    const uint8_t* payload = pes + 9 + header;
    EXPECT_EQ(payload[0], 0x23);
    back.insert(back.end(), payload + 1, pes + 6 + length);
  }
  EXPECT_EQ(back, unit);
}

// ffmpeg reads the pair: its event times, forced flags and pictures are
// those written.
TEST(VobSub, FfmpegReadsTimesAndBitmaps) {
  const auto dir = testing::TempDir("vobsub");
  SpuSpec a;
  a.x = 40, a.y = 30, a.width = 20, a.height = 10, a.stop_date = 88;  // about a second
  a.codes.assign(200, 0);
  for (int y = 2; y < 8; ++y)
    for (int x = 4; x < 16; ++x) a.codes[static_cast<size_t>(y * 20 + x)] = 1;
  SpuSpec b = a;
  b.forced = true;
  b.x = 200;
  VobSubTrack track;
  track.language = "en";
  track.id = 1;
  track.width = 320, track.height = 240;
  std::copy(kDefaultPalette, kDefaultPalette + 16, track.palette);
  std::vector<VobSubEvent> events = {{1001, MakeSpu(a)}, {5005, MakeSpu(b)}};
  std::string error;
  const std::string base = (dir / "t en 1").string();
  ASSERT_TRUE(WriteVobSub(base, track, events, &error)) << error;
  const std::string probe = Capture("ffprobe -v error -show_frames -of compact=p=0 '" + base + ".idx' 2>&1");
  // start/end display times in ms from each event's pts
  EXPECT_NE(probe.find("pts=1001"), std::string::npos) << probe;
  EXPECT_NE(probe.find("pts=5005"), std::string::npos) << probe;
  EXPECT_NE(probe.find("end_display_time=1001"), std::string::npos) << probe;  // 88 * 1024 / 90
  // The first event drawn over black by ffmpeg: white where code 1 lies.
  const std::string raw = Capture("ffmpeg -v error -f lavfi -i color=black:s=320x240:d=2:r=10 -i '" + base +
                                  ".idx' -filter_complex '[0][1:s]overlay' -frames:v 1 -ss 1.2 -f rawvideo "
                                  "-pix_fmt gray - 2>/dev/null");
  ASSERT_EQ(raw.size(), 320u * 240u);
  int white = 0, misplaced = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool on = static_cast<uint8_t>(raw[static_cast<size_t>(y * 320 + x)]) > 128;
      const bool want = x >= 44 && x < 56 && y >= 32 && y < 38;
      white += on;
      misplaced += on != want;
    }
  EXPECT_EQ(white, 72);
  EXPECT_EQ(misplaced, 0);
  // The idx as written.
  const std::string idx = testing::ReadFileText(base + ".idx");
  EXPECT_NE(idx.find("size: 320x240\n"), std::string::npos);
  EXPECT_NE(idx.find("id: en, index: 1\n"), std::string::npos);
  EXPECT_NE(idx.find("timestamp: 00:00:01:001, filepos: 000000000\n"), std::string::npos);
  EXPECT_NE(idx.find("timestamp: 00:00:05:005, filepos: 000000800\n"), std::string::npos);
  EXPECT_NE(idx.find("palette: 000000, ffffff, "), std::string::npos) << idx;
}

// The output's frames: under pulldown pairing the source clock is the
// output clock; under Forced FILM three-field pictures stretch it.
TEST(FrameTimeline, UnitsMoveOntoTheOutputFramesAndAreClipped) {
  const double field = 1501.5, frame = 3003.0;
  std::vector<int64_t> fields;
  for (int m = 0; m < 100; ++m) fields.push_back(2 * m);
  const FrameTimeline pairing = FrameTimeline::FromFields(fields, field, frame);
  EXPECT_EQ(pairing.FrameAt(0), 0);
  EXPECT_EQ(pairing.FrameAt(3003), 1);
  EXPECT_EQ(pairing.FrameAt(3004), 2);  // shown from the frame after
  EXPECT_EQ(pairing.OutputMs(3), 100);
  // Film: 3 and 2 fields alternate, one output frame per picture at 4/5 rate.
  std::vector<int64_t> film;
  for (int m = 0, f = 0; m < 100; f += (m % 2 ? 2 : 3), ++m) film.push_back(f);
  const FrameTimeline forced = FrameTimeline::FromFields(film, field, frame * 5 / 4);
  EXPECT_EQ(forced.FrameAt(5 * field), 2);
  EXPECT_EQ(forced.OutputMs(2), 83);  // 2 * 1001 / 24

  const uint32_t zero = 0xFFFFF000;  // time stamps wrap past 32 bits
  std::vector<SpuUnit> units;
  // Before the output with its end inside: clipped to start at frame 0.
  units.push_back({zero - 3003 * 4, MakeSpu(SpuSpec{.codes = {}, .stop_date = 3003 * 6 / 1024})});
  // Inside.
  units.push_back({zero + 3003 * 10, MakeSpu(SpuSpec{.codes = {}, .stop_date = 3003 * 5 / 1024 + 1})});
  // After the end.
  units.push_back({zero + 3003 * 200, MakeSpu(SpuSpec{.codes = {}, .stop_date = 100})});
  // Damaged.
  std::vector<uint8_t> bad = MakeSpu(SpuSpec{});
  bad[2] = 0xFF;
  units.push_back({zero + 3003 * 20, bad});
  // Over the end: clipped at the last frame.
  units.push_back({zero + 3003 * 98, MakeSpu(SpuSpec{.codes = {}, .forced = true, .stop_date = 3003 * 9 / 1024})});
  const TimedSubPictures t = TimeSubPictures(units, TicksFrom(units, zero), pairing);
  EXPECT_EQ(t.damaged, 1);
  EXPECT_EQ(t.forced, 1);
  ASSERT_EQ(t.events.size(), 3u);
  auto stop_of = [](const VobSubEvent& e) {
    SpuInfo info;
    EXPECT_EQ(ParseSubPicture(e.unit, &info), SpuError::kNone);
    return e.time_ms * 90 + info.stop_delay;
  };
  EXPECT_EQ(t.events[0].time_ms, 0);
  EXPECT_EQ(pairing.FrameAt(static_cast<double>(stop_of(t.events[0]))), 2);  // 6 frames from -4
  EXPECT_EQ(t.events[1].time_ms, pairing.OutputMs(10));
  EXPECT_EQ(pairing.FrameAt(static_cast<double>(stop_of(t.events[1]))), 16);  // the stop falls in frame 15
  EXPECT_EQ(t.events[2].time_ms, pairing.OutputMs(98));
  EXPECT_EQ(pairing.FrameAt(static_cast<double>(stop_of(t.events[2]))), 100);
}

}  // namespace
}  // namespace kestrel::subtitle
