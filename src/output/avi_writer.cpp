/*
 * Writes frames to a numbered series of AVI files through one writer that is kept from file to
 * file. Start sets the format, BeginOutput opens a file if one is pending, frames then pass
 * through Write, and SplitIfFull or CloseFile makes the next file pending. new_file_pending links
 * these calls; bytes_written starts again with each file, while key_frame_count runs on until the
 * next Start.
 */
#include "output/avi_writer.h"

#include <cctype>
#include <cstdio>

namespace kestrel {

AviOutput::AviOutput() = default;
AviOutput::~AviOutput() = default;

// Two digits at least: base "clip" and number 1 give "clip.01.avi", number 100 gives
// "clip.100.avi".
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
  // Forced FILM leaves 4 frames of 5, hence 800 for 1000: a sequence rate of 30 becomes
  // 24000/1000.
  const float product = sequence_frame_rate * (forced_film ? 800.0f : 1000.0f);
  AvStreamRate r;
  r.scale = 1000;
  // The range test keeps the cast within int32_t and also turns away NaN; the fallback is 25
  // frames a second, or 20 under film.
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

void AviOutput::Fail(const std::string& why) {
  // The earliest reason is kept, since later failures often only follow from it.
  if (error.empty()) error = why;
  ReleaseWriter(*this);
  new_file_pending = 1;
  frame_index = 0;
}

void AviOutput::Start(OutputColourSpace colour_space, int32_t width, int32_t height, AvStreamRate rate,
                      AvSampleAspect sample_aspect) {
  new_file_pending = 1;
  bytes_written = 0;
  frame_index = 0;
  key_frame_count = 0;
  next_file_number = 1;
  layout = colour_space == OutputColourSpace::kYuy2 ? AvFrameLayout::kYuy2 : AvFrameLayout::kBgr24BottomUp;
  width_ = width;
  height_ = height;
  rate_ = rate;
  sample_aspect_ = sample_aspect;
}

bool AviOutput::BeginOutput(int frame_number) {
  if (!new_file_pending) return true;
  // Frame 0 begins a run with a fresh writer and a new call of `choose`. Later in the run, a split
  // finds the writer still there and goes straight to opening the next file.
  if (frame_number == 0 || !writer) {
    ReleaseWriter(*this);
    error.clear();
    cancelled = false;
    if (choose && !choose(layout, width_, height_, choice)) {
      // `error` stays empty here, so callers can tell a cancelled choice from a failure.
      cancelled = true;
      return false;
    }
    std::string why;
    writer = AvVideoWriter::Create(choice, layout, width_, height_, rate_, sample_aspect_, &why);
    if (!writer) {
      Fail(why);
      return false;
    }
  }
  new_file_pending = 0;
  bytes_written = 0;
  const std::string name = AviFileName(base, next_file_number);
  ++next_file_number;
  std::string why;
  if (!writer->OpenFile(name, &why)) {
    Fail(why);
    return false;
  }
  return true;
}

bool AviOutput::Frame(const uint8_t* frame) {
  return Write([&](AvVideoWriter::WriteResult* r, std::string* why) { return writer->WriteFrame(frame, r, why); });
}

bool AviOutput::FramePlanes(const uint8_t* const planes[3], const ptrdiff_t strides[3]) {
  return Write(
      [&](AvVideoWriter::WriteResult* r, std::string* why) { return writer->WritePlanes(planes, strides, r, why); });
}

bool AviOutput::Write(const std::function<bool(AvVideoWriter::WriteResult*, std::string*)>& write) {
  // The callbacks passed in use `writer` unchecked, so this test has to come before them.
  if (!writer || !writer->file_open()) {
    Fail("no AVI file is open");
    return false;
  }
  AvVideoWriter::WriteResult r;
  std::string why;
  if (!write(&r, &why)) {
    Fail(why);
    return false;
  }
  ++frame_index;
  if (layout == AvFrameLayout::kYuy2) key_frame_count += r.key_frames;
  bytes_written += r.bytes;
  return true;
}

bool AviOutput::SplitIfFull(bool run_ending) {
  // The pending test keeps a file that is already closed from being closed again.
  if (!writer || new_file_pending || bytes_written < split_bytes) return true;
  if (CloseFile(run_ending)) return true;
  // CloseFile has already set `error`, so this call leaves the text alone and serves to reset the
  // state.
  Fail(error);
  return false;
}

bool AviOutput::CloseFile(bool run_ending) {
  new_file_pending = 1;
  frame_index = 0;
  bool ok = true;
  if (writer) {
    AvVideoWriter::WriteResult r;
    std::string why;
    ok = writer->CloseFile(&r, &why);
    // Closing can report key frames and bytes of its own, which belong to the totals too.
    if (layout == AvFrameLayout::kYuy2) key_frame_count += r.key_frames;
    bytes_written += r.bytes;
    if (!ok && error.empty()) error = why;
  }
  // Kept after a good close in mid-run, so that BeginOutput can open the next file with the same
  // choice.
  if (!ok || run_ending) writer.reset();
  return ok;
}

}  // namespace kestrel
