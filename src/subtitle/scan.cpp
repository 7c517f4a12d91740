/*
 * Reads the input once, from some way before the selected range, and fills a SubtitleScan with
 * sub-picture units, picture headers and caption bytes. ScanSubtitles pulls packets from a
 * demuxer: sub-picture payloads go to one assembler per stream, while video payloads go byte by
 * byte to a start code scanner that decides when the range has begun and ended. The two meet in
 * the anchor, the index of the last timed picture, which is handed over with each sub-picture
 * packet. DisplayOrder works afterwards on the finished picture list.
 */
#include "subtitle/scan.h"

#include <memory>
#include <span>

#include "input/demux.h"
#include "input/stream_scan.h"

namespace kestrel::subtitle {

namespace {

// Gathers the sub-picture units of every stream from their packets.
class SubPictureUnits {
 public:
  explicit SubPictureUnits(SubtitleScan& out) : out_(out) {}
  void Take(const Packet& p, int64_t anchor) {
    // The mask keeps the index inside the 32 streams and assemblers: 0x25 gives 5.
    const int stream = p.stream & 31;
    ScannedStream& s = out_.streams[stream];
    ++s.packets;
    const std::span<const uint8_t> payload(p.data, static_cast<size_t>(p.have));
    // A completed unit is taken at once, since the next one to complete replaces it. units and
    // anchor grow together, so one index serves both.
    if (assemblers_[stream].Packet(payload, p.has_pts, p.pts)) {
      s.units.push_back(assemblers_[stream].Take());
      s.anchor.push_back(anchor);
    }
    s.damaged = assemblers_[stream].damaged();
  }

 private:
  SubtitleScan& out_;
  SpuAssembler assemblers_[32];
};

// The start codes of the video elementary stream, a byte at a time; the
// headers the scan needs are gathered whole (slices are passed over).
class HeaderScan {
 public:
  HeaderScan(BlockReader& in, const ScanOptions& o, SubtitleScan& out) : in_(in), o_(o), out_(out) {}
  bool done() const { return done_; }
  int64_t last_timed_picture() const { return last_timed_; }
  // A video packet with a time stamp starts: the next picture takes it.
  void Pts(uint32_t pts) { pending_pts_ = pts, has_pending_pts_ = true; }
  void Byte(uint8_t b) {
    if (collecting_ && element_.size() < kMaxElement) element_.push_back(b);
    // Holds the last four bytes, newest lowest: 00 00 01 B3 makes 0x000001B3, and shifting out the
    // code leaves 1. The initial all ones keep a match from appearing before a whole prefix was
    // read.
    window_ = (window_ << 8) | b;
    if ((window_ >> 8) == 1) StartCode(b);
  }

 private:
  static constexpr size_t kMaxElement = 1 << 16;
  enum class Level { kGop, kPicture };

  // A header's length is known only when the next start code arrives, so the gathered element is
  // handled first, under the old code_, before the new code replaces it.
  void StartCode(uint8_t code) {
    if (collecting_) {
      element_.resize(element_.size() >= 4 ? element_.size() - 4 : 0);  // the next start code
      Finish();
    }
    code_ = code;
    collecting_ = code == 0x00 || code == 0xB2 || code == 0xB3 || code == 0xB5 || code == 0xB8;
    element_.clear();
    if (code == 0x00) {
      // Noted now because Picture() runs only at the next start code, when the reader may have
      // moved on.
      file_ = in_.current_file();
      position_ = in_.file_position();
    }
  }

  bool InRange() const {
    return file_ > o_.start.file || (file_ == o_.start.file && position_ > o_.start.block * kBlockSize);
  }
  // As the run ends: an I-picture in the end block's file at or past the block before it, or in a later file.
  bool PastEnd() const {
    return file_ > o_.end.file || (file_ == o_.end.file && position_ >= o_.end.block * kBlockSize - kBlockSize);
  }

  void Finish() {
    const std::vector<uint8_t>& e = element_;
    switch (code_) {
      case 0xB3:
        if (e.size() >= 4) {
          // Two 12-bit numbers share the middle byte: 2D 02 40 gives 0x2D0 = 720 wide and 0x240 =
          // 576 high.
          out_.width = (e[0] << 4) | (e[1] >> 4);
          out_.height = ((e[1] & 15) << 8) | e[2];
          out_.frame_rate_code = e[3] & 15;
        }
        level_ = Level::kGop;
        break;
      case 0xB8:
        level_ = Level::kGop;
        gop_cc_.clear();
        new_gop_ = true;
        break;
      case 0x00: Picture(); break;
      case 0xB5:
        // The picture coding extension of the picture just listed.
        if (e.size() >= 5 && (e[0] >> 4) == 8 && level_ == Level::kPicture && listed_)
          current_->field_code = (e[3] >> 7) * 2 + ((e[3] >> 1) & 1);
        break;
      case 0xB2: {
        std::vector<CcBytes> cc;
        const CcLayout layout = ParseCcUserData(e, &cc);
        if (layout == CcLayout::kNone) break;
        if (out_.caption_layout == CcLayout::kNone) out_.caption_layout = layout;
        // A picture too short to be listed has no entry to hold captions, and current_ would still
        // point at an earlier picture or at nothing.
        if (level_ == Level::kPicture && !listed_) break;
        std::vector<CcBytes>& to = level_ == Level::kPicture ? current_->cc : gop_cc_;
        to.insert(to.end(), cc.begin(), cc.end());
        break;
      }
      default: break;
    }
  }

  void Picture() {
    const std::vector<uint8_t>& e = element_;
    level_ = Level::kPicture;
    listed_ = false;
    const bool had_pts = has_pending_pts_;
    // Used up even if the picture ends up unlisted, so that a time stamp never passes on to a
    // later picture.
    has_pending_pts_ = false;
    if (e.size() < 2) return;
    ScannedPicture pic;
    // Ten bits of temporal reference, then three of type: 00 8F gives reference 2 and type 1, an
    // I-picture.
    pic.temporal_reference = (e[0] << 2) | (e[1] >> 6);
    pic.type = (e[1] >> 3) & 7;
    // Only an I-picture can open or close the range. The one that opens it is not tested against
    // the end, and the one that closes it is not listed.
    if (!started_ && pic.type == 1 && InRange()) {
      started_ = true;
    } else if (started_ && pic.type == 1 && PastEnd()) {
      out_.ended_by_range = true;
      done_ = true;
      return;
    }
    // The first picture after a GOP header files the captions gathered for that GOP under a new
    // index. The very first picture does so even without a header, so pic.gop is never -1.
    if (new_gop_ || out_.gop_cc.empty()) {
      out_.gop_cc.push_back(std::move(gop_cc_));
      gop_cc_.clear();
      new_gop_ = false;
    }
    pic.gop = static_cast<int32_t>(out_.gop_cc.size()) - 1;
    pic.has_pts = had_pts;
    // Without has_pts this is just the last stamp seen, or 0, and means nothing.
    pic.pts = pending_pts_;
    (started_ ? out_.pictures : out_.lead).push_back(std::move(pic));
    // Set again after each push_back, which may move the vector's elements; the pointer holds only
    // until the next one.
    current_ = started_ ? &out_.pictures.back() : &out_.lead.back();
    // Pictures in the lead list never count here, so units read before the range starts get the
    // anchor -1.
    if (started_ && had_pts) last_timed_ = static_cast<int64_t>(out_.pictures.size()) - 1;
    listed_ = true;
    if (o_.max_pictures > 0 && static_cast<int64_t>(out_.pictures.size()) >= o_.max_pictures) done_ = true;
  }

  BlockReader& in_;
  const ScanOptions& o_;
  SubtitleScan& out_;
  uint32_t window_ = 0xFFFFFFFF;
  uint8_t code_ = 0xFF;
  bool collecting_ = false;
  std::vector<uint8_t> element_;
  int32_t file_ = 0;
  int64_t position_ = 0;
  Level level_ = Level::kGop;
  bool listed_ = false;  // the current picture is in a list, at current_
  ScannedPicture* current_ = nullptr;
  bool new_gop_ = false;  // a GOP header since the last picture
  std::vector<CcBytes> gop_cc_;
  bool started_ = false;
  bool done_ = false;
  int64_t last_timed_ = -1;
  uint32_t pending_pts_ = 0;
  bool has_pending_pts_ = false;
};

// Works on one byte position across all files, then finds the last file that begins at or before
// it. With files based at blocks 0 and 1000, going back 300 blocks from file 1, block 100 lands at
// file 0, block 800. Running past the front gives the very beginning.
StreamLocation LookBackFrom(const InputFileList& files, const StreamLocation& start, int64_t bytes) {
  int64_t at = files.BaseOf(start.file) + start.block * kBlockSize - bytes;
  if (at <= 0) return {0, 0};
  int file = 0;
  while (file + 1 < files.count() && files.BaseOf(file + 1) <= at) ++file;
  return {file, (at - files.BaseOf(file)) / kBlockSize};
}

}  // namespace

void ScanSubtitles(const InputFileList& files, const ScanOptions& o, SubtitleScan* out) {
  *out = SubtitleScan{};
  if (files.count() == 0) return;
  BlockReader in(files);
  in.kind = o.stream_kind;
  in.video_pid = o.video_pid;
  DemuxState state;
  std::unique_ptr<Demux> demux;
  if (o.stream_kind == kTransportStream)
    demux = std::make_unique<TransportStreamDemux>(in, state);
  else
    demux = std::make_unique<ProgramStreamDemux>(in, state);
  demux->options.video_pid = o.video_pid;
  if (o.stream_kind == kTransportStream) {
    // The sub-picture PIDs are looked up at the head of the input, not at the selected start, and
    // must be set before the first Read.
    const std::vector<uint8_t> start = ReadInputStart(files, kScanBytes);
    demux->options.sub_picture_pids = ScanTransportStream(start.data(), start.size()).sub_pictures;
  }
  SubPictureUnits units(*out);
  HeaderScan headers(in, o, *out);
  const StreamLocation from = LookBackFrom(files, o.start, o.look_back);
  in.Seek(from.file, from.block * kBlockSize);
  BlockBuffer& b = in.buf;
  // With no packets there are no time stamps or sub-pictures here, only headers.
  if (o.stream_kind == kElementaryStream) {
    try {
      while (!headers.done()) headers.Byte(in.GetByte());
    } catch (const InputEnded&) {
      // the end of the input ends the scan
    }
    return;
  }
  Packet packet;
  while (!headers.done() && demux->Read(packet) == ReadStatus::kOk) {
    if (packet.kind == PacketKind::kSubPicture) {
      units.Take(packet, headers.last_timed_picture());
      continue;
    }
    if (packet.kind != PacketKind::kVideo) continue;
    if (packet.has_pts) headers.Pts(packet.pts);
    for (int64_t k = 0; k < packet.have && !headers.done(); ++k) headers.Byte(packet.data[k]);
    // Steps over the whole payload, even if the scan finished partway through it.
    b.read_pointer += packet.have;
  }
}

// A reference picture is held back until the next one arrives, while B-pictures go out at once.
// Decode order I0 P1 B2 B3 P4 thus gives 0 2 3 1 4, and in I0 B1 B2 P3 the two B-pictures are
// dropped. The first entry is taken to be the I-picture that opened the range.
std::vector<size_t> DisplayOrder(const SubtitleScan& scan) {
  std::vector<size_t> order;
  const std::vector<ScannedPicture>& pics = scan.pictures;
  if (pics.empty()) return order;
  size_t held = 0;
  bool leading = true;  // the B-pictures right after the first I-picture are not shown
  for (size_t i = 1; i < pics.size(); ++i) {
    const int type = pics[i].type;
    if (type == 3) {
      if (!leading) order.push_back(i);
    } else if (type == 1 || type == 2) {
      leading = false;
      order.push_back(held);
      held = i;
    }
  }
  if (!scan.ended_by_range) order.push_back(held);
  return order;
}

}  // namespace kestrel::subtitle
