#include "input/video_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_paths.h"
#include "input/bit_reader.h"
#include "input/file_list.h"
#include "video/decoder.h"

namespace kestrel {
namespace {

// The reference: the reader's bytes read where they lie in the block
// buffer, the demultiplexer read only when the reader needs a byte, and
// the packets on the way taken at once, with the one state they change.
class OnDemandSource final : public ByteSource {
 public:
  OnDemandSource(BlockReader& in, Demux& ps, Demux& ts, PacketSink& sink) : in_(in), ps_(ps), ts_(ts), sink_(sink) {}
  bool Next(ByteSpan& span) override {
    BlockBuffer& b = in_.buf;
    // (Not after the reader's own closing end code, which lies elsewhere.)
    if (span.cur != nullptr && span.base == b.data) b.read_pointer = span.cur - b.data;
    span.first = nullptr;
    if (in_.kind == kElementaryStream) {
      try {
        if (b.read_pointer >= kBlockSize) in_.Refill();
      } catch (const InputEnded&) {
        return false;
      }
      span.base = b.data;
      span.cur = b.data + b.read_pointer;
      span.end = b.data + std::max<int64_t>(kBlockSize, b.read_pointer + 1);
      file = in_.current_file();
      position = in_.file_position();
      return true;
    }
    Demux& demux = in_.kind == kTransportStream ? ts_ : ps_;
    for (;;) {
      if (demux.Read(packet_) == ReadStatus::kEnd) return false;
      if (packet_.kind == PacketKind::kVideo) break;
      if (packet_.kind != PacketKind::kNone || packet_.track_seen >= 0) sink_.Take(packet_);
      if (!packet_.complete()) return false;
    }
    span.base = b.data;
    span.cur = packet_.data;
    span.end = packet_.data + packet_.size;
    file = packet_.pieces[0].file;
    position = packet_.pieces[0].file_position;
    return true;
  }
  int32_t file = 0;
  int64_t position = 0;

 private:
  BlockReader& in_;
  Demux& ps_;
  Demux& ts_;
  PacketSink& sink_;
  Packet packet_;
};

// Writes down every packet taken with the state the extraction would see,
// and notes an AC-3 track at its first payload as the extraction does.
class Log final : public PacketSink {
 public:
  explicit Log(DemuxState& state) : state_(state) {}
  void Take(const Packet& p) override {
    uint32_t sum = 0;
    for (int64_t i = 0; i < p.have; ++i) sum = sum * 31 + p.data[i];
    std::ostringstream o;
    o << static_cast<int>(p.kind) << ' ' << p.stream << ' ' << p.unit_start << ' ' << p.has_pts << ' ' << p.pts << ' '
      << p.size << ' ' << p.have << ' ' << sum << " seen " << p.track_seen << ':' << p.track_format << " ids "
      << p.vob_id << ':' << p.cell_id << " audio " << state_.audio_pts << " ref " << state_.video_pts_reference;
    for (const Packet::Piece& piece : p.pieces) o << ' ' << piece.at << '@' << piece.file << ':' << piece.file_position;
    lines.push_back(o.str());
    if (p.kind == PacketKind::kAc3 && p.unit_start && state_.track_format[p.stream] == kTrackNone)
      state_.track_format[p.stream] = kTrackAc3;
  }
  std::vector<std::string> lines;

