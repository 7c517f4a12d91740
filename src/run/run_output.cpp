/*
 * Takes each decoded picture of a run through the frame pipeline to its sinks, and holds the copy
 * that a later redraw uses. SetupOutputBuffers comes first, because it sizes the pipeline from the
 * decoder. OutputFrame then runs for each picture, and frame number 0 also fixes the options, the
 * geometry and the AVI stream for the pictures that follow. The state lies in Program's
 * OutputState, while the run's atomic flags decide whether the display and the AVI writer take
 * part. RedrawCurrentFrame sends one picture down the same path with a muted observer.
 */
#include "run/run_output.h"

#include <cstdio>
#include <cstring>
#include <string>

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
  // Both conditions are needed: swapped field order in a run that is not a range run gets no black
  // leading field.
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
  const FrameSizes& v = p.video.sizes();
  p.out.pipeline.Allocate(DecodedFormat(p.video));
  // The kept picture has the plane sizes of the previous set-up; a redraw would read it with the
  // new decoder's format, so it is given up here.
  p.out.has_shown = false;
  p.events().StreamOpened(v.coded_width, v.coded_height);
}

void ReleaseOutputBuffers(Program& p) { p.out.pipeline.Release(); }

void ReleaseFrameResizer(Program& p) { p.out.pipeline.ReleaseResizer(); }

const uint8_t* CurrentOutputFrame(const Program& p) { return p.out.pipeline.current_frame(); }

namespace {

// The display as a sink: every frame goes to the observer while the display
// is on.
class DisplaySink : public FrameSink {
 public:
  explicit DisplaySink(Program& p) : p_(p) {}
  bool Frame(const uint8_t* frame) override {
    // A missing frame or a display switched off counts as success, so this sink never reports a
    // failure to the pipeline.
    if (!frame || !p_.run.display_on.load(std::memory_order_relaxed)) return true;
    const FramePipeline& o = p_.out.pipeline;
    p_.events().FrameToShow(frame, o.output_width(), o.output_height(), o.colour_space());
    return true;
  }

 private:
  Program& p_;
};

// Copies the picture the display is about to show.
void KeepShownPicture(Program& p, uint8_t* const* planes, const PictureRecord& record) {
  OutputState& o = p.out;
  const PictureFormat f = DecodedFormat(p.video);
  const size_t luma = static_cast<size_t>(f.coded_width) * f.coded_height;
  // Samples in one chroma plane: 720x480 has 345600 luma samples, which gives 345600 for 4:4:4,
  // 172800 for 4:2:2 and 86400 otherwise.
  const size_t chroma = f.chroma_format == kChroma444 ? luma : f.chroma_format == kChroma422 ? luma / 2 : luma / 4;
  for (int i = 0; i < 3; ++i) {
    const size_t n = i == 0 ? luma : chroma;
    if (!planes[i] || n == 0) return;
    o.shown_planes[i].assign(planes[i], planes[i] + n);
  }
  o.shown_record = record;
  // Set last, so the flag is not raised by a call that returned early on a null or empty plane.
  o.has_shown = true;
}

// A redraw shows a picture again; it is no picture of a run, so only the
// window's picture and size hear of it.
class RedrawEvents final : public RunObserver {
 public:
  explicit RedrawEvents(RunObserver& to) : to_(to) {}
  void FirstPicture(int width, int height) override { to_.FirstPicture(width, height); }
  void FrameToShow(const uint8_t* frame, int width, int height, OutputColourSpace space) override {
    to_.FrameToShow(frame, width, height, space);
  }

