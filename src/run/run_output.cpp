/*
 * Takes decoded pictures through the frame pipeline to the window and, when active, the AVI file.
 * SetupOutputBuffers needs an open decoder, whose picture sizes it uses for the pipeline buffers
 * and the overlay. After that OutputFrame is the way in: frame 0 fixes the options, starts
 * pipeline and AVI writer and fits the window, and later pictures rely on that state.
 * RedrawCurrentFrame goes the same way between runs.
 */
#include "run/run_output.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui_resources.h"
#include "platform/ui_services.h"
#include "run/program.h"
#include "run/run_driver.h"
#include "run/run_errors.h"

namespace kestrel {

FrameOptions FrameOptionsFromSettings(const Settings& s, bool range_run) {
  FrameOptions o;
  o.field_operation = FieldOperationFromCode(s.Field_Operation);
  o.colour_space = ColourSpaceFromStoreFlag(s.Store_Flag);
  o.luminance_gain = s.Luminance[0];
  o.luminance_offset = s.Luminance[1];
  o.yuvrgb_scale = s.YUVRGB_Scale;
  for (int i = 0; i < 6; ++i) o.picture_size[i] = s.Picture_Size[i];
  o.resize_function = s.Resize_Function;
  // Only a range run that swaps the field order asks for the black leading field; single-picture
  // runs go without it.
  o.black_leading_field = range_run && o.field_operation == FieldOperation::kSwapFieldOrder;
  return o;
}

int FilmDetectorStep(Program& p, int frame_number, int field_code) {
  return p.out.pipeline.FilmStep(frame_number, field_code);
}

FilmCounters FilmDetectorCounters(const Program& p) { return p.out.pipeline.film_counters(); }

namespace {

PictureFormat DecodedFormat(const video::Decoder& d) {
  const FrameSizes& v = d.sizes();
  return {v.coded_width, v.coded_height, v.chroma_format};
}

}  // namespace

void SetupOutputBuffers(Program& p) {
  OutputState& o = p.out;
  const FrameSizes& v = p.video.sizes();
  o.pipeline.Allocate(DecodedFormat(p.video));

  // The overlay is made once; a failed attempt is repeated by the next input.
  if (!o.overlay_available) {
    UiServices& ui = *p.ui;
    o.overlay_available = ui.CreateOverlay(v.coded_width, v.coded_height);
    ui.CheckMenuItem(IDM_OVERLAY_CAPABLE, o.overlay_available);
    // With exit_after_run set the message is left out; the menu check mark still tells the result.
    if (!o.overlay_available && !p.run.exit_after_run.load())
      ui.ShowMessage("Warning",
                     "You video card cannot handle YUV display. Conversion will work, but you will not get any "
                     "display in YUV mode",
                     UiIcon::kWarning);
  }
}

void ReleaseOutputBuffers(Program& p) {
  p.out.pipeline.Release();
  // The overlay goes with the picture it was made for; the next input makes
  // one of its own size.
  if (p.out.overlay_available && p.ui) {
    p.ui->DestroyOverlay();
    // Clearing the flag is what lets the next SetupOutputBuffers create an overlay again.
    p.out.overlay_available = false;
  }
}

void ReleaseFrameResizer(Program& p) { p.out.pipeline.ReleaseResizer(); }

std::string FrameTitle(const Program& p) {
  const InputFileList& fl = p.files;
  const FramePipeline& o = p.out.pipeline;
  const int32_t current = p.input.current_file();
  // An index at or past the end of the list gives an empty name instead of reading beyond it.
  std::string path = current < fl.count() ? fl.files[current].path : std::string();
  size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  char head[64];
  std::snprintf(head, sizeof head, "KESTREL - [%d / %d] ", current + 1, fl.count());
  char size[64];
  std::snprintf(size, sizeof size, " %d x %d", o.output_width(), o.output_height());
  // The largest power of two up to 32 that divides v: 720 gives 16, 480 gives 32, and an odd size
  // gives 1.
  auto tag = [](int v) {
    for (int a : {32, 16, 8, 4, 2})
      if (v % a == 0) return a;
    return 1;
  };
  char tags[32];
  std::snprintf(tags, sizeof tags, " [%dX][%dX]", tag(o.output_width()), tag(o.output_height()));
  std::string title = std::string(head) + name + size + tags;
  const PictureGeometry& g = o.geometry();
  // The kernel is named only when the output size differs from the clipped picture, that is, when
  // resizing takes place.
  if (g.output_width != g.clipped_width || g.output_height != g.clipped_height)
    title += ResizeKernelTitleTag(p.settings.Resize_Function);
  return title;
}

const uint8_t* CurrentOutputFrame(const Program& p) { return p.out.pipeline.current_frame(); }

// ---- Display ----------------------------------------------------------------

void FitWindowToPicture(Program& p, int32_t w, int32_t h) {
  UiServices& ui = *p.ui;
  // The trackbar and four 30-pixel buttons share a row below the picture. For w = 720 the trackbar
  // is 600 wide and the buttons start at 600, 630, 660 and 690.
  ui.MoveControl(kMainWindow, IDC_TRACKBAR, 0, h, w - 120, 30);
  const int buttons[4] = {IDC_MARK_START, IDC_STEP_BACK, IDC_STEP_FORWARD, IDC_MARK_END};
  for (int i = 0; i < 4; ++i) ui.MoveControl(kMainWindow, buttons[i], w - 120 + 30 * i, h, 30, 30);
  const UiRect window = ui.WindowRect(kMainWindow);
  const UiRect client = ui.ClientRect(kMainWindow);
  // MoveWindow takes the outer size, so the border and caption are measured and added to keep the
  // client area at w by h + 30.
  const int frame_w = window.Width() - client.Width(), frame_h = window.Height() - client.Height();
  ui.MoveWindow(kMainWindow, window.left, window.top, w + frame_w, h + 30 + frame_h);
}

void PlaceOverlay(Program& p) {
  const FramePipeline& o = p.out.pipeline;
  if (!p.out.overlay_available || o.colour_space() != OutputColourSpace::kYuy2) return;
  UiServices& ui = *p.ui;
  const int wo = o.output_width(), ho = o.output_height();
  UiRect src{0, 0, wo, ho};
  const UiPoint at = ui.ClientOrigin();
  UiRect dst{at.x, at.y, at.x + wo, at.y + ho};
  // Trim what lies off the screen from both rectangles alike.
  if (dst.left < 0) src.left = -dst.left, dst.left = 0;
  if (dst.top < 0) src.top = -dst.top, dst.top = 0;
  const int sw = ui.ScreenWidth(), sh = ui.ScreenHeight();
  // With wo = 720, a left edge at 1000 and a screen 1280 wide, dst.right is 1720: src.right
  // becomes 1280 + 720 - 1720 = 280, and both rectangles are 280 wide, so nothing is scaled.
  if (dst.right > sw) src.right = sw + wo - dst.right, dst.right = sw;
  if (dst.bottom > sh) src.bottom = sh + ho - dst.bottom, dst.bottom = sh;
  ui.PlaceOverlay(src, dst, kKeyColour);
}

void ShowFrameRgb(Program& p, const uint8_t* frame) {
  if (!frame) return;
  const FramePipeline& o = p.out.pipeline;
  // Rows are packed at three bytes a pixel, without padding; YUY2 frames below use two.
  p.ui->DrawBgr24(frame, o.output_width(), o.output_height(), o.output_width() * 3);
}

void ShowFrameOverlay(Program& p, const uint8_t* frame) {
  if (!frame) return;
  const FramePipeline& o = p.out.pipeline;
  p.ui->DrawYuy2(frame, o.output_width(), o.output_height(), o.output_width() * 2);
}

namespace {

// The main window as a sink: draws every frame while the display is on.
class WindowDisplay : public FrameSink {
 public:
  explicit WindowDisplay(Program& p) : p_(p) {}
  bool Frame(const uint8_t* frame) override {
    // Returning true without drawing lets the other sink and the run go on while the display is
    // off. YUY2 frames without an overlay are likewise passed over.
    if (!p_.run.display_on.load(std::memory_order_relaxed)) return true;
    if (p_.out.pipeline.colour_space() != OutputColourSpace::kYuy2)
      ShowFrameRgb(p_, frame);
    else if (p_.out.overlay_available)
      ShowFrameOverlay(p_, frame);
    return true;
  }

 private:
  Program& p_;
};

void FirstPictureSetup(Program& p, const PictureRecord& record) {
  OutputState& o = p.out;
  Settings& s = p.settings;
  // A pending choice waits for the first picture because it needs the sequence's aspect ratio. It
  // is settled before the options are built, since they copy Picture_Size, and replacing the
  // pending value makes this happen once.
  if (o.aspect_choice == kAspectPendingTv43) {
    o.aspect_choice = kAspectTv43;
    AutoSizeForAspect(p.video.sizes().coded_width, p.video.sizes().coded_height,
                      p.video.sequence().aspect_ratio_information, o.aspect_choice, s.Picture_Size);
  }
  const FrameOptions options = FrameOptionsFromSettings(s, p.run.mode.load(std::memory_order_relaxed) == kModeRange);
  // Bit 1 of the field code carries the field order: codes 2 and 3 give 1, codes 0 and 1 give 0.
  const int top_field_first = record.field_code >> 1;
  o.pipeline.Start(options, DecodedFormat(p.video), top_field_first);
  o.stats_last_playback = 0;
  // Follows the pipeline's Start, because the AVI writer, the caption and the window below take
  // the output size from it.
  o.avi.Start(options.colour_space, o.pipeline.output_width(), o.pipeline.output_height(),
              AviStreamRate(p.video.sequence().frame_rate, options.field_operation == FieldOperation::kForcedFilm));

  p.ui->SetCaption(FrameTitle(p));
  FitWindowToPicture(p, o.pipeline.output_width(), o.pipeline.output_height());
  PlaceOverlay(p);
  if (options.field_operation != FieldOperation::kForcedFilm) {
    // Swapping inverts the order, so a top-first picture is reported as "B" when the fields are
    // swapped. Forced film reports neither.
    const bool top = (top_field_first == 1) != (options.field_operation == FieldOperation::kSwapFieldOrder);
    p.events().Info(top ? "T" : "B");
  }
}

}  // namespace

bool OutputFrame(Program& p, uint8_t* const* planes, const PictureRecord& record, int frame_number, bool damaged) {
  RunState& run = p.run;
  OutputState& o = p.out;
  const bool avi = run.avi_output_active.load(std::memory_order_relaxed) != 0;
  if (damaged) p.events().Info(kVideoErrorMark);
  // Settings are read here and not again for later pictures, so a change takes effect at the next
  // frame 0. Single-picture runs and redraws pass 0 to get this setup.
  if (frame_number == 0) FirstPictureSetup(p, record);
  const int times = o.pipeline.Times(frame_number, record.field_code);
  // An installed sink replaces both window and AVI output and receives the decoded planes. Output
  // is bypassed then, so the pipeline's frame count has to be advanced by hand.
  if (o.sink) {
    o.sink(p, planes, record, frame_number, times);
    o.pipeline.CountFrames(times);
  } else {
    WindowDisplay display(p);
    // The AVI entry is null when no AVI is being written. A false result travels through
    // ShowPicture and ends the run with kOutputFailed.
    FrameSink* const sinks[2] = {&display, avi ? &o.avi : nullptr};
    if (!o.pipeline.Output(planes, record, DecodedFormat(p.video), frame_number, times, sinks)) return false;
  }
  p.events().PictureDecoded(record, frame_number);
  return !avi || o.avi.SplitIfFull(run.stop_requested.load(std::memory_order_relaxed) != 0);
}

// CompleteRun calls this while avi_output_active is still set; FinishRun clears that flag
// afterwards.
void EndAviOutput(Program& p) { p.out.avi.CloseFile(true); }

void RedrawCurrentFrame(Program& p) {
  // A live run uses the same decoder and pipeline on its own thread, so a redraw is refused until
  // that run has ended.
  if (RunAlive(p) || !p.run.decoder_ready.load() || !p.video.is_open()) return;
  p.run.finish_code.store(0);
  // FinishRun turns the display off after range and first-picture runs; without this the window
  // sink would skip the frame.
  p.run.display_on.store(1);
  const video::Picture last = p.video.LastReference();
  OutputFrame(p, last.planes, last.record, 0);
}

}  // namespace kestrel
