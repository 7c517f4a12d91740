// A picture's slices on several threads give what one thread gives: the same
// pictures, statuses and damage reports in the same order, for sources that
// hand the stream out in spans of any size, with other bytes or the
// stream's own in front of them. (The decoder reads such a source through
// an assembler of its own, which reads a picture ahead whole.)

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/stream_bytes.h"
#include "fixture_paths.h"
#include "video/decoder.h"

namespace kestrel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) { return kestrel_test::ReadBytes(path); }

// Spans of random length (1..max_span), each in a buffer of its own behind
// up to 16 bytes that are either the stream's (as in an elementary stream's
// blocks) or others (a pack's headers).
class ChoppedSource final : public ByteSource {
 public:
  ChoppedSource(const Bytes& stream, uint32_t seed, size_t max_span, bool foreign_prefix)
      : stream_(stream), rng_(seed), max_span_(max_span), foreign_(foreign_prefix) {}
  bool Next(ByteSpan& span) override {
    ++calls_;
    if (at_ >= stream_.size()) return false;
    const size_t n = std::min(stream_.size() - at_, 1 + rng_() % max_span_);
    const size_t look = rng_() % 17;
    Bytes& b = buffers_.emplace_back(look + n);
    for (size_t i = 0; i < look; ++i)
      b[i] = foreign_ || at_ < look - i ? static_cast<uint8_t>(rng_()) : stream_[at_ - (look - i)];
    std::copy(stream_.begin() + static_cast<std::ptrdiff_t>(at_),
              stream_.begin() + static_cast<std::ptrdiff_t>(at_ + n), b.begin() + static_cast<std::ptrdiff_t>(look));
    at_ += n;
    span.base = b.data();
    span.cur = b.data() + look;
    span.end = span.cur + n;
    return true;
  }
  int64_t calls() const { return calls_; }

 private:
  const Bytes& stream_;
  std::mt19937 rng_;
  size_t max_span_;
  bool foreign_;
  size_t at_ = 0;
  int64_t calls_ = 0;
  std::vector<Bytes> buffers_;  // every span stays readable
};

using kestrel_test::Fnv1a;

// Everything a caller sees of a decoder.
struct Seen {
  std::vector<std::string> events;
  bool operator==(const Seen&) const = default;
};

class Recorder : public SliceObserver {
 public:
  explicit Recorder(Seen& s) : s_(s) {}
  void SliceDamaged(VideoError e) override { s_.events.push_back("damage " + std::to_string(static_cast<int>(e))); }

 private:
  Seen& s_;
};

struct Way {
  int threads = 1;
  uint32_t seed = 1;
  size_t max_span = 3000;
  bool foreign = false;
  bool close_at_end = true;
  bool when_faster = false;  // pictures shared or decoded alone as they time
};

Seen Decode(const Bytes& stream, const Way& r) {
  Seen seen;
  ChoppedSource source(stream, r.seed, r.max_span, r.foreign);
  Recorder recorder(seen);
  video::Decoder d;
  d.SetSource(&source);
  d.SetSliceObserver(&recorder);
  d.SetCloseAtEnd(r.close_at_end);
  d.SetSliceThreads(r.threads, r.when_faster);
  if (d.Restart() != video::Status::kOk || d.Open() != video::Status::kOk) {
    seen.events.push_back("no sequence");
    return seen;
  }
  const FrameSizes& s = d.sizes();
  const size_t luma = size_t(s.coded_width) * s.coded_height, chroma = size_t(s.chroma_width) * s.chroma_height;
  video::Picture pic;
  video::Status st;
  while ((st = d.Next(&pic)) == video::Status::kOk) {
    uint64_t h = Fnv1a(pic.planes[0], luma, 0xcbf29ce484222325ull);
    h = Fnv1a(pic.planes[1], chroma, h);
    h = Fnv1a(pic.planes[2], chroma, h);
    seen.events.push_back("picture " + std::to_string(h) + " code " + std::to_string(pic.record.field_code));
  }
  seen.events.push_back("status " + std::to_string(static_cast<int>(st)));
  for (int k = 0; k < kVideoErrorKinds; ++k)
    seen.events.push_back("count " + std::to_string(d.error_count(static_cast<VideoError>(k))));
  return seen;
}

void ExpectSameAsOneThread(const Bytes& stream, Way r, const std::string& what) {
  r.threads = 1;
  const Seen one = Decode(stream, r);
  ASSERT_GT(one.events.size(), 3u) << what;
  for (int threads : {2, 5}) {
    r.threads = threads;
    const Seen many = Decode(stream, r);
    ASSERT_EQ(many.events.size(), one.events.size()) << what << ", " << threads << " threads";
    for (size_t i = 0; i < one.events.size(); ++i)
      ASSERT_EQ(many.events[i], one.events[i]) << what << ", " << threads << " threads, event " << i;
  }
}

class SliceThreadsFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(SliceThreadsFixtures, GiveWhatOneThreadGivesFromAnySpans) {
  const Bytes stream = ReadAll(FixturePath(GetParam()));
  ASSERT_FALSE(stream.empty());
  uint32_t seed = 11;
  for (size_t max_span : {size_t{1} << 20, size_t{2048}, size_t{100}, size_t{7}})
    for (bool foreign : {false, true}) {
      Way r;
      r.seed = seed++;
      r.max_span = max_span;
      r.foreign = foreign;
      ExpectSameAsOneThread(stream, r, "spans up to " + std::to_string(max_span) + (foreign ? ", foreign" : ""));
    }
}

