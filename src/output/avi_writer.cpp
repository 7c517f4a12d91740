#include "output/avi_writer.h"

#include <cctype>
#include <cstdio>

#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

AviOutput::AviOutput() = default;
AviOutput::~AviOutput() = default;

std::string AviFileName(const std::string& base, int32_t number) {
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%02d.avi", number);
  return base + tail;
}

std::string AviBaseName(const std::string& chosen) {
  if (chosen.size() >= 4) {
    std::string ext = chosen.substr(chosen.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".avi") return chosen.substr(0, chosen.size() - 4);
  }
  return chosen;
}

AvStreamRate AviStreamRate(float sequence_frame_rate, bool forced_film) {
  const float product = sequence_frame_rate * (forced_film ? 800.0f : 1000.0f);
  AvStreamRate r;
  r.scale = 1000;
  r.rate = product >= 1.0f && product < 2.0e9f ? static_cast<int32_t>(product) : (forced_film ? 20000 : 25000);
  return r;
}

namespace {

void ReleaseWriter(AviOutput& a) {
  if (!a.writer) return;
  AvVideoWriter::WriteResult ignored;
  std::string why;
  a.writer->CloseFile(&ignored, &why);
  a.writer.reset();
}

}  // namespace

[[noreturn]] void AviFail(Program& p, const std::string& why) {
  AviOutput& a = p.out.avi;
  if (a.error.empty()) a.error = why;
  ReleaseWriter(a);
  a.new_file_pending = 1;
  a.frame_index = 0;
  FinishRun(p);
}

void AviBeginFile(Program& p, int frame_number) {
  AviOutput& a = p.out.avi;
  const OutputState& o = p.out;
  if (frame_number == 0 || !a.writer) {
    ReleaseWriter(a);
    a.error.clear();
    a.cancelled = false;
    a.layout = o.colour_space == 2 ? AvFrameLayout::kYuy2 : AvFrameLayout::kBgr24BottomUp;
    if (a.choose && !a.choose(p, a.layout, o.output_width, o.output_height, a.choice)) {
      a.cancelled = true;
      FinishRun(p);
    }
    const AvStreamRate rate = AviStreamRate(p.video.seq.frame_rate, p.settings.Field_Operation == 1);
    std::string why;
    a.writer = AvVideoWriter::Create(a.choice, a.layout, o.output_width, o.output_height, rate, &why);
    if (!a.writer) AviFail(p, why);
  }
  a.new_file_pending = 0;
  a.bytes_written = 0;
  const std::string name = AviFileName(a.base, a.next_file_number);
  ++a.next_file_number;
  std::string why;
  if (!a.writer->OpenFile(name, &why)) AviFail(p, why);
}

void AviWriteFrame(Program& p, const uint8_t* frame) {
  AviOutput& a = p.out.avi;
  if (!a.writer || !a.writer->file_open()) AviFail(p, "no AVI file is open");
  AvVideoWriter::WriteResult r;
  std::string why;
  if (!a.writer->WriteFrame(frame, &r, &why)) AviFail(p, why);
  ++a.frame_index;
  if (a.layout == AvFrameLayout::kYuy2) a.key_frame_count += r.key_frames;
  a.bytes_written += r.bytes;
}

bool AviCloseFile(Program& p) {
  AviOutput& a = p.out.avi;
  a.new_file_pending = 1;
  a.frame_index = 0;
  bool ok = true;
  if (a.writer) {
    AvVideoWriter::WriteResult r;
    std::string why;
    ok = a.writer->CloseFile(&r, &why);
    if (a.layout == AvFrameLayout::kYuy2) a.key_frame_count += r.key_frames;
    a.bytes_written += r.bytes;
    if (!ok && a.error.empty()) a.error = why;
  }
  const RunState& run = p.run;
  if (!ok || run.stop_requested.load(std::memory_order_relaxed) || run.finish_code.load(std::memory_order_relaxed))
    a.writer.reset();
  return ok;
}

}  // namespace kestrel
