#include "subtitle/cc608.h"

#include <gtest/gtest.h>

namespace kestrel::subtitle {
namespace {

uint8_t P(uint8_t b) { return OddParity(b) ? b : static_cast<uint8_t>(b | 0x80); }

// Feeds pairs one frame apart (time = frame number); control codes twice,
// as broadcast.
struct Feed {
  Cc608Decoder dec;
  int64_t t = 0;
  explicit Feed(int channel = 1) : dec(channel) {}
  void Pair(uint8_t a, uint8_t b) { dec.Pair(P(a), P(b), t++); }
  void Control(uint8_t a, uint8_t b) {
    Pair(a, b);
    Pair(a, b);
  }
  void Text(const std::string& s) {
    for (size_t k = 0; k < s.size(); k += 2) Pair(static_cast<uint8_t>(s[k]), k + 1 < s.size() ? s[k + 1] : 0);
  }
};

TEST(Cc608, PopOnCaptionShowsAtEndOfCaptionUntilErased) {
  Feed f;
  f.Control(0x14, 0x20);  // RCL
  f.Control(0x14, 0x2E);  // ENM
  f.Control(0x14, 0x70);  // row 15, indent 0... PAC of row 14/15 pair
  f.Text("HELLO");
  f.Control(0x14, 0x2F);  // EOC at t 11..12
  const int64_t shown = f.t - 2;
  f.t += 20;
  f.Control(0x14, 0x2C);  // EDM
  const int64_t erased = f.t - 2;
  f.dec.Finish(f.t);
  ASSERT_EQ(f.dec.captions.size(), 1u);
  EXPECT_EQ(f.dec.captions[0].text, "HELLO");
  EXPECT_EQ(f.dec.captions[0].start, shown);
  EXPECT_EQ(f.dec.captions[0].end, erased);
}

TEST(Cc608, TwoRowsSpecialExtendedAndMidRowCharacters) {
  Feed f;
  f.Control(0x14, 0x20);
  f.Control(0x13, 0x40);  // row 12
  f.Text("A");
  f.Control(0x11, 0x37);  // special: music note
  f.Control(0x11, 0x2E);  // mid-row: italics, a space
  f.Text("e");
  f.Control(0x12, 0x21);  // extended: É replaces the e
  f.Control(0x14, 0x40);  // row 14
  f.Text("*^\x7e");       // basic set: á í ñ (0x2A 0x5E 0x7E)
  f.Control(0x17, 0x22);  // tab offset 2
  f.Text("x");
  f.Control(0x14, 0x2F);
  f.dec.Finish(f.t + 5);
  ASSERT_EQ(f.dec.captions.size(), 1u);
  EXPECT_EQ(f.dec.captions[0].text, "A\u266a \u00c9\n\u00e1\u00ed\u00f1  x");
}

// Each carriage return closes what the roll-up window showed since the one
// before, the line typed in between included.
TEST(Cc608, RollUpShowsTheWindowBetweenCarriageReturns) {
  Feed f;
  f.Control(0x14, 0x26);  // RU3
  f.Control(0x14, 0x2D);  // CR
  const int64_t first = f.t - 2;
  f.Text("ONE");
  f.Control(0x14, 0x2D);
  const int64_t second = f.t - 2;
  f.Text("TWO");
  f.Control(0x14, 0x2D);
  const int64_t third = f.t - 2;
  f.Text("THREE");
  f.Control(0x14, 0x2D);
  const int64_t fourth = f.t - 2;
  f.Text("FOUR");
  f.Control(0x14, 0x2C);  // EDM
  const int64_t erased = f.t - 2;
  f.dec.Finish(f.t + 9);
  const std::vector<Caption> want = {{first, second, "ONE"},
                                     {second, third, "ONE\nTWO"},
                                     {third, fourth, "ONE\nTWO\nTHREE"},
                                     {fourth, erased, "TWO\nTHREE\nFOUR"}};  // three rows: the first rolled off
  ASSERT_EQ(f.dec.captions.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(f.dec.captions[k].text, want[k].text);
    EXPECT_EQ(f.dec.captions[k].start, want[k].start);
    EXPECT_EQ(f.dec.captions[k].end, want[k].end);
  }
}

TEST(Cc608, PaintOnShowsAsItIsWritten) {
  Feed f;
  f.Control(0x14, 0x29);  // RDC
  f.Control(0x14, 0x70);
  f.Text("ABCD");
  f.Control(0x14, 0x21);  // BS
  f.dec.Finish(f.t);
  ASSERT_EQ(f.dec.captions.size(), 3u);
  EXPECT_EQ(f.dec.captions[0].text, "AB");
  EXPECT_EQ(f.dec.captions[1].text, "ABCD");
  EXPECT_EQ(f.dec.captions[2].text, "ABC");
}

TEST(Cc608, ParityErrorsOtherChannelsAndRepeatedCodes) {
  Feed f;
  f.Control(0x14, 0x20);
  f.Control(0x14, 0x70);
  f.Text("OK");
  f.dec.Pair(0x41 /* even parity */, P('Z'), f.t++);
  f.Control(0x1C, 0x20);  // channel 2 takes the data
  f.Text("NO");
  f.Control(0x14, 0x20);  // back to channel 1
  f.Text("!");
  // Sent three times: the first acts, the second is its repetition, the third acts again.
  f.Pair(0x14, 0x2F);
  f.Pair(0x14, 0x2F);
  f.Pair(0x14, 0x2F);
  f.dec.Finish(f.t + 1);
  EXPECT_EQ(f.dec.parity_errors, 1);
  ASSERT_EQ(f.dec.captions.size(), 1u);  // the third EOC flips back to an empty screen
  EXPECT_EQ(f.dec.captions[0].text, "OK!");
}

TEST(Cc608, UserDataLayouts) {
  std::vector<CcBytes> got;
  const uint8_t dvd[] = {'C',  'C',  0x01, 0xF8, 0x8A /* odd first, 5 blocks */,
                         0xFF, 0x94, 0x20, 0xFE, 0x80,
                         0x80, 0xFF, 0xC1, 0xC2, 0xFE,
                         0x80, 0x80, 0xFF, 0x80, 0x80,
                         0xFE, 0x80, 0x80, 0xFF, 0x80,
                         0x80, 0xFE, 0x80, 0x80, 0xFF,
                         0x80, 0x80, 0xFE, 0x80, 0x80};
  EXPECT_EQ(ParseCcUserData(dvd, &got), CcLayout::kDvd);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[0].field, 0);
  EXPECT_EQ(got[0].slot, 0);
  EXPECT_EQ(got[0].b1, 0x94);
  EXPECT_EQ(got[1].field, 1);
  EXPECT_EQ(got[2].slot, 1);
  EXPECT_EQ(got[2].b2, 0xC2);
  got.clear();
  const uint8_t atsc[] = {'G',  'A',  '9',  '4',  0x03, 0x43 /* process, 3 */, 0xFF, 0xFC,
                          0x94, 0x2C, 0xFD, 0x80, 0x80, 0xFA /* not valid */,  0x11, 0x22,
                          0xFF};
  EXPECT_EQ(ParseCcUserData(atsc, &got), CcLayout::kAtsc);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].field, 0);
  EXPECT_EQ(got[0].b2, 0x2C);
  EXPECT_EQ(got[1].field, 1);
  got.clear();
  const uint8_t other[] = {'X', 'Y', 'Z', 0};
  EXPECT_EQ(ParseCcUserData(other, &got), CcLayout::kNone);
  EXPECT_TRUE(got.empty());
}