// Pictures shared among all threads, a quarter or none as their times say:
// the first three of each type try each way in turn, and later ones follow
// the timing, so one run mixes them.
TEST_P(SliceThreadsFixtures, SharedOnlyWhenFasterGiveWhatOneThreadGives) {
  const Bytes stream = ReadAll(FixturePath(GetParam()));
  ASSERT_FALSE(stream.empty());
  for (bool foreign : {false, true}) {
    Way r;
    r.seed = foreign ? 31 : 32;
    r.max_span = 2048;
    r.foreign = foreign;
    r.when_faster = true;
    ExpectSameAsOneThread(stream, r, std::string("when faster") + (foreign ? ", foreign" : ""));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, SliceThreadsFixtures,
                         ::testing::Values("es_progressive.m2v", "es_interlaced_bff.m2v", "es_field_pictures.m2v",
                                           "es_field_pictures_bff.m2v", "es_422.m2v", "es_dual_prime.m2v",
                                           "es_open_gop.m2v", "es_1080.m2v", "es_custom_matrices.m2v",
                                           "es_truncated.m2v", "es_garbage_prefix.m2v"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           std::string n = i.param;
                           return n.substr(0, n.find('.'));
                         });

using kestrel_test::StartCodes;

// After each picture the reader holds the same window in a span of the same
// shape (the same bytes left, the same behind it) as one slice at a time
// leaves it, so whatever reads on reads as it would.
TEST(SliceThreadsReader, StandsWhereOneThreadLeavesIt) {
  for (const char* name : {"es_progressive.m2v", "es_field_pictures.m2v", "es_dual_prime.m2v"}) {
    const Bytes stream = ReadAll(FixturePath(name));
    for (uint32_t seed : {3u, 12u}) {
      ChoppedSource one_source(stream, seed, 100, seed == 12), many_source(stream, seed, 100, seed == 12);
      video::Decoder one, many;
      one.SetSource(&one_source);
      many.SetSource(&many_source);
      many.SetSliceThreads(3);
      ASSERT_EQ(one.Restart(), video::Status::kOk);
      ASSERT_EQ(many.Restart(), video::Status::kOk);
      ASSERT_EQ(one.Open(), video::Status::kOk);
      ASSERT_EQ(many.Open(), video::Status::kOk);
      for (int n = 0;; ++n) {
        video::PictureStart a, b;
        const video::Status sa = one.ReadPictureStart(&a), sb = many.ReadPictureStart(&b);
        ASSERT_EQ(sa, sb);
        if (sa != video::Status::kOk) break;
        ASSERT_EQ(one.ReadPictureHeaderRest(), many.ReadPictureHeaderRest());
        video::PictureResult ra, rb;
        ASSERT_EQ(one.DecodePicture(&ra), many.DecodePicture(&rb));
        const BitReader &x = one.bits(), &y = many.bits();
        SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed) + " picture " + std::to_string(n));
        ASSERT_EQ(x.window, y.window);
        ASSERT_EQ(x.avail, y.avail);
        ASSERT_EQ(x.in.end - x.in.cur, y.in.end - y.in.cur);
        ASSERT_EQ(std::min<ptrdiff_t>(8, x.in.cur - x.in.base), std::min<ptrdiff_t>(8, y.in.cur - y.in.base));
      }
    }
  }
}

TEST(SliceThreadsDamage, DamagedSlicesAndCutPicturesAsOneThread) {
  for (const char* name : {"es_progressive.m2v", "es_field_pictures.m2v"}) {
    const Bytes clean = ReadAll(FixturePath(name));
    const std::vector<size_t> slices = StartCodes(clean, 0x01, 0xAF);
    ASSERT_GT(slices.size(), 40u);
    std::mt19937 rng(5);
    for (int k = 0; k < 40; ++k) {
      Bytes b = clean;
      const size_t slice = slices[rng() % slices.size()];
      std::string what = std::string(name) + " slice at " + std::to_string(slice);
      switch (k % 5) {
        case 0:  // bytes of one pattern inside a slice
        case 1: {
          const uint8_t pattern = static_cast<uint8_t>(rng());
          std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(slice + 4 + rng() % 12), 8, pattern);
          what += " pattern " + std::to_string(pattern);
          break;
        }
        case 2: {  // a bad slice row, or one past the picture
          b[slice + 3] = static_cast<uint8_t>(0xA0 + rng() % 16);
          what += " row";
          break;
        }
        case 3: {  // another start code inside the picture
          const uint8_t user_data[] = {0, 0, 1, 0xB2, 0x55};
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(slice), std::begin(user_data), std::end(user_data));
          what += " user data";
          break;
        }
        default: {  // the stream cut inside a slice
          b.resize(slice + 5 + rng() % 200);
          what += " cut";
          break;
        }
      }
      for (bool close : {true, false}) {
        Way r;
        r.seed = static_cast<uint32_t>(k);
        r.max_span = 1 + rng() % 4000;
        r.foreign = (k & 1) != 0;
        r.close_at_end = close;
        ExpectSameAsOneThread(b, r, what + (close ? ", closed at the end" : ""));
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
