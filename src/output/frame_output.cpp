#include "output/frame_output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_ids.h"
#include "app/statistics.h"
#include "output/colour_convert.h"
#include "output/luma_filter.h"
#include "platform/clock.h"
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

void SetupOutputBuffers(Program& p) {
  OutputState& o = p.out;
  const VideoState& v = p.video;
  const size_t w = static_cast<size_t>(v.coded_width), h = static_cast<size_t>(v.coded_height);
  o.buffer_width = v.coded_width;
  o.buffer_height = v.coded_height;
  o.cb422 = AllocateAligned(w / 2 * h);
  o.cr422 = AllocateAligned(w / 2 * h);
  o.cb444 = AllocateAligned(w * h);
  o.cr444 = AllocateAligned(w * h);
  o.filtered_luma = AllocateAligned(w * h);
  o.rgb_frame = AllocateAligned(w * h * 3);
  o.yuy2_frame = AllocateAligned(w * h * 2);
  o.resized_frame = AllocateAligned(w * h * 3);
  o.current_frame = nullptr;
  o.resizer.Release();

  // The overlay is made once; a failed attempt is repeated by the next input.
  if (!o.overlay_available) {
    UiServices& ui = *p.ui;
    o.overlay_available = ui.CreateOverlay(v.coded_width, v.coded_height);
    ui.CheckMenuItem(IDM_DDRAW_OVERLAY, o.overlay_available);
    if (!o.overlay_available && !p.run.exit_after_run.load())
      ui.MessageBox("Warning",
                    "You video card cannot handle YUV display. Conversion will work, but you will not get any "
                    "display in YUV mode",
                    UiIcon::kWarning);
  }
}

void ReleaseOutputBuffers(Program& p) {
  OutputState& o = p.out;
  for (AlignedBytes* b : {&o.cb422, &o.cr422, &o.cb444, &o.cr444, &o.filtered_luma, &o.rgb_frame, &o.yuy2_frame,
                          &o.resized_frame})
    b->reset();
  o.buffer_width = o.buffer_height = 0;
  o.current_frame = nullptr;
  o.resizer.Release();
}

void ReleaseFrameResizer(Program& p) { p.out.resizer.Release(); }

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
  if (o.output_width != o.clipped_width || o.output_height != o.clipped_height)
    title += ResizeKernelTitleTag(p.settings.Resize_Function);
  return title;
}

const uint8_t* CurrentOutputFrame(const Program& p) { return p.out.current_frame; }

// ---- Display ----------------------------------------------------------------

void FitWindowToPicture(Program& p, int32_t w, int32_t h) {
  UiServices& ui = *p.ui;
  ui.MoveControl(kMainWindow, IDC_TRACKBAR, 0, h, w - 120, 30);
  const int buttons[4] = {IDC_MARK_START, IDC_STEP_BACK, IDC_STEP_FORWARD, IDC_MARK_END};
  for (int i = 0; i < 4; ++i) ui.MoveControl(kMainWindow, buttons[i], w - 120 + 30 * i, h, 30, 30);
  const UiRect window = ui.WindowRect(kMainWindow);
  const UiRect client = ui.ClientRect(kMainWindow);
  const int frame_w = window.Width() - client.Width(), frame_h = window.Height() - client.Height();
  ui.MoveWindow(kMainWindow, window.left, window.top, w + frame_w, h + 30 + frame_h);
}

void PlaceOverlay(Program& p) {
  OutputState& o = p.out;
  if (!o.overlay_available || o.colour_space != 2) return;
  UiServices& ui = *p.ui;
  const int wo = o.output_width, ho = o.output_height;
  UiRect src{0, 0, wo, ho};
  const UiPoint at = ui.ClientOrigin();
  UiRect dst{at.x, at.y, at.x + wo, at.y + ho};
  // Trim what lies off the screen from both rectangles alike.
  if (dst.left < 0) src.left = -dst.left, dst.left = 0;
  if (dst.top < 0) src.top = -dst.top, dst.top = 0;
  const int sw = ui.ScreenWidth(), sh = ui.ScreenHeight();
  if (dst.right > sw) src.right = sw + wo - dst.right, dst.right = sw;
  if (dst.bottom > sh) src.bottom = sh + ho - dst.bottom, dst.bottom = sh;
  ui.PlaceOverlay(src, dst, kKeyColour);
}

void ShowFrameGdi(Program& p, const uint8_t* frame) {
  if (!frame) return;
  const OutputState& o = p.out;
  p.ui->DrawBgr24(frame, o.output_width, o.output_height, o.output_width * 3);
}