 private:
  DemuxState& state_;
};

// One input read both ways.
struct Side {
  explicit Side(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) EXPECT_TRUE(AppendFile(files, path));
    MeasureFiles(files);
    in = std::make_unique<BlockReader>(files);
  }
  InputFileList files;
  std::unique_ptr<BlockReader> in;
  BitReader bits;
};

struct Case {
  const char* name;
  std::vector<const char*> files;
  int32_t kind;
  int32_t track_number;
};

class VideoSourceMatchesOnDemand : public ::testing::TestWithParam<Case> {};

// The reader takes the same bytes from the same blocks, the packets come out
// in the same order with the same state, and the reader ends at the same
// point, however far ahead the assembled stream is read: through every
// start code, slices read part way by differing lengths (so the reader's
// word boundaries move), whole pictures read ahead, and the video start
// (from which on the time stamp reference stays) after the second picture.
TEST_P(VideoSourceMatchesOnDemand, ReaderPacketsAndPositions) {
  const Case& c = GetParam();
  std::vector<std::string> paths;
  for (const char* f : c.files) paths.push_back(FixturePath(f));
  Side a(paths), b(paths);
  DemuxState state_a, ahead_b, state_b;
  ProgramStreamDemux ps_a(*a.in, state_a), ps_b(*b.in, ahead_b);
  TransportStreamDemux ts_a(*a.in, state_a), ts_b(*b.in, ahead_b);
  for (Demux* d :
       {static_cast<Demux*>(&ps_a), static_cast<Demux*>(&ps_b), static_cast<Demux*>(&ts_a), static_cast<Demux*>(&ts_b)})
    d->options = {c.track_number, 0, 0x11, 0x14};
  Log log_a(state_a), log_b(state_b);
  OnDemandSource old(*a.in, ps_a, ts_a, log_a);
  VideoPayloadSource assembled(*b.in, ps_b, ts_b, ahead_b, state_b);
  assembled.SetSink(&log_b);
  a.in->kind = b.in->kind = c.kind;
  a.in->video_pid = b.in->video_pid = 0x11;
  a.in->append_end_code = b.in->append_end_code = true;
  a.in->Seek(0, 0);
  assembled.Reset();
  b.in->Seek(0, 0);
  for (Side* s : {&a, &b}) {
    s->bits.close_at_end = true;
    s->in->buf.read_pointer = s->in->buf.video_end = kBlockSize;
  }
  a.bits.source = &old;
  b.bits.source = &assembled;

  int pictures = 0;
  int64_t steps = 0;
  bool ended_a = false, ended_b = false;
  auto step = [&](BitReader& r, bool& ended, bool assembled_side, uint32_t* code) {
    try {
      if (steps == 0) r.Prime();
      r.SkipToStartCode();
      *code = r.GetBits(32);
      if (*code == 0x100) {
        r.FlushBits(13);
        if (assembled_side) assembled.ReadAhead(r);
      } else if (*code >= 0x101 && *code <= 0x1AF) {
        for (int k = static_cast<int>((*code * 37 + steps) % 400); k > 0; k -= 24) r.FlushBits(std::min(k, 24));
      }
    } catch (const ByteSourceEnded&) {
      ended = true;
    }
  };
  while (!ended_a && !ended_b) {
    uint32_t code_a = 0, code_b = 0;
    step(a.bits, ended_a, false, &code_a);
    step(b.bits, ended_b, true, &code_b);
    assembled.Pass();
    ++steps;
    SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(steps));
    ASSERT_EQ(ended_a, ended_b);
    if (ended_a) break;
    ASSERT_EQ(code_a, code_b);
    ASSERT_EQ(a.bits.window, b.bits.window);
    ASSERT_EQ(a.bits.avail, b.bits.avail);
    ASSERT_EQ(old.file, assembled.file());
    ASSERT_EQ(old.position, assembled.file_position());
    ASSERT_EQ(log_a.lines.size(), log_b.lines.size());
    if (!log_a.lines.empty()) ASSERT_EQ(log_a.lines.back(), log_b.lines.back());
    ASSERT_EQ(state_a.video_pts_reference, state_b.video_pts_reference);
    ASSERT_EQ(state_a.audio_pts, state_b.audio_pts);
    for (int t = 0; t < 8; ++t) ASSERT_EQ(state_a.track_format[t], state_b.track_format[t]);
    if (code_a == 0x100 && ++pictures == 2) state_a.video_started = state_b.video_started = true;
  }
  EXPECT_GT(pictures, 2);
  EXPECT_EQ(log_a.lines, log_b.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, VideoSourceMatchesOnDemand,
    ::testing::Values(
        Case{"es_open_gop", {"es_open_gop.m2v"}, kElementaryStream, 0},
        Case{"es_1080", {"es_1080.m2v"}, kElementaryStream, 0},
        Case{"es_truncated", {"es_truncated.m2v"}, kElementaryStream, 0},
        Case{"vob_ac3_two_tracks", {"vob_ac3_two_tracks.vob"}, kProgramStream, 1},
        Case{"vob_lpcm", {"vob_lpcm.vob"}, kProgramStream, 0}, Case{"vob_mpa", {"vob_mpa.vob"}, kProgramStream, 0},
        Case{"vob_nav", {"vob_nav.vob"}, kProgramStream, 0}, Case{"vob_subs", {"vob_subs.vob"}, kProgramStream, 0},
        Case{"vob_truncated", {"vob_truncated.vob"}, kProgramStream, 0},
        Case{"split_unaligned",
             {"split_unaligned/VTS_01_1.VOB", "split_unaligned/VTS_01_2.VOB", "split_unaligned/VTS_01_3.VOB"},
             kProgramStream,
             0},
        Case{"split_aligned",
             {"split_aligned/VTS_01_1.VOB", "split_aligned/VTS_01_2.VOB", "split_aligned/VTS_01_3.VOB"},
             kProgramStream,
             0},
        // Several megabytes: the buffer drops what the reader has left.
        Case{"disc_image", {"dvd_disc.iso"}, kProgramStream, 0},
        Case{"ts_default_pids", {"ts_default_pids.ts"}, kTransportStream, 0},
        Case{"ts_truncated", {"ts_truncated.ts"}, kTransportStream, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The input read through the video's source into a decoder, as a run reads
// it.
struct DecodedInput {
  DecodedInput(const Case& c, int threads) {
    for (const char* f : c.files) EXPECT_TRUE(AppendFile(files, FixturePath(f)));
    MeasureFiles(files);
    in.kind = c.kind;
    in.video_pid = 0x11;
    in.append_end_code = true;
    for (Demux* d : {static_cast<Demux*>(&ps), static_cast<Demux*>(&ts)}) d->options = {c.track_number, 0, 0x11, 0x14};
    source.SetSink(&log);
    source.Reset();
    in.Seek(0, 0);
    decoder.SetSource(&source);
    decoder.SetSliceThreads(threads);
  }
  InputFileList files;
  BlockReader in{files};
  DemuxState ahead, state;
  ProgramStreamDemux ps{in, ahead};
  TransportStreamDemux ts{in, ahead};
  Log log{state};
  VideoPayloadSource source{in, ps, ts, ahead, state};
  video::Decoder decoder;
};

class VideoSourceOnSliceThreads : public ::testing::TestWithParam<Case> {};

// A picture's slices decoded from the source's buffer on three threads leave
// the reader where one thread does after every step of every picture: the
// same window, the same span and block (the position a run records), the
// same packets handed on, the same pictures made due.
TEST_P(VideoSourceOnSliceThreads, ReaderStandsWhereOneThreadLeavesIt) {
  const Case& c = GetParam();
  DecodedInput one(c, 1), three(c, 3);
  for (DecodedInput* x : {&one, &three}) {
    ASSERT_EQ(x->decoder.Restart(), video::Status::kOk);
    ASSERT_EQ(x->decoder.Open(), video::Status::kOk);
  }
  int pictures = 0;
  for (;; ++pictures) {
    SCOPED_TRACE(std::string(c.name) + " picture " + std::to_string(pictures));
    video::PictureStart a, b;
    video::PictureResult ra, rb;
    video::Status sa = one.decoder.ReadPictureStart(&a), sb = three.decoder.ReadPictureStart(&b);
    if (sa == video::Status::kOk) sa = one.decoder.ReadPictureHeaderRest();
    if (sb == video::Status::kOk) sb = three.decoder.ReadPictureHeaderRest();
    if (sa == video::Status::kOk) sa = one.decoder.DecodePicture(&ra);
    if (sb == video::Status::kOk) sb = three.decoder.DecodePicture(&rb);
    one.source.Pass();
    three.source.Pass();
    ASSERT_EQ(sa, sb);
    const BitReader &x = one.decoder.bits(), &y = three.decoder.bits();
    ASSERT_EQ(x.window, y.window);
    ASSERT_EQ(x.avail, y.avail);
    ASSERT_EQ(one.source.Offset(x), three.source.Offset(y));
    ASSERT_EQ(one.source.file(), three.source.file());
    ASSERT_EQ(one.source.file_position(), three.source.file_position());
    ASSERT_EQ(one.log.lines, three.log.lines);
    if (sa != video::Status::kOk) break;
    ASSERT_EQ(ra.due, rb.due);
    ASSERT_EQ(ra.picture.frame, rb.picture.frame);
  }
  EXPECT_GT(pictures, 10);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoSourceOnSliceThreads,
                         ::testing::Values(Case{"es_field_pictures", {"es_field_pictures.m2v"}, kElementaryStream, 0},
                                           Case{"es_truncated", {"es_truncated.m2v"}, kElementaryStream, 0},
                                           Case{"vob_ac3_two_tracks", {"vob_ac3_two_tracks.vob"}, kProgramStream, 1},
                                           Case{"vob_truncated", {"vob_truncated.vob"}, kProgramStream, 0},
                                           Case{"ts_default_pids", {"ts_default_pids.ts"}, kTransportStream, 0}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel
