/*
 * Writes decoded pictures to a file as bare planes or, for a .y4m path, as a YUV4MPEG2 stream.
 * Attach routes the program's output sink into Write, which needs the file opened first. Write
 * advances a field pairing for each picture, and the running count of shown frames decides whether
 * that picture falls inside the window to be saved.
 */
#include "app/decode_output.h"

#include <cstdio>
#include <numeric>

#include "run/program.h"

namespace kestrel {

std::string Y4mRate(const SequenceInfo& s) {
  static const char* const kRates[9] = {"0:0",  "24000:1001", "24:1",       "25:1", "30000:1001",
                                        "30:1", "50:1",       "60000:1001", "60:1"};
  const int code = s.frame_rate_code;
  return std::string("F") + (code >= 1 && code <= 8 ? kRates[code] : kRates[0]);
}

std::string Y4mSampleAspect(const SequenceInfo& s) {
  // aspect_ratio_information gives the display aspect; the sample aspect
  // follows from the display size.
  static const int kDisplay[5][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
  const int code = s.aspect_ratio_information;
  if (!s.seen_sequence_extension || code < 1 || code > 4 || s.horizontal_size <= 0 || s.vertical_size <= 0)
    return "A0:0";
  if (code == 1) return "A1:1";
  // Sample aspect is display aspect times height over width: 16:9 at 720x576 gives 9216:6480,
  // reduced by 144 to 64:45.
  int64_t num = int64_t{kDisplay[code][0]} * s.vertical_size;
  int64_t den = int64_t{kDisplay[code][1]} * s.horizontal_size;
  int64_t g = std::gcd(num, den);
  return "A" + std::to_string(num / g) + ":" + std::to_string(den / g);
}

bool DecodedFrameWriter::Open(const std::string& path, std::string* error) {
  if (!file_.Create(path)) {
    *error = file_.error();
    return false;
  }
  // The suffix match is case-sensitive, and a path of only ".y4m" counts as raw.
  y4m_ = path.size() > 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
  return true;
}

bool DecodedFrameWriter::Close(std::string* error) {
  if (!file_.is_open()) return false;
  if (file_.Commit()) return true;
  *error = file_.error();
  return false;
}

void DecodedFrameWriter::Attach(Program& p) {
  // The sink captures this, so the writer must outlive its use by the program.
  p.out.sink = [this](Program& prog, uint8_t* const planes[3], const PictureRecord& record, int, int times) {
    Write(prog, planes, record, times);
    // Nothing more can be written: the run ends.
    if (failed()) prog.run.stop_requested.store(1);
  };
}

void DecodedFrameWriter::WriteHeader(const Program& p, const PictureRecord& first) {
  const SequenceInfo& s = p.video.sequence();
  const char* interlacing = s.progressive_sequence ? "Ip" : ((first.field_code >> 1) ? "It" : "Ib");
  const int32_t format = p.video.sizes().chroma_format;
  const char* chroma = format == kChroma444 ? "C444" : format == kChroma422 ? "C422" : "C420jpeg";
  char line[160];
  std::snprintf(line, sizeof line, "YUV4MPEG2 W%d H%d %s %s %s %s\n", p.video.sizes().coded_width,
                p.video.sizes().coded_height, Y4mRate(s).c_str(), interlacing, Y4mSampleAspect(s).c_str(), chroma);
  file_.Put(line);
}

void DecodedFrameWriter::Write(const Program& p, const uint8_t* const planes[3], const PictureRecord& record,
                               int times) {
  // Created at the first picture, so later changes to Field_Operation have no effect on this
  // pairing.
  if (!pairing_) pairing_.emplace(p.settings.Field_Operation);
  // Read before Add, whose callback may advance shown_.
  const int64_t frame = shown_;  // where the picture's first field goes
  pairing_->Add(pictures_++, record.field_code, times, [this](const FramePair&) { ++shown_; });
  if (!file_.ok()) return;
  // Tested after pairing, so skipped pictures still count. First 10 with count 5 keeps 10 to 14; a
  // negative count has no upper end.
  if (frame < window_first_ || (window_count_ >= 0 && frame >= window_first_ + window_count_)) return;
  // Delayed until a picture is kept, when the sequence data it needs has been decoded.
  if (y4m_ && !header_done_) WriteHeader(p, record);
  header_done_ = true;
  if (y4m_) file_.Put("FRAME\n");
  const FrameSizes& v = p.video.sizes();
  const size_t luma = static_cast<size_t>(v.coded_width) * v.coded_height;
  const size_t chroma = static_cast<size_t>(v.chroma_width) * v.chroma_height;
  // The planes go to the file in one call, after the buffered headers.
  const iovec parts[3] = {{const_cast<uint8_t*>(planes[0]), luma},
                          {const_cast<uint8_t*>(planes[1]), chroma},
                          {const_cast<uint8_t*>(planes[2]), chroma}};
  if (file_.WriteV(parts, 3)) ++frames_;
}

}  // namespace kestrel
