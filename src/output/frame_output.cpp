#include "output/frame_output.h"

#include <cstdio>
#include <string>

#include "app/statistics.h"
#include "output/aspect.h"
#include "platform/ui_services.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

int FilmDetectorStep(Program& p, int frame_number, int field_code) {
  FilmDetectorState& f = p.out.film;
  if (frame_number == 0) {
    f.rff_count = f.plain_count = f.locked = f.film_count = f.ntsc_count = 0;
  } else if (field_code == (f.previous_field_code + 1) % 4) {
    ++f.film_count;
  } else {
    ++f.ntsc_count;
  }
  f.previous_field_code = field_code;
  if (field_code & 1)
    ++f.rff_count;
  else
    ++f.plain_count;
  const int threshold = f.locked ? 5 : 3;
  if (f.plain_count - f.rff_count == threshold) {
    f.plain_count = f.rff_count = 0;
    f.locked = 1;
    return 0;
  }
  if (f.rff_count - f.plain_count == threshold) {
    f.plain_count = f.rff_count = 0;
    f.locked = 1;
    return 2;
  }
  return 1;
}

FilmCounters FilmDetectorCounters(const Program& p) { return {p.out.film.film_count, p.out.film.ntsc_count}; }

void SetupOutputBuffers(Program&) {}
void ReleaseOutputBuffers(Program&) {}

std::string FrameTitle(const Program& p) {
  const InputFileList& fl = p.files;
  const OutputState& o = p.out;
  std::string path = fl.current_file < fl.count() ? fl.files[fl.current_file].path : std::string();
  size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  char head[64];
  std::snprintf(head, sizeof head, "KESTREL - [%d / %d] ", fl.current_file + 1, fl.count());
  char size[64];
  std::snprintf(size, sizeof size, " %d x %d", o.output_width, o.output_height);
  auto tag = [](int v) {
    for (int a : {32, 16, 8, 4, 2})
      if (v % a == 0) return a;
    return 1;
  };
  char tags[32];
  std::snprintf(tags, sizeof tags, " [%dX][%dX]", tag(o.output_width), tag(o.output_height));
  std::string title = std::string(head) + name + size + tags;
  if (o.output_width != o.clipped_width || o.output_height != o.clipped_height) {
    static const char* const kFilters[3] = {" [Bilinear]", " [Soft Bicubic]", " [Precise Bicubic]"};
    int rf = p.settings.Resize_Function;
    if (rf >= 0 && rf <= 2) title += kFilters[rf];
  }
  return title;
}

void OutputFrame(Program& p, uint8_t* const* planes, const PictureRecord& record, int frame_number) {
  RunState& run = p.run;
  int32_t code = run.finish_code.load(std::memory_order_relaxed);
  if (code >= 50) FinishRun(p);
  if (code != 0) {
    SetStatistic(p, kFieldInfo, "V.E.!");
    run.finish_code.store(0, std::memory_order_relaxed);
  }
  if (planes == nullptr) return;
  OutputState& o = p.out;
  const Settings& s = p.settings;
  const int top_field_first = record.field_code >> 1;
  if (frame_number == 0) {
    o.playback_count = 0;
    if (o.aspect_choice == 4) {
      o.aspect_choice = 1;
      AutoSizeForAspect(p);
    }
    const int32_t* ps = s.Picture_Size;
    o.clipped_width = p.video.coded_width - ps[2] - ps[3];
    o.clipped_height = p.video.coded_height - ps[0] - ps[1];
    o.output_width = o.clipped_width - ps[4];
    o.output_height = o.clipped_height - ps[5];
    p.ui->SetCaption(FrameTitle(p));
    if (s.Field_Operation != 1) {
      bool top = (top_field_first == 1) != (s.Field_Operation == 2);
      SetStatistic(p, kFieldInfo, top ? "T" : "B");
    }
  }
  int times = FilmDetectorStep(p, frame_number, record.field_code);
  if (s.Field_Operation != 1) times = 1;
  if (o.sink) o.sink(p, planes, record, frame_number, times);
  o.playback_count += times;
}

}  // namespace kestrel
