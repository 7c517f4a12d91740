#include "input/demux.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/statistics.h"
#include "common/test_program.h"
#include "input/bit_reader.h"

namespace kestrel {
namespace {

using testing::TempDir;
using testing::TestProgram;
using testing::WriteFile;
using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const Bytes& in) { out.insert(out.end(), in.begin(), in.end()); }

Bytes PackHeader() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8}; }

Bytes Pts(uint32_t pts) {
  return {static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
          static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
          static_cast<uint8_t>((pts << 1) | 1)};
}

// An MPEG-2 PES packet; the first header byte can be changed to make an
// MPEG-1 style packet.
Bytes Pes(uint8_t id, const Bytes& payload, bool with_pts = false, uint8_t first = 0x81, Bytes pre = {}) {
  Bytes hdr = with_pts ? Pts(90000) : Bytes{};
  Bytes body = {first, static_cast<uint8_t>(with_pts ? 0x80 : 0), static_cast<uint8_t>(hdr.size())};
  Append(body, hdr);
  Append(body, pre);
  Append(body, payload);
  Bytes out = {0, 0, 1, id, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  Append(out, body);
  return out;
}

Bytes Payload(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 3 * i);
  return v;
}

// A payload that opens with an AC-3 frame header (2/0, 192 kbit/s, 48 kHz):
// the extraction notes a track's format at its first frame after the video
// start.
Bytes Ac3Payload(size_t n, uint8_t seed) {
  Bytes v = {0x0B, 0x77, 0, 0, 0x14, 0x40, 0x40};
  Append(v, Payload(n - v.size(), seed));
  return v;
}

class DemuxTest : public ::testing::Test {
 protected:
  // Reads the video elementary stream through the bit reader until the run
  // ends at the end of the input.
  Bytes ReadVideo(const Bytes& stream, int32_t kind) {
    auto dir = TempDir("demux");
    WriteFile(dir / "s.vob", stream);
    EXPECT_TRUE(AppendFile(t.p.files, (dir / "s.vob").string()));
    MeasureFiles(t.p.files);
    t.p.stream_kind = kind;
    Bytes got;
    bool ended = false;
    try {
      SeekInput(t.p, 0, 0);
      if (!PrimeBitReader(t.p)) throw ByteSourceEnded{};
      for (;;) got.push_back(static_cast<uint8_t>(t.p.bits.GetBits(8)));
    } catch (const ByteSourceEnded&) {
      ended = true;
    }
    EXPECT_TRUE(ended);
    // The packets the reader passed are handed on as the run does it, after
    // the reader's step.
    t.p.video_source.Pass();
    return got;
  }
  TestProgram t;
};

