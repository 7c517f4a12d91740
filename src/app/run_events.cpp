/*
 * Turns what a run reports (a new file list, an opened stream, pictures, sound, its end) into
 * changes to the main window, its menus, the overlay and the statistics. Methods collect the
 * values they need on the calling thread and hand a task with copies to tasks_, where most of the
 * widget work is done. FileListReset clears the state of the old input, StreamOpened makes the
 * overlay, FirstPicture sets the size, caption and sub-pictures that FrameToShow relies on, and
 * RunFinished unlocks what RangeRunStarting locked. Frames pass through the mutex-guarded frames_
 * queue. FollowRuns attaches the events object to a Program as its observer.
 */
#include "app/run_events.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "app/disc_info.h"
#include "app/jobs.h"
#include "app/statistics.h"
#include "app/subtitle_output.h"
#include "app/ui_resources.h"
#include "output/resize.h"
#include "platform/clock.h"
#include "run/program.h"
#include "run/run_driver.h"
#include "run/run_errors.h"

namespace kestrel {

namespace {

// How far past a single picture's I-picture its sub-pictures are looked for.
constexpr int64_t kSinglePictureBlocks = 4096;

// The file commands are usable between runs; Stop only during one.
void SetFileCommands(UiServices& ui, bool enabled) {
  for (int id :
       {IDM_OPEN, IDM_OPEN_DISC, IDM_SAVE_AVI, IDM_LOAD_PROJECT, IDM_SAVE_PROJECT, IDM_LOAD_SESSION, IDM_SAVE_SESSION})
    ui.EnableMenuItem(id, enabled);
  ui.EnableMenuItem(IDM_STOP, !enabled);
}

// What needs a decoded stream.
constexpr int kStreamCommands[] = {IDM_SAVE_AVI, IDM_SAVE_PROJECT, IDM_SAVE_SESSION, IDM_PREVIEW, IDM_PREVIEW_FAST};

// What changes the run's input or settings is locked while it runs.
void SetControlsLocked(UiServices& ui, bool locked) {
  ui.AcceptDrops(!locked);
  ui.EnableControl(kMainWindow, IDC_TRACKBAR, !locked);
  for (int b : {IDC_MARK_START, IDC_STEP_BACK, IDC_STEP_FORWARD, IDC_MARK_END})
    ui.EnableControl(kMainWindow, b, !locked);
  ui.EnableTopMenu(kMenuVideo, !locked);
  ui.EnableTopMenu(kMenuAudio, !locked);
  // Redrawn after both top menus have changed, so that the bar shows their new state.
  ui.DrawMenuBar();
}

}  // namespace

// A new file list: nothing to save or show yet; Process WAV only without
// video.
void WindowEvents::FileListReset(bool has_files) {
  // Lets the next StreamOpened list the sub-picture streams again; later opens within the same
  // file list skip that work.
  streams_listed_ = false;
  ShowSubPictures(-1);
  tasks_.Run([this, has_files] {
    UiServices& ui = ui_;
    if (overlay_) {
      ui.DestroyOverlay();  // the next input makes one of its own size
      overlay_ = false;
    }
    ui.SetPosition(kMainWindow, IDC_TRACKBAR, 0);
    ui.ClearSelection(kMainWindow, IDC_TRACKBAR);
    ui.SetMarks(kMainWindow, IDC_TRACKBAR, {});
    // The general lock comes first and turns drops off. With an empty list they are turned on
    // again below, so a file can still be dropped on the empty window; swapping the two would
    // leave it refusing files.
    SetControlsLocked(ui, true);
    for (int id : kStreamCommands) ui.EnableMenuItem(id, false);
    ui.EnableMenuItem(IDM_SAVE_BMP, false);
    ui.EnableMenuItem(IDM_PROCESS_WAV, !has_files);
    ClearStatistics(ui);
    // An empty list puts the plain names back. The flags spare that work when no menu item carries
    // a language or format.
    if (streams_named_) NameSubPictureStreams({});
    if (tracks_named_) NameAudioTracks({});
    for (int n = 0; n < kSubPictureStreams; ++n) ui.EnableMenuItem(IDM_SUBS_0 + n, false);
    ui.SetCaption(kProgramName);
    if (!has_files) ui.AcceptDrops(true);
    FitWindowToPicture(ui, 320, 240);
  });
}

void WindowEvents::RangeRunStarting() {
  tasks_.Run([this] {
    // This state stays until RunFinished enables the file commands and unlocks the controls in a
    // later task.
    SetFileCommands(ui_, false);
    SetControlsLocked(ui_, true);
    ShowStatistics(ui_);
  });
}

// The overlay is made once; a failed attempt is repeated by the next input.
void WindowEvents::StreamOpened(int coded_width, int coded_height) {
  // True for the first stream opened since FileListReset. The later pieces of a title leave the
  // menu as the first one set it.
  const bool list = !streams_listed_;
  streams_listed_ = true;
  const uint32_t present = list ? SubPictureStreamsPresent(p_) : 0;
  // A disc's VOB (opened alone, or a title's piece of one) names its streams by the title set's languages.
  std::vector<DiscSubtitle> named = list ? TitleSetSubtitles(p_.files) : std::vector<DiscSubtitle>{};
  // Read here and carried as a copy, as the task may run later. When the program is to exit after
  // the run, the warning box is left out, since it would wait for an answer; the menu check still
  // shows whether there is an overlay.
  const bool quiet = p_.run.exit_after_run.load();
  tasks_.Run([this, list, present, named = std::move(named), quiet, coded_width, coded_height] {
    UiServices& ui = ui_;
    // Bit n of the mask stands for stream n: a mask of 5 enables items 0 and 2 and disables the
    // others.
    if (list)
      for (int n = 0; n < kSubPictureStreams; ++n) ui.EnableMenuItem(IDM_SUBS_0 + n, (present >> n) & 1);
    if (!named.empty()) NameSubPictureStreams(named);
    if (overlay_) return;
    overlay_ = ui.CreateOverlay(coded_width, coded_height);
    ui.CheckMenuItem(IDM_OVERLAY_CAPABLE, overlay_);
    if (!overlay_ && !quiet)
      ui.ShowMessage("Warning",
                     "You video card cannot handle YUV display. Conversion will work, but you will not get any "
                     "display in YUV mode",
                     UiIcon::kWarning);
  });
}

void WindowEvents::IPictureFound(const StreamLocation&, int place) {
  // A negative place leaves the thumb where it is.
  if (place >= 0) tasks_.Run([this, place] { ui_.SetPosition(kMainWindow, IDC_TRACKBAR, place); });
}

void WindowEvents::Progress(int64_t) {
  // The figures are taken from the program now, on the calling thread; the task gets a finished
  // copy and does not read the running program.
  tasks_.Run([this, u = RunStatistics(p_)] { ApplyStatistics(ui_, u); });
}

void WindowEvents::FirstPicture(int width, int height) {
  if (real_time_.load() && p_.run.mode.load() == kModeRange)
    clock_.Start(p_.run.output_frame_rate);
  else
    clock_.Stop();
  // Reset for each run's first picture, so that FrameToShow starts the sound once, with the first
  // frame it lets through.
  sound_started_ = false;
  // Needs the pipeline's output size and colour space to be set already, because the burner is
  // told to draw in that format.
  PrepareSubPictures();
  const FramePipeline& o = p_.out.pipeline;
  tasks_.Run([this, caption = FrameTitle(p_), width, height, space = o.colour_space(), wo = o.output_width(),
              ho = o.output_height()] {
    // Kept without any suffix, as Paused appends to it and RunFinished restores it.
    caption_ = caption;
    ui_.SetCaption(caption_);
    FitWindowToPicture(ui_, width, height);
    // Remembered so that PlaceOverlayAgain can repeat the placement without asking the pipeline.
    shown_ = {space, wo, ho};
    if (overlay_) PlaceOverlay(ui_, space, wo, ho);
  });
}

void WindowEvents::FrameToShow(const uint8_t* frame, int width, int height, OutputColourSpace space) {
  if (clock_.active()) {
    // At the stream's rate: an early frame waits for its time, a late one
    // is not shown. The sound starts with the first frame shown.
    const PreviewClock::Decision d = clock_.Next(PreviewClock::Clock::now());
    // Leaves before the copy is made, so a late frame costs no buffer. A pending damage message
    // also waits for the next frame that is shown.
    if (!d.show) return;
    // Sleeps on the thread that delivers the frame, which holds the run to the stream's rate.
    std::this_thread::sleep_until(d.at);
    if (!sound_started_ && sound_.load()) {
      sound_started_ = true;
      ui_.PlaySound(true);
    }
  }
  if (tell_damage_) {
    // After the field order the first picture tells.
    tell_damage_ = false;
    char text[32];
    std::snprintf(text, sizeof text, "%s %d", kSubPictureErrorMark, burner_.damaged());
    Info(text);
  }
  // A copy for the window, the sub-pictures drawn on it: the frame stays as
  // it is for the AVI sink after the display, and the run goes on with its
  // buffer at once.
  const size_t bytes =
      static_cast<size_t>(width) * static_cast<size_t>(height) * (space == OutputColourSpace::kYuy2 ? 2 : 3);
  Frame f;
  f.width = width;
  f.height = height;
  f.space = space;
  {
    // The lock covers the number and the spare list but not the copying below, so drawing on the
    // other thread is not held up by it.
    std::lock_guard lock(frames_.mutex);
    f.number = frames_.next++;
    if (!frames_.spare.empty()) {
      f.bytes = std::move(frames_.spare.back());
      frames_.spare.pop_back();
    }
  }
  // The exact size matters, as waiting_bytes is later reduced by bytes.size(). A 720 x 480 picture
  // takes 691200 bytes as YUY2 and 1036800 as BGR; a reused buffer of the same size needs no new
  // memory.
  f.bytes.resize(bytes);
  std::copy(frame, frame + bytes, f.bytes.data());
  if (burning_) burner_.Draw(p_.out.pipeline.playback_count(), f.bytes.data());
  if (tasks_.OnInterfaceThread()) {
    // Tasks posted earlier, such as the window fitting from FirstPicture, must run before this
    // frame is drawn. The frame then skips the waiting queue, and its buffer goes straight to the
    // spares.
    tasks_.Drain();
    DrawFrame(f);
    std::lock_guard lock(frames_.mutex);
    frames_.spare.push_back(std::move(f.bytes));
    return;
  }
  // Taken before f is moved into the queue; the task finds its frame by this number.
  const uint64_t number = f.number;
  {
    std::lock_guard lock(frames_.mutex);
    // When the interface thread falls behind, the oldest frames give way until the new one fits
    // under the limit. The check for an empty queue ends the loop even if one picture alone
    // exceeds the limit, so the newest frame is always queued. Dropped frames leave their tasks
    // behind; DrawWaitingFrame copes with those.
    while (!frames_.waiting.empty() && frames_.waiting_bytes + bytes > kWaitingFrameBytes) {
      frames_.waiting_bytes -= frames_.waiting.front().bytes.size();
      frames_.spare.push_back(std::move(frames_.waiting.front().bytes));
      frames_.waiting.pop_front();
    }
    frames_.waiting_bytes += bytes;
    frames_.waiting.push_back(std::move(f));
  }
  tasks_.Run([this, number] { DrawWaitingFrame(number); });
}

void WindowEvents::PlaceOverlayAgain() {
  if (overlay_) PlaceOverlay(ui_, shown_.space, shown_.width, shown_.height);
}

void WindowEvents::DrawWaitingFrame(uint64_t number) {
  Frame f;
  {
    std::lock_guard lock(frames_.mutex);
    // Numbers rise along the queue and tasks come in the same order. If frame 5 was dropped, its
    // task finds 6 at the front and returns, leaving 6 for its own task.
    if (frames_.waiting.empty() || frames_.waiting.front().number != number) return;  // dropped
    f = std::move(frames_.waiting.front());
    frames_.waiting.pop_front();
    // After the move f holds the buffer, so its size is the one to take off the total.
    frames_.waiting_bytes -= f.bytes.size();
  }
  // Drawn without the lock, so the run can queue more frames meanwhile. The lock is taken again
  // just to give the buffer back.
  DrawFrame(f);
  std::lock_guard lock(frames_.mutex);
  frames_.spare.push_back(std::move(f.bytes));
}

void WindowEvents::DrawFrame(const Frame& f) {
  // Rows are packed without padding: 3 bytes a pixel for BGR, 2 for YUY2. A YUY2 frame is not
  // drawn when there is no overlay, as it is not converted here.
  if (f.space != OutputColourSpace::kYuy2)
    ui_.DrawBgr24(f.bytes.data(), f.width, f.height, f.width * 3);
  else if (overlay_)
    ui_.DrawYuy2(f.bytes.data(), f.width, f.height, f.width * 2);
}

// Every half second of a range run: the picture counts, the rates, the
// video bit-rate bar and the AVI file number.
void WindowEvents::PictureDecoded(const PictureRecord& record, int frame_number) {
  Program& p = p_;
  OutputState& o = p.out;
  if (p.run.mode.load(std::memory_order_relaxed) != kModeRange) return;
  const uint32_t now = NowMs();
  // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
  // 0x00000200 gives 0x300, or 768 ms.
  const uint32_t elapsed = now - o.stats_last_ms;
  if (elapsed <= 500) return;
  const int32_t playback = o.pipeline.playback_count();
  StatisticsUpdate u;
  char text[64];
  std::snprintf(text, sizeof text, "%d", frame_number + 1);
  u.Set(kFieldCoded, text);
  std::snprintf(text, sizeof text, "%d", playback);
  u.Set(kFieldPlayback, text);
  u.Set(kFieldFrameType, record.progressive_frame == 1 ? "Progressive" : "Interlaced");
  const int32_t emitted = playback - o.stats_last_playback;
  std::snprintf(text, sizeof text, "%.1f fps", emitted * 1000.0 / elapsed);
  u.Set(kFieldInstFps, text);
  u.bitrate_bar = 0;
  // Without new pictures the bar stays at 0, which also avoids dividing by zero. Otherwise bytes
  // per picture times the frame rate gives bytes per second, and the shift by 7 turns that into
  // units of 1024 bits: 250000 bytes over 15 pictures at 30 fps is 500000 bytes a second, shown as
  // 3906.
  if (emitted > 0)
    u.bitrate_bar = static_cast<int>(
        static_cast<int64_t>(static_cast<double>(p.input.video_bytes) * p.run.output_frame_rate / emitted) >> 7);
  if (p.run.avi_output_active.load(std::memory_order_relaxed)) {
    std::snprintf(text, sizeof text, "%d", o.avi.next_file_number - 1);
    u.Set(kFieldFileNumber, text);
  }
  // The time, the picture count and the byte count restart together, so that the next figures
  // cover one and the same interval.
  o.stats_last_ms = now;
  o.stats_last_playback = playback;
  p.input.video_bytes = 0;
  tasks_.Run([this, u = std::move(u)] {
    // Asked inside the task, since the dialog may be closed between the posting and the running.
    if (ui_.DialogExists(kStatisticsDialog)) ApplyStatistics(ui_, u);
  });
}

void WindowEvents::Info(const char* text) {
  tasks_.Run([this, t = std::string(text)] { SetStatistic(ui_, kFieldInfo, t.c_str()); });
}

void WindowEvents::CellIds(uint16_t vob_id, uint16_t cell_id) {
  StatisticsUpdate u;
  char text[16];
  std::snprintf(text, sizeof text, "%d", vob_id);
  u.Set(kFieldVobId, text);
  std::snprintf(text, sizeof text, "%d", cell_id);
  u.Set(kFieldCellId, text);
  tasks_.Run([this, u = std::move(u)] { ApplyStatistics(ui_, u); });
}

// The frames of a threaded Save AVI: the figures, and the thumb along the range.
void WindowEvents::FramesWritten(int percent, int64_t frames) {
  const int32_t* range = p_.run.trackbar_selection;
  // Percentages outside 0 to 100 are clamped, so the thumb stays within the range. For a selection
  // from 100 to 300, 25 percent gives 100 + 200 * 25 / 100 = 150.
  const int thumb = range[0] + (range[1] - range[0]) * std::clamp(percent, 0, 100) / 100;
  tasks_.Run([this, u = WrittenFrameStatistics(p_, percent, frames), thumb] {
    if (ui_.DialogExists(kStatisticsDialog)) ApplyStatistics(ui_, u);
    ui_.SetPosition(kMainWindow, IDC_TRACKBAR, thumb);
  });
}

void WindowEvents::SoundDecoded(const int16_t* pairs, size_t frames) {
  // Goes straight to the sound queue on the calling thread instead of through a task, so the
  // samples need no copy here.
  if (sound_.load()) ui_.QueueSound(pairs, frames);
}

void WindowEvents::PreviewAtStreamRate(bool on, bool sound) {
  real_time_.store(on);
  // Sound is tied to the stream rate: asking for sound with the rate off leaves it off.
  sound_.store(on && sound);
}

void WindowEvents::Paused(bool paused) {
  tasks_.Run([this, paused] {
    // A repeated report changes nothing, so the clock is not paused or resumed twice in a row.
    if (paused == paused_) return;
    paused_ = paused;
    const auto now = PreviewClock::Clock::now();
    if (paused)
      clock_.Pause(now);
    else
      clock_.Resume(now);
    // Before the clock has started, the sound is left alone; FrameToShow starts it with the first
    // frame shown.
    if (sound_.load() && clock_.started(nullptr)) ui_.PlaySound(!paused);
    ui_.CheckMenuItem(IDM_PAUSE, paused);
    ui_.SetCaption(paused ? caption_ + " - Paused" : caption_);
  });
}

void WindowEvents::ShowSubPictures(int stream) {
  // Stored at once for PrepareSubPictures, which reads it at the next first picture; a change
  // during a run does not alter the burner already set up.
  sub_stream_.store(stream);
  tasks_.Run([this, stream] {
    ui_.CheckMenuItem(IDM_SUBS_NONE, stream < 0);
    for (int n = 0; n < kSubPictureStreams; ++n) ui_.CheckMenuItem(IDM_SUBS_0 + n, n == stream);
  });
}

void WindowEvents::NameSubPictureStreams(const std::vector<DiscSubtitle>& streams) {
  std::string language[kSubPictureStreams];
  // Ids outside the menu's streams are skipped, which keeps the index in bounds. Id 0x23 fills
  // slot 3, shown as "Stream 3 (0x23): " and the language. If an id comes twice, the later entry
  // wins.
  for (const DiscSubtitle& s : streams)
    if (s.stream_id >= 0x20 && s.stream_id < 0x20 + kSubPictureStreams) language[s.stream_id - 0x20] = s.language;
  streams_named_ = false;
  for (int n = 0; n < kSubPictureStreams; ++n) {
    char text[48];
    std::snprintf(text, sizeof text, "Stream %d (0x%02X)%s%s", n, 0x20 + n, language[n].empty() ? "" : ": ",
                  language[n].c_str());
    ui_.SetMenuItemText(IDM_SUBS_0 + n, text);
    streams_named_ |= !language[n].empty();
  }
}

void WindowEvents::NameAudioTracks(const std::vector<DiscAudio>& streams) {
  tracks_named_ = false;
  for (int n = 0; n < kAudioTracks; ++n) {
    std::string named;
    for (const DiscAudio& a : streams) {
      // The low three bits choose the track, so streams of different formats can share an item:
      // 0x81, 0x89 and 0xA1 all belong to n = 1, shown as "Track 2", and are joined by commas. Ids
      // below 0x80 are passed over.
      if (a.stream_id < 0x80 || (a.stream_id & 7) != n) continue;
      const char* format = a.format == "ac3"    ? "AC-3"
                           : a.format == "lpcm" ? "Linear PCM"
                           : a.format == "mpeg" ? "MPEG Audio"
                           : a.format == "dts"  ? "DTS"
                                                : "SDDS";
      named += (named.empty() ? ": " : ", ") + (a.language.empty() ? std::string() : a.language + " ") + format;
    }
    ui_.SetMenuItemText(IDM_TRACK_1 + n, "Track " + std::to_string(n + 1) + named);
    tracks_named_ |= !named.empty();
  }
}

void WindowEvents::PrepareSubPictures() {
  // Cleared first, so that either early return below leaves the frames without sub-pictures.
  burning_ = tell_damage_ = false;
  const int stream = sub_stream_.load();
  if (stream < 0) return;
  const RunState& run = p_.run;
  RangeSource r;
  r.files = &p_.files;
  r.stream_kind = p_.stream_kind;
  r.video_pid = p_.settings.MPEG2_Transport_PID[0];
  r.field_operation = p_.settings.Field_Operation;
  if (run.mode.load() == kModeRange) {
    r.start = run.selected_start;
    r.end = run.selected_end;
  } else {
    // A single picture: the units under way at its I-picture and a little after.
    r.start = run.current_position;
    // Stays in the same file: a start at block 10000 gives an end at block 14096.
    r.end = {r.start.file, r.start.block + kSinglePictureBlocks};
  }
  std::string error;
  if (!burner_.Prepare(r, stream, p_.settings.Picture_Size, &error)) return;
  // The burner draws into the copies made by FrameToShow, so size, pixel format and row order must
  // match the pipeline's output. The coded size is passed beside the output size, as the two can
  // differ.
  ServeInfo info;
  info.width = p_.out.pipeline.output_width();
  info.height = p_.out.pipeline.output_height();
  info.format = p_.out.pipeline.colour_space() == OutputColourSpace::kYuy2 ? ServeFormat::kYuy2Packed
                                                                           : ServeFormat::kBgr24BottomUp;
  info.coded_width = p_.video.sizes().coded_width;
  info.coded_height = p_.video.sizes().coded_height;
  burner_.SetOutput(info);
  burning_ = true;
  tell_damage_ = burner_.damaged() > 0;
}

// A decided gain replaces normalisation.
void WindowEvents::PrescaleDecided(bool decided) {
  tasks_.Run([this, decided] {
    ui_.CheckMenuItem(IDM_PRESCALE, decided);
    // Withdrawing the decision does not bring the normalisation check back.
    if (decided) ui_.CheckMenuItem(IDM_NORMALIZATION, false);
  });
}

// The end of a first-picture or range run unlocks the window and shows the
// range; a range run that reached its end beeps.
void WindowEvents::RunFinished(int32_t mode, bool interrupted) {
  if (mode != kModeFirstPicture && mode != kModeRange) return;
  if (mode == kModeRange) {
    clock_.Stop();
    real_time_.store(false);
    // The exchange reads and clears the flag in one step, so the device is closed once and just
    // when this preview had sound.
    if (sound_.exchange(false)) ui_.CloseSound();
    p_.audio.preview_sound = false;
  }
  // What the window needs of the program, as the run leaves it.
  struct End {
    int32_t mode;
    bool interrupted;
    bool decodable;
    std::string why;  // nothing decodable: the reason, as the command line gives it
    bool rgb;
    int32_t selection[2];
  } end{mode,
        interrupted,
        p_.run.decoder_ready.load() != 0,
        {},
        p_.settings.Store_Flag == static_cast<int32_t>(OutputColourSpace::kRgb24),
        {p_.run.trackbar_selection[0], p_.run.trackbar_selection[1]}};
  // The reason stays empty when the program is to exit after the run, so the task below shows no
  // box that would wait for the user.
  if (mode == kModeFirstPicture && !end.decodable && p_.files.count() > 0 && !p_.run.exit_after_run.load())
    end.why = p_.files.files[0].path + ": " + WhyNoVideo(p_);
  tasks_.Run([this, end = std::move(end)] {
    UiServices& ui = ui_;
    if (end.mode == kModeRange) {
      // A run that ends is paused no more.
      ui.CheckMenuItem(IDM_PAUSE, false);
      if (paused_) ui.SetCaption(caption_);
      paused_ = false;
    }
    SetFileCommands(ui, true);
    if (end.mode == kModeFirstPicture && !end.decodable) {
      // Nothing decodable: what acts on a stream stays disabled, and the user
      // learns why, as the command line says it.
      SetControlsLocked(ui, true);
      // The lock above also shut the two settings menus and drops. They are opened again so that
      // the user can change settings or drop another file.
      ui.EnableTopMenu(kMenuVideo, true);
      ui.EnableTopMenu(kMenuAudio, true);
      ui.AcceptDrops(true);
      for (int id : kStreamCommands) ui.EnableMenuItem(id, false);
      if (!end.why.empty()) ui.ShowMessage("Open", end.why, UiIcon::kError);
      return;
    }
    for (int id : kStreamCommands) ui.EnableMenuItem(id, true);
    // Save BMP whenever an RGB picture is shown.
    ui.EnableMenuItem(IDM_SAVE_BMP, end.rgb);
    SetControlsLocked(ui, false);
    ui.SetSelection(kMainWindow, IDC_TRACKBAR, end.selection[0], end.selection[1]);
    if (end.mode != kModeRange) return;
    ui.SetForeground();
    if (end.interrupted) {
      // A stopped run has nothing left to do or to time.
      for (int field : {kFieldRemaining, kFieldInstFps}) SetStatistic(ui, field, "");
      return;
    }
    ui.Beep();
    SetStatistic(ui, kFieldRemaining, "FINISH");
  });
}

// The observer is set after events_ has been built, so the program never gets a pointer to an
// unfinished object.
FollowRuns::FollowRuns(Program& p, UiServices& ui) : p_(p), events_(p, ui) { p.observer = &events_; }
FollowRuns::~FollowRuns() {
  // Cleared just when it is still this object's; an observer installed later stays in place.
  if (p_.observer == &events_) p_.observer = nullptr;
}

void FollowRuns::AwaitRun() {
  WaitForRun(p_);
  // Tasks posted near the end of the run may still be queued when the wait returns, RunFinished's
  // among them, so they are run here.
  events_.Drain();
}

std::string FrameTitle(const Program& p) {
  const InputFileList& fl = p.files;
  const FramePipeline& o = p.out.pipeline;
  const int32_t current = p.input.current_file();
  // An index past the end of the list gives an empty name instead of a read out of bounds. Both
  // kinds of slash are accepted below, and a path without one is used whole.
  std::string path = current < fl.count() ? fl.files[current].path : std::string();
  size_t cut = path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  char head[64];
  std::snprintf(head, sizeof head, "KESTREL - [%d / %d] ", current + 1, fl.count());
  char size[64];
  std::snprintf(size, sizeof size, " %d x %d", o.output_width(), o.output_height());
  auto tag = [](int v) {
    // Finds the largest power of two, up to 32, that divides the size. A 720 x 480 output gives "
    // [16X][32X]", and an odd size gives 1.
    for (int a : {32, 16, 8, 4, 2})
      if (v % a == 0) return a;
    return 1;
  };
  char tags[32];
  std::snprintf(tags, sizeof tags, " [%dX][%dX]", tag(o.output_width()), tag(o.output_height()));
  std::string title = std::string(head) + name + size + tags;
  const PictureGeometry& g = o.geometry();
  // The kernel's tag is added when the picture is really scaled, that is when the output differs
  // from the clipped size in either direction.
  if (g.output_width != g.clipped_width || g.output_height != g.clipped_height)
    title += ResizeKernelTitleTag(p.settings.Resize_Function);
  return title;
}

void FitWindowToPicture(UiServices& ui, int width, int height) {
  // The control row is 30 high, right below the picture, with four buttons of 30 taking 120 at its
  // right end. For 720 x 480 the trackbar is 600 wide and the buttons start at x = 600, 630, 660
  // and 690.
  ui.MoveControl(kMainWindow, IDC_TRACKBAR, 0, height, width - 120, 30);
  const int buttons[4] = {IDC_MARK_START, IDC_STEP_BACK, IDC_STEP_FORWARD, IDC_MARK_END};
  for (int i = 0; i < 4; ++i) ui.MoveControl(kMainWindow, buttons[i], width - 120 + 30 * i, height, 30, 30);
  const UiRect window = ui.WindowRect(kMainWindow);
  const UiRect client = ui.ClientRect(kMainWindow);
  // What the window has around its client area is measured, not assumed. With 8 across and 50
  // down, a 720 x 480 picture needs a window of 728 x 560. The top left corner stays where it was.
  const int frame_w = window.Width() - client.Width(), frame_h = window.Height() - client.Height();
  ui.MoveWindow(kMainWindow, window.left, window.top, width + frame_w, height + 30 + frame_h);
}

void PlaceOverlay(UiServices& ui, OutputColourSpace space, int wo, int ho) {
  if (space != OutputColourSpace::kYuy2) return;
  UiRect src{0, 0, wo, ho};
  const UiPoint at = ui.ClientOrigin();
  UiRect dst{at.x, at.y, at.x + wo, at.y + ho};
  // Trim what lies off the screen from both rectangles alike.
  if (dst.left < 0) src.left = -dst.left, dst.left = 0;
  if (dst.top < 0) src.top = -dst.top, dst.top = 0;
  const int sw = ui.ScreenWidth(), sh = ui.ScreenHeight();
  // The source edge must be worked out before the destination is cut. With a screen 1024 wide and
  // a 720 wide picture at x = 500, the right edge is 1220, so src.right becomes 1024 + 720 - 1220
  // = 524, the same width as the 524 left on the screen.
  if (dst.right > sw) src.right = sw + wo - dst.right, dst.right = sw;
  if (dst.bottom > sh) src.bottom = sh + ho - dst.bottom, dst.bottom = sh;
  ui.PlaceOverlay(src, dst, kKeyColour);
}

void ShowFrameRgb(const Program& p, UiServices& ui, const uint8_t* frame) {
  // With no frame there is nothing to draw. Otherwise the buffer must hold packed 3-byte pixels at
  // the pipeline's current output size, as no size comes with it.
  if (!frame) return;
  const FramePipeline& o = p.out.pipeline;
  ui.DrawBgr24(frame, o.output_width(), o.output_height(), o.output_width() * 3);
}

}  // namespace kestrel