void ShowFrameOverlay(Program& p, const uint8_t* frame) {
  if (!frame) return;
  const OutputState& o = p.out;
  p.ui->DrawYuy2(frame, o.output_width, o.output_height, o.output_width * 2);
}

namespace {

// ---- The planes of one picture, ready for the field conversions ------------

struct PreparedPicture {
  const uint8_t* y = nullptr;      // at the clipped area's top-left sample
  const uint8_t* cb = nullptr;     // 4:4:4 (RGB) or 4:2:2 (YUY2), at the clipped area
  const uint8_t* cr = nullptr;
  ptrdiff_t y_stride = 0, c_stride = 0;
};

// Chroma to 4:2:2 (and 4:4:4 for RGB) and the luminance filter, for the
// whole picture; the fields are converted from the result.
PreparedPicture PreparePicture(Program& p, uint8_t* const* planes, const PictureRecord& record) {
  OutputState& o = p.out;
  const VideoState& v = p.video;
  const PictureGeometry& g = o.geometry;
  const int32_t w = g.coded_width, h = g.coded_height;
  const ptrdiff_t cw = w / 2;
  const bool rgb = o.colour_space != 2;

  const uint8_t* c422[2] = {planes[1], planes[2]};
  uint8_t* up422[2] = {o.cb422.get(), o.cr422.get()};
  if (v.setup_chroma_format == 1) {
    for (int i = 0; i < 2; ++i)
      UpsampleChroma420To422(record.progressive_frame != 0, planes[1 + i], cw, up422[i], cw, static_cast<int32_t>(cw),
                             h / 2);
    c422[0] = up422[0];
    c422[1] = up422[1];
  } else if (v.setup_chroma_format == 3 && !rgb) {
    // 4:4:4 planes: every other sample is the 4:2:2 one.
    for (int i = 0; i < 2; ++i) {
      const uint8_t* src = planes[1 + i];
      uint8_t* dst = up422[i];
      for (int32_t r = 0; r < h; ++r)
        for (ptrdiff_t x = 0; x < cw; ++x) dst[r * cw + x] = src[r * ptrdiff_t{w} + 2 * x];
    }
    c422[0] = up422[0];
    c422[1] = up422[1];
  }

  PreparedPicture out;
  const uint8_t* y = planes[0];
  if (LuminanceFilterActive(p.settings.Luminance[0], p.settings.Luminance[1])) {
    const ptrdiff_t row = ptrdiff_t{g.top} * w;
    ApplyLuminance(planes[0] + row, w, o.filtered_luma.get() + row, w, w, g.clipped_height, o.luminance_gain,
                   o.luminance_offset);
    y = o.filtered_luma.get();
  }
  out.y = y + g.luma_offset;
  out.y_stride = w;
  if (rgb) {
    if (v.setup_chroma_format == 3) {
      out.cb = planes[1] + g.luma_offset;
      out.cr = planes[2] + g.luma_offset;
    } else {
      uint8_t* up444[2] = {o.cb444.get(), o.cr444.get()};
      for (int i = 0; i < 2; ++i)
        UpsampleChroma422To444(c422[i] + g.top * cw, cw, up444[i] + ptrdiff_t{g.top} * w, w,
                               static_cast<int32_t>(cw), g.clipped_height);
      out.cb = up444[0] + g.luma_offset;
      out.cr = up444[1] + g.luma_offset;
    }
    out.c_stride = w;
  } else {
    out.cb = c422[0] + g.chroma422_offset;
    out.cr = c422[1] + g.chroma422_offset;
    out.c_stride = cw;
  }
  return out;
}

void ConvertField(Program& p, const PreparedPicture& pic, Field field) {
  OutputState& o = p.out;
  const int32_t wc = o.clipped_width, hc = o.clipped_height;
  if (o.colour_space != 2)
    ConvertFieldToRgb24(field, pic.y, pic.y_stride, pic.cb, pic.cr, pic.c_stride, wc, hc,
                        YuvRgbCoefficientsForScale(p.settings.YUVRGB_Scale), o.rgb_frame.get(), ptrdiff_t{wc} * 3);
  else
    PackFieldToYuy2(field, pic.y, pic.y_stride, pic.cb, pic.cr, pic.c_stride, wc, hc, o.yuy2_frame.get(),
                    ptrdiff_t{wc} * 2);
}

// ---- Emitting frames ----------------------------------------------------------

void EmitFrame(Program& p) {
  OutputState& o = p.out;
  if (!o.top_field_ready || !o.bottom_field_ready) return;
  const uint8_t* source = o.colour_space != 2 ? o.rgb_frame.get() : o.yuy2_frame.get();
  const uint8_t* frame = o.resizer.Resize(source, o.resized_frame.get());
  o.current_frame = frame;
  if (p.run.display_on.load(std::memory_order_relaxed)) {
    if (o.colour_space != 2)
      ShowFrameGdi(p, frame);
    else if (o.overlay_available)
      ShowFrameOverlay(p, frame);
  }
  if (p.run.avi_output_active.load(std::memory_order_relaxed)) AviWriteFrame(p, frame);
  o.top_field_ready = o.bottom_field_ready = 0;
  ++o.playback_count;
}

// One output of a picture: both fields into the frame buffer, emitting a
// frame whenever both fields of one are present.
void OutputOnce(Program& p, const PreparedPicture& pic, const PictureRecord& record, int frame_number) {
  OutputState& o = p.out;
  if (p.run.avi_output_active.load(std::memory_order_relaxed) && o.avi.new_file_pending)
    AviBeginFile(p, frame_number);
  if (o.bottom_field_ready) {
    ConvertField(p, pic, Field::kTop);
    o.top_field_ready = 1;
    EmitFrame(p);
    ConvertField(p, pic, Field::kBottom);
    o.bottom_field_ready = 1;
  } else {
    ConvertField(p, pic, Field::kBottom);
    o.bottom_field_ready = 1;
    EmitFrame(p);
    ConvertField(p, pic, Field::kTop);
    o.top_field_ready = 1;
  }
  EmitFrame(p);
  const int top_field_first = record.field_code >> 1, repeat_first_field = record.field_code & 1;
  if (p.settings.Field_Operation != 1 && repeat_first_field) {
    // The first field is still in the buffer: it is shown again.
    if (top_field_first)
      o.top_field_ready = 1;
    else
      o.bottom_field_ready = 1;
    EmitFrame(p);
  }
}

void FirstPictureSetup(Program& p, const PictureRecord& record) {
  OutputState& o = p.out;
  AviOutput& a = o.avi;
  Settings& s = p.settings;
  a.new_file_pending = 1;
  o.top_field_ready = o.bottom_field_ready = 0;
  o.playback_count = o.stats_last_playback = 0;
  a.bytes_written = 0;
  a.frame_index = 0;
  a.key_frame_count = 0;
  a.next_file_number = 1;

  if (o.aspect_choice == kAspectPendingTv43) {
    o.aspect_choice = kAspectTv43;
    AutoSizeForAspect(p.video.coded_width, p.video.coded_height, p.video.seq.aspect_ratio_information,
                      o.aspect_choice, s.Picture_Size);
  }
  // The buffers hold the coded size they were made for; nothing larger.
  const int32_t w = o.buffer_width ? o.buffer_width : p.video.coded_width;
  const int32_t h = o.buffer_height ? o.buffer_height : p.video.coded_height;
  PictureGeometry& g = o.geometry;
  g = ComputePictureGeometry(w, h, s.Picture_Size);
  o.clipped_width = g.clipped_width;
  o.clipped_height = g.clipped_height;
  o.output_width = g.output_width;
  o.output_height = g.output_height;
  o.colour_space = s.Store_Flag == 2 ? 2 : 1;
  o.luminance_gain = s.Luminance[0];
  o.luminance_offset = s.Luminance[1];
  o.resizer.Build(static_cast<OutputColourSpace>(o.colour_space), g.clipped_width, g.clipped_height,
                  g.output_width, g.output_height, s.Resize_Function);

  p.ui->SetCaption(FrameTitle(p));
  FitWindowToPicture(p, o.output_width, o.output_height);
  PlaceOverlay(p);

  const int32_t wo = o.output_width, ho = o.output_height;
  o.rgb_header = BitmapHeader{};
  o.rgb_header.width = wo;
  o.rgb_header.height = ho;
  o.rgb_header.bit_count = 24;
  o.rgb_header.image_size = static_cast<uint32_t>(wo * ho * 3);
  o.yuy2_header = o.rgb_header;
  o.yuy2_header.bit_count = 16;
  o.yuy2_header.compression = kFourccYuy2;
  o.yuy2_header.image_size = static_cast<uint32_t>(wo * ho * 2);

  const int top_field_first = record.field_code >> 1;
  if (p.run.mode.load(std::memory_order_relaxed) == kModeRange && s.Field_Operation == 2) {
    // The field that waits for the first picture's other one is black.
    if (top_field_first)
      o.bottom_field_ready = 1;
    else
      o.top_field_ready = 1;
    if (o.rgb_frame) std::memset(o.rgb_frame.get(), 0, size_t(w) * h * 3);
    if (uint8_t* yuy2 = o.yuy2_frame.get())
      for (size_t i = 0; i < size_t(w) * h; ++i) yuy2[2 * i] = 0, yuy2[2 * i + 1] = 128;
  }
  if (s.Field_Operation != 1) {
    const bool top = (top_field_first == 1) != (s.Field_Operation == 2);
    SetStatistic(p, kFieldInfo, top ? "T" : "B");
  }
}

void UpdateStatistics(Program& p, const PictureRecord& record, int frame_number) {
  OutputState& o = p.out;
  if (p.run.mode.load(std::memory_order_relaxed) != kModeRange) return;
  const uint32_t now = NowMs();
  const uint32_t elapsed = now - o.stats_last_ms;
  if (elapsed <= 500 || !p.ui->DialogExists(kStatisticsDialog)) return;
  char text[64];
  std::snprintf(text, sizeof text, "%d", frame_number + 1);
  SetStatistic(p, kFieldCoded, text);
  std::snprintf(text, sizeof text, "%d", o.playback_count);
  SetStatistic(p, kFieldPlayback, text);
  SetStatistic(p, kFieldFrameType, record.progressive_frame == 1 ? "Progressive" : "Interlaced");
  const int32_t emitted = o.playback_count - o.stats_last_playback;
  std::snprintf(text, sizeof text, "%.1f fps", emitted * 1000.0 / elapsed);
  SetStatistic(p, kFieldInstFps, text);
  int bar = 0;
  if (emitted > 0)
    bar = static_cast<int>(static_cast<int64_t>(static_cast<double>(o.video_bytes) * p.run.output_frame_rate / emitted) >> 7);
  p.ui->SetPosition(kStatisticsDialog, kFieldVideoBitrate, bar);
  if (p.run.avi_output_active.load(std::memory_order_relaxed)) {
    std::snprintf(text, sizeof text, "%d", o.avi.next_file_number - 1);
    SetStatistic(p, kFieldFileNumber, text);
  }
  o.stats_last_ms = now;
  o.stats_last_playback = o.playback_count;
  o.video_bytes = 0;
}

}  // namespace