 private:
  RunObserver& to_;
};

void FirstPictureSetup(Program& p, const PictureRecord& record) {
  OutputState& o = p.out;
  Settings& s = p.settings;
  // Pending automatic sizing is settled once, at the first picture. It must precede
  // FrameOptionsFromSettings, which copies the Picture_Size values written here.
  if (o.aspect_choice == kAspectPendingTv43) {
    o.aspect_choice = kAspectTv43;
    AutoSizeForAspect(p.video.sizes().coded_width, p.video.sizes().coded_height,
                      p.video.sequence().aspect_ratio_information, o.aspect_choice, s.Picture_Size);
  }
  const FrameOptions options = FrameOptionsFromSettings(s, p.run.mode.load(std::memory_order_relaxed) == kModeRange);
  // The upper bit of the field code tells the field order: codes 2 and 3 give 1, codes 0 and 1
  // give 0.
  const int top_field_first = record.field_code >> 1;
  o.pipeline.Start(options, DecodedFormat(p.video), top_field_first);
  o.stats_last_playback = 0;
  const SequenceInfo& seq = p.video.sequence();
  AvSampleAspect sar;
  OutputSampleAspect(seq.aspect_ratio_information, seq.seen_sequence_extension, seq.horizontal_size, seq.vertical_size,
                     o.pipeline.geometry(), &sar.num, &sar.den);
  // The AVI stream takes its size from the pipeline, so this has to follow the pipeline's Start.
  // It is called whether or not the run writes AVI.
  o.avi.Start(options.colour_space, o.pipeline.output_width(), o.pipeline.output_height(),
              AviStreamRate(seq.frame_rate, options.field_operation == FieldOperation::kForcedFilm), sar);

  p.events().FirstPicture(o.pipeline.output_width(), o.pipeline.output_height());
  if (options.field_operation != FieldOperation::kForcedFilm) {
    // Swapping inverts the order: a top-field-first picture reports "T" normally and "B" when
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
  if (frame_number == 0) FirstPictureSetup(p, record);
  // Times is asked for every picture, before the choice between tap and sinks, so both branches
  // work with the same repeat count.
  const int times = o.pipeline.Times(frame_number, record.field_code);
  if (o.sink) {
    o.sink(p, planes, record, frame_number, times);
    // The tap bypasses Output, so the frames are counted explicitly here.
    o.pipeline.CountFrames(times);
  } else {
    // A picture that is output zero times is not shown, so it must not replace the one kept for a
    // redraw.
    if (times > 0 && run.display_on.load(std::memory_order_relaxed)) KeepShownPicture(p, planes, record);
    DisplaySink display(p);
    // The second entry is null when the run writes no AVI.
    FrameSink* const sinks[2] = {&display, avi ? &o.avi : nullptr};
    // On failure the function leaves before PictureDecoded, so the observer does not hear of this
    // picture.
    if (!o.pipeline.Output(planes, record, DecodedFormat(p.video), frame_number, times, sinks)) return false;
  }
  p.events().PictureDecoded(record, frame_number);
  return !avi || o.avi.SplitIfFull(run.stop_requested.load(std::memory_order_relaxed) != 0);
}

void EndAviOutput(Program& p) { p.out.avi.CloseFile(true); }

void RedrawCurrentFrame(Program& p) {
  // A live run uses the same pipeline and observer pointer, so a redraw is refused until it has
  // ended.
  if (RunAlive(p) || !p.run.decoder_ready.load() || !p.video.is_open()) return;
  p.run.finish_code.store(0);
  p.run.display_on.store(1);
  OutputState& o = p.out;
  RedrawEvents quiet(p.events());
  RunObserver* const was = p.observer;
  p.observer = &quiet;
  if (o.has_shown) {
    uint8_t* planes[3] = {o.shown_planes[0].data(), o.shown_planes[1].data(), o.shown_planes[2].data()};
    const PictureRecord record = o.shown_record;
    // Frame number 0 makes OutputFrame repeat the first-picture set-up, which is how changed
    // settings reach the redrawn picture.
    OutputFrame(p, planes, record, 0);
  } else {
    const video::Picture last = p.video.LastReference();
    OutputFrame(p, last.planes, last.record, 0);
  }
  // The muted observer is a local object, so the pointer must be put back before it goes out of
  // scope.
  p.observer = was;
}

}  // namespace kestrel