TEST(Cc608, WritersAndDropFrameTimecode) {
  EXPECT_EQ(DropFrameTimecode(0), "00:00:00;00");
  EXPECT_EQ(DropFrameTimecode(1799), "00:00:59;29");
  EXPECT_EQ(DropFrameTimecode(1800), "00:01:00;02");
  EXPECT_EQ(DropFrameTimecode(17982), "00:10:00;00");
  EXPECT_EQ(DropFrameTimecode(107892), "01:00:00;00");
  EXPECT_EQ(SrtText({{1001, 3500, "A\nB"}, {3661001, 3662000, "C"}}),
            "1\n00:00:01,001 --> 00:00:03,500\nA\nB\n\n2\n01:01:01,001 --> 01:01:02,000\nC\n\n");
  // Pairs frame after frame share a line; padding or a gap starts another.
  const std::vector<TimedCcBytes> pairs = {
      {0, 0x94, 0x20}, {33, 0x94, 0x20}, {66, 0x80, 0x80}, {100, 0xC1, 0x80}, {1001, 0x94, 0x2F}};
  EXPECT_EQ(SccText(pairs), "Scenarist_SCC V1.0\n\n00:00:00;00\t9420 9420\n\n00:00:00;03\tc180\n\n00:00:01;00\t942f\n");
}

}  // namespace
}  // namespace kestrel::subtitle