// The bit reader runs 8 bytes ahead and reloads 4 at a time, so the last 5
// to 8 video bytes before the end of the input are never handed out.
void ExpectPrefix(const Bytes& got, const Bytes& want) {
  ASSERT_GE(want.size(), 8u);
  ASSERT_GE(got.size(), want.size() - 8);
  ASSERT_LE(got.size(), want.size() - 4);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

TEST_F(DemuxTest, VideoPayloadsAcrossAudioAndBlocks) {
  Bytes s, video;
  Append(s, PackHeader());
  // Payloads of one byte between audio packets; a packet whose header
  // straddles the first block boundary; a padding packet.
  for (int i = 0; i < 6; ++i) {
    Bytes v = Payload(1, static_cast<uint8_t>(i));
    Append(s, Pes(0xE0, v, i == 0));
    Append(video, v);
    Append(s, Pes(0xBD, Ac3Payload(40, 9), true, 0x81, {0x80, 1, 0, 1}));
  }
  Bytes pad = {0, 0, 1, 0xBE, 0, 0};
  size_t n = 2048 - 3 - s.size() - 6;  // the next video packet starts 3 bytes before the boundary
  pad[4] = static_cast<uint8_t>(n >> 8);
  pad[5] = static_cast<uint8_t>(n);
  Append(s, pad);
  s.resize(s.size() + n, 0xFF);
  for (int i = 0; i < 5; ++i) {
    Bytes v = Payload(1500, static_cast<uint8_t>(40 + i));
    Append(s, Pes(0xE0, v, true));
    Append(video, v);
    Append(s, Pes(0xC0, Payload(300, 1), true));
  }
  t.p.run.video_started.store(1);
  ExpectPrefix(ReadVideo(s, kProgramStream), video);
  EXPECT_EQ(t.p.demux.track_format[0], kTrackAc3);
  EXPECT_EQ(t.p.demux.track_format[1], kTrackNone);
}

TEST_F(DemuxTest, Mpeg1PacketsAreNotVideo) {
  Bytes s;
  Append(s, PackHeader());
  for (int i = 0; i < 20; ++i) Append(s, Pes(0xE0, Payload(500, 1), false, 0x0F));
  Bytes got = ReadVideo(s, kProgramStream);
  EXPECT_TRUE(got.empty());
}

TEST_F(DemuxTest, NavigationPackGivesVobAndCell) {
  auto nav = [](uint16_t vob, uint16_t cell) {
    Bytes pci = {0, 0, 1, 0xBF, 0, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes dsi_payload(100, 0);
    dsi_payload[0] = 1;
    dsi_payload[25] = static_cast<uint8_t>(vob >> 8);
    dsi_payload[26] = static_cast<uint8_t>(vob);
    dsi_payload[27] = static_cast<uint8_t>(cell >> 8);
    dsi_payload[28] = static_cast<uint8_t>(cell);
    Bytes dsi = {0, 0, 1, 0xBF, 0, 100};
    Append(dsi, dsi_payload);
    Bytes out = PackHeader();
    Append(out, pci);
    Append(out, dsi);
    return out;
  };
  t.ui.CreateModeless(kStatisticsDialog, nullptr);
  Bytes s = nav(7, 3);
  // A pack with one private stream 2 packet only changes nothing.
  Append(s, PackHeader());
  Append(s, {0, 0, 1, 0xBF, 0, 30});
  s.resize(s.size() + 30, 0);
  Bytes video = Payload(64, 5);
  Append(s, Pes(0xE0, video));
  ExpectPrefix(ReadVideo(s, kProgramStream), video);
  EXPECT_EQ(t.ui.Text(kStatisticsDialog, kFieldVobId), "7");
  EXPECT_EQ(t.ui.Text(kStatisticsDialog, kFieldCellId), "3");
}

Bytes TsPacket(int pid, bool start, const Bytes& payload, int afc = 1) {
  Bytes p = {0x47, static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8)), static_cast<uint8_t>(pid),
             static_cast<uint8_t>(0x10 * afc)};
  if (afc == 2 || afc == 3) {
    size_t af = 188 - 4 - 1 - payload.size();
    p.push_back(static_cast<uint8_t>(af));
    if (af > 0) {
      p.push_back(0);
      p.resize(p.size() + af - 1, 0xFF);
    }
  }
  Append(p, payload);
  p.resize(188, 0xFF);
  return p;
}

TEST_F(DemuxTest, TransportStreamDefaultPids) {
  Bytes s, video;
  Bytes pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
  Append(pes, Pts(3000));
  Bytes first = Payload(184 - pes.size(), 1);
  Append(pes, first);
  Append(s, TsPacket(0x11, true, pes));
  Append(video, first);
  for (int i = 0; i < 30; ++i) {
    Append(s, TsPacket(0x00, true, Payload(184, 0)));                                  // PAT: skipped
    Append(s, TsPacket(0x14, i == 0, i == 0 ? Ac3Payload(184, 7) : Payload(184, 7)));  // audio PID
    Append(s, TsPacket(0x11, false, Bytes(), 2));                                      // adaptation field only
    Bytes v = Payload(184, static_cast<uint8_t>(i));
    Append(s, TsPacket(0x11, false, v));
    Append(video, v);
    Append(s, TsPacket(0x11, false, Payload(100, 200), 3));  // adaptation field and payload
    Append(video, Payload(100, 200));
  }
  t.p.run.video_started.store(1);
  ExpectPrefix(ReadVideo(s, kTransportStream), video);
  EXPECT_EQ(t.p.demux.video_pts_reference, 3000u);
  EXPECT_EQ(t.p.demux.track_format[0], kTrackAc3);
}

// The demultiplexer objects on their own, over a block reader: every packet
// they hand out from the reader's position on until the input ends, the
// video bytes read on as the decoder's source reads them.
struct Demuxed {
  Bytes video;
  std::vector<std::pair<std::string, Bytes>> payloads;
  std::vector<std::pair<int, int32_t>> tracks;
  std::vector<std::pair<int, int>> ids;
  // Each video and payload byte's block, and its offset in the file.
  std::vector<std::pair<int64_t, int64_t>> blocks;
  bool last_complete = true;
};

