// video::Decoder on its own: fed from memory, it gives the pictures
// `kestrel decode` gives; two decoders on two threads give each its pictures
// exactly as alone.

#include "video/decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fixture_paths.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

struct Decoded {
  std::vector<uint64_t> sums;  // one per picture, over Y, Cb, Cr at the coded size
  std::vector<int32_t> field_codes;
  std::vector<bool> field_pictures;
  size_t picture_bytes = 0;
};

// Every picture a decoder hands out for `stream`.
Decoded DecodeInMemory(const Bytes& stream, int idct_algorithm) {
  Decoded out;
  MemoryByteSource source(stream.data(), stream.size());
  video::Decoder d;
  d.SetSource(&source);
  d.SetIdctAlgorithm(idct_algorithm);
  EXPECT_EQ(d.Restart(), video::Status::kOk);
  EXPECT_EQ(d.Open(), video::Status::kOk);
  const FrameSizes& s = d.sizes();
  const size_t luma = size_t(s.coded_width) * s.coded_height, chroma = size_t(s.chroma_width) * s.chroma_height;
  out.picture_bytes = luma + 2 * chroma;
  video::Picture pic;
  video::Status st;
  while ((st = d.Next(&pic)) == video::Status::kOk) {
    uint64_t h = 0xcbf29ce484222325ull;
    h = Fnv1a(pic.planes[0], luma, h);
    h = Fnv1a(pic.planes[1], chroma, h);
    h = Fnv1a(pic.planes[2], chroma, h);
    out.sums.push_back(h);
    out.field_codes.push_back(pic.record.field_code);
    out.field_pictures.push_back(pic.field_pictures);
  }
  EXPECT_EQ(st, video::Status::kEnd);
  return out;
}

// The per-picture sums of `kestrel decode` (raw planes at the coded size).
std::vector<uint64_t> DecodeWithKestrel(const std::string& input, int idct_algorithm, size_t picture_bytes) {
  const std::string out = ::testing::TempDir() + "kestrel-decoder-test-" + std::to_string(::getpid()) + ".yuv";
  const std::string cmd = kestrel_fixtures::ShellQuote(KESTREL_BINARY) + " decode --set iDCT_Algorithm=" +
                          std::to_string(idct_algorithm) + " -o " + kestrel_fixtures::ShellQuote(out) + " " +
                          kestrel_fixtures::ShellQuote(input) + " 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const Bytes all = ReadAll(out);
  std::remove(out.c_str());
  std::vector<uint64_t> sums;
  EXPECT_GT(picture_bytes, 0u);
  if (picture_bytes == 0) return sums;
  EXPECT_EQ(all.size() % picture_bytes, 0u);
  for (size_t at = 0; at + picture_bytes <= all.size(); at += picture_bytes)
    sums.push_back(Fnv1a(all.data() + at, picture_bytes, 0xcbf29ce484222325ull));
  return sums;
}

struct Case {
  const char* fixture;
  int idct_algorithm;
};

class DecoderFromMemory : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderFromMemory, GivesThePicturesOfKestrelDecode) {
  const Case c = GetParam();
  const std::string path = FixturePath(c.fixture);
  const Decoded mem = DecodeInMemory(ReadAll(path), c.idct_algorithm);
  ASSERT_GT(mem.sums.size(), 2u);
  const std::vector<uint64_t> cli = DecodeWithKestrel(path, c.idct_algorithm, mem.picture_bytes);
  ASSERT_EQ(mem.sums.size(), cli.size());
  for (size_t i = 0; i < cli.size(); ++i) EXPECT_EQ(mem.sums[i], cli[i]) << "picture " << i;
}

// Frame and field pictures, both field orders, 4:2:2, open GOPs (B-pictures
// after the first I-picture are passed over), pulldown flags; the fixed-point,
// float and reference transforms.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderFromMemory,
                         ::testing::Values(Case{"es_progressive.m2v", 1}, Case{"es_interlaced_tff.m2v", 5},
                                           Case{"es_field_pictures.m2v", 1}, Case{"es_field_pictures_bff.m2v", 3},
                                           Case{"es_422.m2v", 4}, Case{"es_open_gop.m2v", 1},
                                           Case{"es_pulldown.m2v", 2}, Case{"es_dual_prime.m2v", 1}, Case{"es_open_gop_start.m2v", 1}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.fixture;
                           name = name.substr(0, name.find('.')) + "_idct" + std::to_string(info.param.idct_algorithm);
                           return name;
                         });

TEST(DecoderThreads, TwoDecodersAtOnceGiveWhatEachGivesAlone) {
  // Different streams and transforms, so the two share no input and reach
  // different kernel tables while they run.
  const Bytes a = ReadAll(FixturePath("es_field_pictures.m2v"));
  const Bytes b = ReadAll(FixturePath("es_1080.m2v"));
  // Together first, so the tables built on first use are built while both
  // run.
  constexpr int kRounds = 4;
  std::vector<Decoded> got_a(kRounds), got_b(kRounds);
  std::thread ta([&] {
    for (Decoded& d : got_a) d = DecodeInMemory(a, 3);
  });
  std::thread tb([&] {
    for (Decoded& d : got_b) d = DecodeInMemory(b, 1);
  });
  ta.join();
  tb.join();
  const Decoded alone_a = DecodeInMemory(a, 3);
  const Decoded alone_b = DecodeInMemory(b, 1);
  ASSERT_GT(alone_a.sums.size(), 2u);
  ASSERT_GT(alone_b.sums.size(), 2u);
  for (int r = 0; r < kRounds; ++r) {
    EXPECT_EQ(got_a[r].sums, alone_a.sums) << "round " << r;
    EXPECT_EQ(got_a[r].field_codes, alone_a.field_codes) << "round " << r;
    EXPECT_EQ(got_b[r].sums, alone_b.sums) << "round " << r;
  }
}

TEST(DecoderSteps, FlagsOfThePicturesHandedOut) {
  struct Expect {
    const char* fixture;
    bool field_pictures;
  } cases[] = {{"es_progressive.m2v", false}, {"es_field_pictures.m2v", true}, {"es_field_pictures_bff.m2v", true}};
  for (const Expect& e : cases) {
    const Decoded got = DecodeInMemory(ReadAll(FixturePath(e.fixture)), 1);
    ASSERT_FALSE(got.field_pictures.empty()) << e.fixture;
    for (size_t i = 0; i < got.field_pictures.size(); ++i)
      EXPECT_EQ(got.field_pictures[i], e.field_pictures) << e.fixture << " picture " << i;
  }
  // 3:2 pulldown: all four (top_field_first, repeat_first_field) pairs.
  const Decoded pulldown = DecodeInMemory(ReadAll(FixturePath("es_pulldown.m2v")), 1);
  bool seen[4] = {};
  for (int32_t code : pulldown.field_codes) seen[code & 3] = true;
  for (int code = 0; code < 4; ++code) EXPECT_TRUE(seen[code]) << "field code " << code;
}

TEST(DecoderSteps, StatusesWithoutAStream) {
  video::Decoder d;
  video::Picture pic;
  EXPECT_EQ(d.Next(&pic), video::Status::kError);  // not opened
  const uint8_t junk[100] = {};
  MemoryByteSource source(junk, sizeof junk);
  d.SetSource(&source);
  EXPECT_EQ(d.Restart(), video::Status::kOk);
  EXPECT_EQ(d.Open(), video::Status::kNeedData);  // no sequence header in it
  EXPECT_FALSE(d.is_open());
}

}  // namespace
}  // namespace kestrel
