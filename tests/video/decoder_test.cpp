// video::Decoder on its own: fed from memory, it gives the pictures
// `kestrel decode` gives; two decoders on two threads give each its pictures
// exactly as alone; damaged slices and pictures are told and counted by kind.

#include "video/decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/stream_bytes.h"
#include "fixture_paths.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) { return kestrel_test::ReadBytes(path); }

using kestrel_test::Fnv1a;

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
  const std::string cmd =
      kestrel_fixtures::ShellQuote(KESTREL_BINARY) + " decode --set iDCT_Algorithm=" + std::to_string(idct_algorithm) +
      " -o " + kestrel_fixtures::ShellQuote(out) + " " + kestrel_fixtures::ShellQuote(input) + " 2>/dev/null";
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
                                           Case{"es_pulldown.m2v", 2}, Case{"es_dual_prime.m2v", 1},
                                           Case{"es_open_gop_start.m2v", 1}),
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

// Damage: what the slice and picture layers report, and what the decoder
// counts, per kind.
struct Damage {
  size_t pictures = 0;
  int64_t told[kVideoErrorKinds] = {};     // SliceDamaged calls
  int64_t counted[kVideoErrorKinds] = {};  // Decoder::error_count
};

class CountingObserver : public SliceObserver {
 public:
  explicit CountingObserver(Damage& d) : d_(d) {}
  void SliceDamaged(VideoError error) override { ++d_.told[static_cast<int>(error)]; }

 private:
  Damage& d_;
};

Damage DecodeDamaged(const Bytes& stream) {
  Damage out;
  MemoryByteSource source(stream.data(), stream.size());
  CountingObserver observer(out);
  video::Decoder d;
  d.SetSource(&source);
  d.SetSliceObserver(&observer);
  EXPECT_EQ(d.Restart(), video::Status::kOk);
  EXPECT_EQ(d.Open(), video::Status::kOk);
  video::Picture pic;
  while (d.Next(&pic) == video::Status::kOk) ++out.pictures;
  for (int k = 0; k < kVideoErrorKinds; ++k) out.counted[k] = d.error_count(static_cast<VideoError>(k));
  return out;
}

using kestrel_test::StartCodes;

// Slices abandoned in the middle are told as they happen and counted by kind;
// a bad first address of a slice ends its picture, counted but not told.
void ExpectToldAsCounted(const Damage& got) {
  EXPECT_EQ(got.told[static_cast<int>(VideoError::kNone)], 0);
  EXPECT_EQ(got.counted[static_cast<int>(VideoError::kNone)], 0);
  EXPECT_EQ(got.told[static_cast<int>(VideoError::kPictureCut)], 0);
  for (int k = 1; k < kVideoErrorKinds; ++k) {
    if (static_cast<VideoError>(k) == VideoError::kAddressIncrement ||
        static_cast<VideoError>(k) == VideoError::kPictureCut) {
      EXPECT_LE(got.told[k], got.counted[k]) << "kind " << k;
    } else {
      EXPECT_EQ(got.told[k], got.counted[k]) << "kind " << k;
    }
  }
}

class DecoderDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    clean_ = ReadAll(FixturePath("es_progressive.m2v"));
    slices_ = StartCodes(clean_, 0x01, 0xAF);
    pictures_ = StartCodes(clean_, 0x00, 0x00);
    ASSERT_GT(pictures_.size(), 6u);
    clean_pictures_ = DecodeInMemory(clean_, 1).sums.size();
    ASSERT_GT(clean_pictures_, 6u);
  }
  // The first slice of picture `n` (in coded order).
  std::vector<size_t>::const_iterator FirstSliceOf(size_t n) const {
    return std::upper_bound(slices_.begin(), slices_.end(), pictures_[n]);
  }
  Bytes clean_;
  std::vector<size_t> slices_, pictures_;
  size_t clean_pictures_ = 0;
};

TEST_F(DecoderDamage, ACleanStreamCountsNothing) {
  const Damage got = DecodeDamaged(clean_);
  EXPECT_EQ(got.pictures, clean_pictures_);
  for (int k = 0; k < kVideoErrorKinds; ++k) {
    EXPECT_EQ(got.told[k], 0) << "kind " << k;
    EXPECT_EQ(got.counted[k], 0) << "kind " << k;
  }
}

TEST_F(DecoderDamage, EveryDamagedSliceIsToldAndCountedByItsKind) {
  // Eight bytes of one pattern early in the first slice of a picture, at
  // several offsets into the macroblock layer.
  bool kinds_seen[kVideoErrorKinds] = {};
  int damaged = 0;
  for (size_t n = 1; n <= 5; ++n) {
    const size_t slice = *FirstSliceOf(n);
    for (size_t offset = 4; offset < 12; ++offset) {
      for (uint8_t pattern : {0xFF, 0x01, 0x55, 0xAA, 0x0F, 0x3C}) {
        SCOPED_TRACE(testing::Message() << "picture " << n << " offset " << offset << " pattern " << int(pattern));
        Bytes b = clean_;
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(slice + offset), 8, pattern);
        const Damage got = DecodeDamaged(b);
        // Damage costs no picture: decoding goes on at the next slice.
        EXPECT_EQ(got.pictures, clean_pictures_);
        ExpectToldAsCounted(got);
        int64_t total = 0;
        for (int k = 1; k < kVideoErrorKinds; ++k) {
          total += got.counted[k];
          kinds_seen[k] |= got.told[k] > 0;
        }
        damaged += total > 0;
      }
    }
  }
  EXPECT_GT(damaged, 100);
  // The slice layer's kinds come apart: coefficients, macroblock types,
  // block patterns, address increments, motion codes.
  int kinds = 0;
  for (bool seen : kinds_seen) kinds += seen;
  EXPECT_GE(kinds, 4);
}