// The bytes as the one input file of a block reader of this kind.
struct OneFileInput {
  OneFileInput(const Bytes& bytes, const std::string& name, StreamKind kind) : dir(TempDir("demux-objects")) {
    WriteFile(dir / name, bytes);
    ok = AppendFile(files, (dir / name).string());
    MeasureFiles(files);
    in = std::make_unique<BlockReader>(files);
    in->kind = kind;
  }
  ~OneFileInput() {
    in.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  InputFileList files;
  bool ok = false;
  std::unique_ptr<BlockReader> in;
};

Demuxed DemuxAll(BlockReader& in, Demux& d, const Bytes& file) {
  Demuxed got;
  BlockBuffer& b = in.buf;
  b.read_pointer = b.video_end = kBlockSize;
  Packet pk;
  // Where in the file a piece of `n` bytes taken from block `block` lies
  // inside that block (or from its carried tail on); -1 when it does not.
  auto place = [&](const uint8_t* at, int64_t n, int64_t block) {
    const int64_t from = std::max<int64_t>(0, block * kBlockSize - BlockBuffer::kCarry);
    for (int64_t o = from; o + n <= std::min<int64_t>(static_cast<int64_t>(file.size()), (block + 1) * kBlockSize); ++o)
      if (std::equal(at, at + n, file.begin() + o)) return o;
    return int64_t{-1};
  };
  while (d.Read(pk) == ReadStatus::kOk) {
    if (pk.track_seen >= 0) got.tracks.push_back({pk.track_seen, pk.track_format});
    for (size_t k = 0; k < pk.pieces.size(); ++k) {
      const int64_t end = k + 1 < pk.pieces.size() ? pk.pieces[k + 1].at : pk.have;
      const int64_t block = pk.pieces[k].file_position / kBlockSize - 1;
      got.blocks.push_back({block, place(pk.data + pk.pieces[k].at, end - pk.pieces[k].at, block)});
    }
    const Bytes bytes(pk.data, pk.data + pk.have);
    switch (pk.kind) {
      case PacketKind::kVideo:
        got.video.insert(got.video.end(), bytes.begin(), bytes.end());
        b.read_pointer = pk.data + pk.size - b.data;
        break;
      case PacketKind::kAc3: got.payloads.push_back({"AC3 " + std::to_string(pk.stream), bytes}); break;
      case PacketKind::kLpcm: got.payloads.push_back({"LPCM", bytes}); break;
      case PacketKind::kMpegAudio: got.payloads.push_back({"MPA " + std::to_string(pk.stream), bytes}); break;
      case PacketKind::kDts: got.payloads.push_back({"DTS " + std::to_string(pk.stream), bytes}); break;
      case PacketKind::kSubPicture: got.payloads.push_back({"SUB " + std::to_string(pk.stream), bytes}); break;
      case PacketKind::kNavigation: got.ids.push_back({pk.vob_id, pk.cell_id}); break;
      case PacketKind::kNone: break;
    }
    got.last_complete = pk.complete();
  }
  return got;
}

TEST(DemuxObjects, ProgramStreamWithoutAProgram) {
  Bytes s, video;
  std::vector<Bytes> audio, subs;
  for (int i = 0; i < 12; ++i) {
    Append(s, PackHeader());
    Bytes v = Payload(700, static_cast<uint8_t>(i));
    Append(s, Pes(0xE0, v, i == 0));
    Append(video, v);
    audio.push_back(Payload(300, static_cast<uint8_t>(90 + i)));
    Append(s, Pes(0xC1, audio.back(), true));
    if (i % 4 == 1) {
      // A sub-picture packet of stream 2 (private stream 1, substream 0x22).
      subs.push_back(Payload(150, static_cast<uint8_t>(30 + i)));
      Append(s, Pes(0xBD, subs.back(), true, 0x81, {0x22}));
    }
  }
  // An audio payload that the end of the input cuts short, at the end of a
  // block (a padding packet in front).
  Bytes cut = Pes(0xC1, Payload(400, 77), true);
  cut.resize(cut.size() - 100);
  const size_t pad = kBlockSize - (s.size() + cut.size() + 6) % kBlockSize;
  Append(s, {0, 0, 1, 0xBE, static_cast<uint8_t>(pad >> 8), static_cast<uint8_t>(pad)});
  s.resize(s.size() + pad, 0xFF);
  Append(s, cut);
  OneFileInput input(s, "s.vob", kProgramStream);
  ASSERT_TRUE(input.ok);
  BlockReader& in = *input.in;
  DemuxState state;
  ProgramStreamDemux d(in, state);
  d.options.track_number = 1;
  d.options.mpa = 1;  // only the selected MPEG audio stream

  in.Seek(0, 0);
  Demuxed got = DemuxAll(in, d, s);
  EXPECT_EQ(got.video, video);
  ASSERT_EQ(got.payloads.size(), audio.size() + subs.size() + 1);
  size_t a = 0, u = 0;
  for (size_t i = 0; i + 1 < got.payloads.size(); ++i) {
    if (got.payloads[i].first == "SUB 2") {
      ASSERT_LT(u, subs.size());
      EXPECT_EQ(got.payloads[i].second, subs[u++]) << i;
    } else {
      EXPECT_EQ(got.payloads[i].first, "MPA 1") << i;
      ASSERT_LT(a, audio.size());
      EXPECT_EQ(got.payloads[i].second, audio[a++]) << i;
    }
  }
  EXPECT_EQ(u, subs.size());
  // The cut payload: the 300 bytes that came.
  ASSERT_EQ(s.size() % kBlockSize, 0u);
  EXPECT_EQ(got.payloads.back().first, "MPA 1");
  const Bytes whole = Payload(400, 77);
  EXPECT_EQ(got.payloads.back().second, Bytes(whole.begin(), whole.begin() + 300));
  EXPECT_FALSE(got.last_complete);
  // Every piece lies in the block it names.
  ASSERT_GT(got.blocks.size(), 12u);
  for (auto [block, offset] : got.blocks) EXPECT_GE(offset, 0) << "block " << block;
  EXPECT_EQ(state.track_format[1], kTrackMpa);
  EXPECT_EQ(got.tracks, (std::vector<std::pair<int, int32_t>>{{1, kTrackMpa}}));  // told once
  EXPECT_EQ(state.video_pts_reference, 90000u);

  // Seeking to a block serves the stream from the first pack found there.
  in.Seek(0, 2 * kBlockSize);
  const Bytes tail = DemuxAll(in, d, s).video;
  ASSERT_GT(tail.size(), 0u);
  ASSERT_LT(tail.size(), video.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), video.end() - static_cast<ptrdiff_t>(tail.size())));
  EXPECT_EQ(in.current_file(), 0);
}