void OutputFrame(Program& p, uint8_t* const* planes, const PictureRecord& record, int frame_number) {
  RunState& run = p.run;
  OutputState& o = p.out;
  const int32_t code = run.finish_code.load(std::memory_order_relaxed);
  if (code >= 50) {
    if (run.avi_output_active.load(std::memory_order_relaxed)) AviCloseFile(p);
    FinishRun(p);
  }
  if (code != 0) {
    SetStatistic(p, kFieldInfo, "V.E.!");
    run.finish_code.store(0, std::memory_order_relaxed);
  }
  if (planes == nullptr) return;
  const Settings& s = p.settings;
  if (frame_number == 0) FirstPictureSetup(p, record);
  int times = FilmDetectorStep(p, frame_number, record.field_code);
  if (s.Field_Operation != 1) times = 1;
  if (o.sink) {
    o.sink(p, planes, record, frame_number, times);
    o.playback_count += times;
  } else if (times > 0 && o.rgb_frame && o.geometry.coded_width == p.video.coded_width &&
             o.geometry.coded_height == p.video.coded_height) {
    const PreparedPicture pic = PreparePicture(p, planes, record);
    for (int i = 0; i < times; ++i) OutputOnce(p, pic, record, frame_number);
  }
  UpdateStatistics(p, record, frame_number);
  if (run.avi_output_active.load(std::memory_order_relaxed) && o.avi.writer && !o.avi.new_file_pending &&
      o.avi.bytes_written >= o.avi.split_bytes) {
    if (!AviCloseFile(p)) AviFail(p, o.avi.error);
  }
}

void RedrawCurrentFrame(Program& p) {
  if (RunAlive(p) || !p.run.decoder_ready.load() || !p.video.frames.backward[0]) return;
  p.run.finish_code.store(0);
  p.run.display_on.store(1);
  try {
    OutputFrame(p, p.video.frames.backward, p.video.last_ref_record, 0);
  } catch (const RunEnded&) {
    // Not reached: no output file is written outside a run.
  }
}

}  // namespace kestrel