TEST_F(DecoderDamage, AnotherStartCodeCutsThePicture) {
  // A user data start code before the second slice of a picture.
  const size_t second = *(FirstSliceOf(3) + 1);
  Bytes b = clean_;
  const uint8_t user_data[] = {0, 0, 1, 0xB2, 0x55, 0x55};
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(second), std::begin(user_data), std::end(user_data));
  const Damage got = DecodeDamaged(b);
  EXPECT_EQ(got.pictures, clean_pictures_);
  ExpectToldAsCounted(got);
  EXPECT_EQ(got.counted[static_cast<int>(VideoError::kPictureCut)], 1);
  for (int k = 1; k < kVideoErrorKinds; ++k) {
    if (static_cast<VideoError>(k) != VideoError::kPictureCut) {
      EXPECT_EQ(got.counted[k], 0) << "kind " << k;
    }
  }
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

namespace kestrel {
namespace {

// Fed by the caller (Send/Receive, as libavcodec's send and receive), in
// whole pictures or in pieces of any size, on one thread or several: the
// pictures of the whole stream read from memory at once, in their order,
// none before its bytes are there (the stream never ends early) and the
// decoder asking for more until the end is sent.
TEST(DecoderSendReceive, PiecesGiveThePicturesOfTheWholeStream) {
  for (const char* name : {"es_progressive.m2v", "es_field_pictures.m2v", "es_open_gop.m2v", "es_mixed_pictures.m2v",
                           "es_truncated.m2v", "es_garbage_prefix.m2v"}) {
    const Bytes stream = ReadAll(FixturePath(name));
    const Decoded want = DecodeInMemory(stream, 1);
    ASSERT_GT(want.sums.size(), 2u) << name;
    std::vector<size_t> pictures = kestrel_test::StartCodes(stream, 0x00, 0x00);
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(std::string(name) + " way " + std::to_string(way));
      // Pieces: whole pictures (cut at their start codes), or random sizes.
      std::vector<size_t> cuts;
      std::mt19937 rng(static_cast<uint32_t>(way + 7));
      if (way == 0) {
        cuts = pictures;
      } else {
        for (size_t at = 1; at < stream.size(); at += 1 + rng() % (way == 1 ? 64 : 6000)) cuts.push_back(at);
      }
      cuts.push_back(stream.size());
      video::Decoder d;
      d.SetIdctAlgorithm(1);
      d.SetSliceThreads(way == 2 ? 3 : 1);
      std::vector<uint64_t> got;
      int asked = 0;
      auto take = [&](bool ended) {
        video::Picture pic;
        for (;;) {
          const video::Status st = d.Receive(&pic);
          if (st == video::Status::kNeedData && !ended) {
            ++asked;
            return;
          }
          if (ended && st == video::Status::kEnd) return;
          ASSERT_EQ(st, video::Status::kOk);
          const FrameSizes& s = d.sizes();
          const size_t luma = size_t(s.coded_width) * s.coded_height;
          const size_t chroma = size_t(s.chroma_width) * s.chroma_height;
          uint64_t h = Fnv1a(pic.planes[0], luma, 0xcbf29ce484222325ull);
          h = Fnv1a(pic.planes[1], chroma, h);
          got.push_back(Fnv1a(pic.planes[2], chroma, h));
        }
      };
      size_t from = 0;
      for (size_t cut : cuts) {
        ASSERT_EQ(d.Send(stream.data() + from, cut - from), video::Status::kOk);
        from = cut;
        take(false);
      }
      ASSERT_EQ(d.Send(stream.data(), 0), video::Status::kOk);  // nothing, not the end
      take(false);
      ASSERT_EQ(d.Send(nullptr, 0), video::Status::kOk);
      take(true);
      EXPECT_EQ(got, want.sums);
      EXPECT_GT(asked, static_cast<int>(want.sums.size()) / 2);
    }
  }
}

// A stream whose damage makes the decoder read on past everything sent (a
// sequence header without a size: the search for a usable one goes on) is
// an error, not a stream that ended there.
TEST(DecoderSendReceive, ReadingPastWhatWasSentIsAnError) {
  Bytes b = {0, 0, 1, 0xB3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0, 0x0F, 0xFF, 0xF8, 0, 0, 1, 0xB8};
  b.resize(b.size() + 1500, 0xFF);
  video::Decoder d;
  ASSERT_EQ(d.Send(b.data(), b.size()), video::Status::kOk);
  video::Picture pic;
  EXPECT_EQ(d.Receive(&pic), video::Status::kError);
  // Not before a whole picture is there: then it only asks for more.
  video::Decoder e;
  ASSERT_EQ(e.Send(b.data(), 20), video::Status::kOk);
  EXPECT_EQ(e.Receive(&pic), video::Status::kNeedData);
}

}  // namespace
}  // namespace kestrel