// A transport stream's video packets carry their PES time stamps; the video
// time reference follows them only until the run has found its first
// I-picture, as in a program stream.
TEST(DemuxObjects, TransportStreamVideoTimeReference) {
  Bytes s;
  for (uint32_t k = 0; k < 4; ++k) {
    Bytes pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5};
    Append(pes, Pts(3000 + 3003 * k));
    Append(pes, Payload(184 - pes.size(), static_cast<uint8_t>(k)));
    Append(s, TsPacket(0x100, true, pes));
    Append(s, TsPacket(0x100, false, Payload(184, 9)));  // the same PES goes on
  }
  s.resize((s.size() / kBlockSize + 1) * kBlockSize, 0xFF);  // no 0x47 in the padding
  OneFileInput input(s, "s.ts", kTransportStream);
  ASSERT_TRUE(input.ok);
  BlockReader& in = *input.in;
  DemuxState state;
  TransportStreamDemux d(in, state);
  d.options.video_pid = 0x100;
  d.options.audio_pid = 0x101;
  in.Seek(0, 0);
  BlockBuffer& b = in.buf;
  b.read_pointer = b.video_end = kBlockSize;
  Packet pk;
  std::vector<uint32_t> stamps, references;
  int packets = 0;
  while (d.Read(pk) == ReadStatus::kOk) {
    ASSERT_EQ(pk.kind, PacketKind::kVideo);
    b.read_pointer = pk.data + pk.size - b.data;
    if (b.read_pointer < b.video_end) continue;  // the packet goes on in the next block
    ++packets;
    if (pk.has_pts) stamps.push_back(pk.pts);
    references.push_back(state.video_pts_reference);
    if (stamps.size() == 2) state.video_started = true;  // the I-picture is in the second PES
  }
  EXPECT_EQ(packets, 8);
  EXPECT_EQ(stamps, (std::vector<uint32_t>{3000, 6003, 9006, 12009}));
  EXPECT_EQ(references, (std::vector<uint32_t>{3000, 3000, 6003, 6003, 6003, 6003, 6003, 6003}));
}

}  // namespace
}  // namespace kestrel
