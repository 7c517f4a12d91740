#include "run/run_driver.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "input/bit_reader.h"
#include "output/frame_output.h"
#include "platform/clock.h"
#include "project/project_file.h"
#include "run/audio_extract.h"
#include "run/program.h"
#include "run/run_errors.h"

namespace kestrel {

namespace {

void ClearPerRunState(Program& p) {
  RunState& run = p.run;
  ResetAudioExtraction(p);
  p.input.Forget();  // files may have changed since the last run
  std::memset(p.demux.track_format, 0, sizeof p.demux.track_format);
  run.finish_code.store(0);
  run.video_started.store(0);
  p.demux.video_started = false;
  run.stop_requested.store(0);
  run.paused.store(0);
  p.video.ResetRun();
  // An end code after the last file completes the picture the input ends in,
  // as a sequence end would.
  p.input.append_end_code = true;
  p.demux.vob_id = p.demux.cell_id = 0;
  p.input.video_bytes = 0;
  run.stats_start_ms = run.stats_second_ms = 0;
}

bool HasSuffixNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

RunEnd DetectStreamKind(Program& p) {
  SeekInput(p, 0, 0);
  if (!PrimeBitReader(p)) return RunEnd::kEndOfInput;
  const std::string& name = p.files.files[0].path;
  if (HasSuffixNoCase(name, ".trp") || HasSuffixNoCase(name, ".ts") || HasSuffixNoCase(name, ".trp\"") ||
      HasSuffixNoCase(name, ".ts\""))
    p.stream_kind = kTransportStream;
  // Sync bytes 188 apart in the next 1023 bytes (the end of the input throws
  // InputEnded to the top frame).
  uint8_t bytes[1023];
  for (int i = 0; i < 1023; ++i) bytes[i] = p.input.GetByte();
  for (int i = 0; i <= 459; ++i)
    if (bytes[i] == 0x47 && bytes[i + 188] == 0x47 && bytes[i + 376] == 0x47) {
      p.stream_kind = kTransportStream;
      break;
    }
  SeekInput(p, 0, 0);
  if (!PrimeBitReader(p)) return RunEnd::kEndOfInput;
  const video::Status opened = p.video.Open([&p](uint32_t code) {
    if (code == kPackStartCode) p.stream_kind = kProgramStream;
  });
  p.video_source.Pass();
  if (opened != video::Status::kOk) return RunEnd::kEndOfInput;
  p.run.decoder_ready.store(1);
  return RunEnd::kNone;
}

// Slices abandoned for damage are marked as they happen.
class SliceMarks final : public SliceObserver {
 public:
  explicit SliceMarks(Program& p) : p_(p) { p.video.SetSliceObserver(this); }
  ~SliceMarks() override { p_.video.SetSliceObserver(nullptr); }
  void SliceDamaged(VideoError) override { p_.events().Info(kVideoErrorMark); }

 private:
  Program& p_;
};

// The I-picture just started: its position and the trackbar, before another
// byte of the picture is read; kEndOfRange when it lies at or beyond the end
// of the range.
RunEnd IndexIPicture(Program& p) {
  InputFileList& fl = p.files;
  RunState& run = p.run;
  // Where the reader's bytes came from as it read the picture's start.
  const int32_t i = p.video_source.file();
  const int64_t t = p.video_source.file_position();
  run.range.start_file = i;
  run.range.start_offset = t;
  const int64_t absolute = fl.BaseOf(i) + t;
  const int place = fl.total_size > 0 ? static_cast<int>(absolute * kPositionScale / fl.total_size) : -1;
  int32_t file = i;
  int64_t b = t / kBlockSize - 2;
  if (b < 0) {
    if (i > 0) {
      file = i - 1;
      b = fl.SizeOf(i - 1) / kBlockSize - 1;
    } else {
      b = 0;
    }
  }
  p.events().IPictureFound({file, b}, place);
  p.video.SetPicturePosition(file, b);
  if (run.mode.load(std::memory_order_relaxed) == kModeRange) {
    run.current_position.file = file;
    run.current_position.block = b;
  }
  // A run that has passed its end file without meeting an I-picture there
  // ends too, instead of reading on to the end of the input.
  if (i > run.range.end_file || (i == run.range.end_file && t >= run.range.end_offset)) return RunEnd::kEndOfRange;
  run.progress_position.store(absolute, std::memory_order_relaxed);
  p.events().Progress(absolute);
  return RunEnd::kNone;
}

// A decoded picture to frame output, with the damage of a picture before it
// that has not been shown yet.
bool ShowPicture(Program& p, const video::Picture& pic) {
  const bool damaged = p.video.TakePendingError() != VideoError::kNone;
  return OutputFrame(p, pic.planes, pic.record, pic.frame, damaged);
}

// Indexing runs: the project file entry that display order makes due.
void WriteIndexEntry(Program& p, const video::Picture& due) {
  const PictureRecord& r = due.record;
  switch (r.type()) {
    case PictureCodingType::kB: WriteFieldCode(p, r.field_code); break;
    case PictureCodingType::kI:
      if (!due.gop_listed) WriteGopLine(p, r.file, r.block_low);
      // (The entry of a run's first pair of I fields, due before any picture.)
      if (due.frame < 0) p.project.NoteUnservedEntry();
      WriteFieldCode(p, r.field_code);
      break;
    case PictureCodingType::kP: WriteFieldCode(p, r.field_code); break;
    default: p.events().Info(kIndexErrorMark); return;
  }
  FilmDetectorStep(p, due.frame, r.field_code);
}

// Decodes the picture whose headers were just read and hands on what is due.
RunEnd DecodeAndOutput(Program& p) {
  const bool indexing = p.run.project_output_active.load(std::memory_order_relaxed) != 0;
  p.video.SetHeadersOnly(indexing);
  video::PictureResult r;
  const video::Status decoded = p.video.DecodePicture(&r);
  p.video_source.Pass();
  if (decoded != video::Status::kOk) return RunEnd::kEndOfInput;
  if (indexing) {
    if (r.due_ahead) WriteIndexEntry(p, r.ahead);
    // An I frame due here keeps its own GOP line ahead of the one opening.
    const bool own_line = r.due && r.picture.record.type() == PictureCodingType::kI && !r.picture.gop_listed;
    if (r.opens_gop && !own_line) WriteGopLine(p, r.gop.file, r.gop.block_low);
    if (r.due) WriteIndexEntry(p, r.picture);
    if (r.opens_gop && own_line) WriteGopLine(p, r.gop.file, r.gop.block_low);
    return RunEnd::kNone;
  }
  if (r.due_ahead && !ShowPicture(p, r.ahead)) return RunEnd::kOutputFailed;
  if (r.due) {
    if (!ShowPicture(p, r.picture)) return RunEnd::kOutputFailed;
  } else if (r.first_complete && p.run.mode.load(std::memory_order_relaxed) != kModeRange) {
    // Step, seek and the other single-picture runs show their first picture.
    video::Picture first = p.video.LastReference();
    first.frame = 0;
    return ShowPicture(p, first) ? RunEnd::kPictureShown : RunEnd::kOutputFailed;
  }
  return RunEnd::kNone;
}

// At the end of the input the pictures the decoder still holds come out as a
// sequence end would hand them out: indexed, or shown.
RunEnd HandOnHeldBack(Program& p, bool input_end) {
  const bool indexing = p.run.project_output_active.load(std::memory_order_relaxed) != 0;
  if (indexing && input_end) p.project.NoteHeldBackUnlisted(p.video.HoldsUnlistedReference() ? 1 : 0);
  video::Picture pic;
  while (p.video.Flush(&pic) == video::Status::kOk) {
    if (indexing)
      WriteIndexEntry(p, pic);
    else if (!ShowPicture(p, pic))
      return RunEnd::kOutputFailed;
  }
  return RunEnd::kEndOfInput;
}

// The pictures from the first I-picture on, to the reason the run ends.
RunEnd PictureLoop(Program& p) {
  RunState& run = p.run;
  RunEnd end = RunEnd::kNone;
  do {
    if ((end = FindNextPicture(p)) != RunEnd::kNone) return end;
  } while (p.video.picture().picture_coding_type != PictureCodingType::kI);
  run.video_started.store(1);
  p.demux.video_started = true;
  run.current_position = {p.video.current_record().file, p.video.current_record().block()};
  if ((end = DecodeAndOutput(p)) != RunEnd::kNone) return end;
  for (;;) {
    if ((end = FindNextPicture(p)) != RunEnd::kNone) return end;
    if (p.video.picture().picture_coding_type != PictureCodingType::kB) break;
  }
  if ((end = DecodeAndOutput(p)) != RunEnd::kNone) return end;
  run.stats_start_ms = run.stats_second_ms = NowMs() | 1;
  for (;;) {
    PausePoint(p);
    if (run.stop_requested.load()) return RunEnd::kStop;
    if ((end = FindNextPicture(p)) != RunEnd::kNone) return end;
    if ((end = DecodeAndOutput(p)) != RunEnd::kNone) return end;
  }
}

// The run from its start to the reason it ends.
RunEnd RunThreadBody(Program& p) {
  RunState& run = p.run;
  ClearPerRunState(p);
  const int32_t mode = run.mode.load();
  RunRange& r = run.range;
  RunEnd end = RunEnd::kNone;
  if (mode == kModeRange) {
    SetRunRangeFromSelection(p);
  } else if (mode == kModeStepForward || mode == kModeStepBack) {
    if ((end = StepRange(p, mode)) != RunEnd::kNone) return end;
  }
  if (!run.decoder_ready.load()) {
    if ((end = DetectStreamKind(p)) != RunEnd::kNone) return end;
    SetupOutputBuffers(p);
  }
  const float frame_rate = p.video.sequence().frame_rate;
  const bool film = FieldOperationFromCode(p.settings.Field_Operation) == FieldOperation::kForcedFilm;
  run.output_frame_rate = film ? frame_rate * 0.8f : frame_rate;
  if (run.project_output_active.load()) WriteProjectHeader(p);
  SeekInput(p, r.start_file, r.start_offset & ~int64_t{kBlockSize - 1});
  if (!PrimeBitReader(p)) return RunEnd::kEndOfInput;
  run.stats_start_ms = 0;
  SliceMarks marks(p);
  end = PictureLoop(p);
  // A range run that meets the end of the input shows every picture of it;
  // one that ends at the end of its range leaves the last reference unshown.
  if (end == RunEnd::kEndOfInput && mode == kModeRange && run.video_started.load()) end = HandOnHeldBack(p, true);
  if (end == RunEnd::kEndOfRange && mode == kModeRange && run.video_started.load() && run.range_ends_title.load())
    if (HandOnHeldBack(p, false) == RunEnd::kOutputFailed) end = RunEnd::kOutputFailed;
  return end;
}

// The run's top frame: runs the body, sees why it ended (the end of the
// input met while reading, an exception), completes the frame output for
// the finish codes and an error, and finishes the run.
void RunTopFrame(Program& p) {
  RunState& run = p.run;
  run.error.clear();
  RunEnd end = RunEnd::kNone;
  try {
    end = RunThreadBody(p);
  } catch (const InputEnded&) {
    end = RunEnd::kEndOfInput;
  } catch (const std::exception& e) {
    run.error = e.what();
    end = RunEnd::kError;
  }
  try {
    p.video_source.Pass();
    CompleteRun(p, end);
  } catch (const std::exception& e) {
    // Finishing failed too (no memory): what is open is left to the next run.
    if (run.error.empty()) run.error = e.what();
  }
}

}  // namespace

void CompleteRun(Program& p, RunEnd end) {
  RunState& run = p.run;
  switch (end) {
    case RunEnd::kEndOfRange:
    case RunEnd::kEndOfInput:
    case RunEnd::kStop: run.finish_code.store(static_cast<int32_t>(end)); [[fallthrough]];
    case RunEnd::kError:
      if (run.avi_output_active.load()) EndAviOutput(p);
      break;
    default: break;
  }
  FinishRun(p, run.stop_requested.load() != 0 || end == RunEnd::kError);
}

RunEnd FindNextPicture(Program& p) {
  RunEnd end = RunEnd::kNone;
  video::PictureStart start;
  if (p.video.ReadPictureStart(&start) != video::Status::kOk)
    end = RunEnd::kEndOfInput;
  else if (start.type == PictureCodingType::kI)
    end = IndexIPicture(p);
  if (end == RunEnd::kNone && p.video.ReadPictureHeaderRest() != video::Status::kOk) end = RunEnd::kEndOfInput;
  // What the reader passed on the way is handed on.
  p.video_source.Pass();
  return end;
}

void FinishRun(Program& p, bool interrupted) {
  RunState& run = p.run;
  const int32_t mode = run.mode.load();
  ReleaseResizer(p);
  FinishAudioExtraction(p);
  if (mode == kModeFirstPicture || mode == kModeRange) {
    if (run.project_output_active.load()) WriteProjectTrailer(p, interrupted);
    CloseProjectFile(p);
    CloseAudioFiles(p);
    if (auto job = std::exchange(run.after_indexing, nullptr); job && mode == kModeRange && !interrupted)
      interrupted = !job(p) || run.stop_requested.load() != 0;
    run.avi_output_active.store(0);
    run.project_output_active.store(0);
    run.prescale_run_active.store(0);
    run.display_on.store(0);
  }
  p.events().RunFinished(mode, interrupted);
  if (run.exit_after_run.load()) run.exit_now.store(1);
}

bool RunAlive(const Program& p) { return p.run.alive.load(); }

void WaitForRun(Program& p) {
  RunState& run = p.run;
  if (run.thread.joinable()) run.thread.join();
}

bool StartRun(Program& p, int32_t mode, bool wait) {
  RunState& run = p.run;
  if (RunAlive(p) && !wait) return false;
  WaitForRun(p);
  run.mode.store(mode);
  run.alive.store(true);
  run.has_thread = true;
  run.thread = std::thread([&p] {
    RunTopFrame(p);
    std::lock_guard<std::mutex> lock(p.run.done_mutex);
    p.run.alive.store(false);
    p.run.done_cv.notify_all();
  });
  return true;
}

bool WaitForRunFor(Program& p, int ms) {
  RunState& run = p.run;
  std::unique_lock<std::mutex> lock(run.done_mutex);
  return run.done_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !run.alive.load(); });
}

bool OpenDecoderOnThisThread(Program& p, const SequenceInfo* sequence) {
  RunState& run = p.run;
  run.mode.store(kModeRange);
  run.error.clear();
  ClearPerRunState(p);
  if (run.decoder_ready.load()) return true;
  if (sequence) {
    if (p.video.Open(*sequence) != video::Status::kOk) return false;
    run.decoder_ready.store(1);
    return true;
  }
  try {
    return DetectStreamKind(p) == RunEnd::kNone;
  } catch (const InputEnded&) {
    return false;
  }
}

void RunOnThisThread(Program& p, int32_t mode) {
  p.run.mode.store(mode);
  RunTopFrame(p);
}

void RequestStop(Program& p) {
  RunState& run = p.run;
  run.stop_requested.store(1);
  if (!RunAlive(p)) run.has_thread = false;
  if (run.paused.load()) {
    std::lock_guard<std::mutex> lock(run.pause_mutex);
    run.paused.store(0);
    run.pause_cv.notify_all();
  }
}

void TogglePause(Program& p) {
  RunState& run = p.run;
  if (run.has_thread && !RunAlive(p)) {
    run.has_thread = false;
    return;
  }
  std::lock_guard<std::mutex> lock(run.pause_mutex);
  run.paused.store(run.paused.load() ? 0 : 1);
  run.pause_cv.notify_all();
}

void PausePoint(Program& p) {
  RunState& run = p.run;
  if (!run.paused.load(std::memory_order_relaxed)) return;
  std::unique_lock<std::mutex> lock(run.pause_mutex);
  run.pause_cv.wait(lock, [&] { return run.paused.load() == 0; });
}

void ReleaseResizer(Program& p) { ReleaseFrameResizer(p); }

void LockForRangeRun(Program& p) {
  p.events().RangeRunStarting();
  ReleaseResizer(p);
}

void SetRunRangeFromSelection(Program& p) {
  RunState& run = p.run;
  RunRange& r = run.range;
  const InputFileList& fl = p.files;
  r.start_file = run.selected_start.file;
  r.start_offset = run.selected_start.block * kBlockSize;
  r.end_file = run.selected_end.file;
  r.end_offset = RangeEndOffset(fl, run.selected_end);
  r.absolute_start = fl.BaseOf(r.start_file) + r.start_offset;
  r.absolute_end = fl.BaseOf(r.end_file) + run.selected_end.block * kBlockSize - kBlockSize;
  if (fl.total_size > 0) {
    run.trackbar_selection[0] = static_cast<int32_t>(r.absolute_start * kPositionScale / fl.total_size);
    run.trackbar_selection[1] = static_cast<int32_t>(r.absolute_end * kPositionScale / fl.total_size);
  }
}

int64_t RangeEndOffset(const InputFileList& fl, StreamLocation end) {
  const int32_t last = fl.count() - 1;
  if (end.file > last || (end.file == last && end.block >= fl.SizeOf(last) / kBlockSize))
    return std::numeric_limits<int64_t>::max();
  return end.block * kBlockSize - kBlockSize;
}

void SelectWholeInput(Program& p) {
  RunState& run = p.run;
  const InputFileList& fl = p.files;
  if (fl.count() == 0) return;
  int last = fl.count() - 1;
  run.selected_start = {0, 0};
  run.selected_end = {last, fl.SizeOf(last) / kBlockSize};
  run.range.start_file = 0;
  run.range.start_offset = 0;
  run.range.end_file = last;
  run.range.end_offset = RangeEndOffset(fl, run.selected_end);
  run.range.absolute_start = 0;
  run.range.absolute_end = fl.total_size - kBlockSize;
}

void ResetForNewFileList(Program& p) {
  RunState& run = p.run;
  if (run.decoder_ready.load()) {
    p.video.Close();
    ReleaseOutputBuffers(p);
  }
  p.input.Forget();
  run.decoder_ready.store(0);
  p.settings.Luminance[0] = 128;
  p.settings.Luminance[1] = 0;
  for (int32_t& v : p.settings.Picture_Size) v = 0;
  p.out.aspect_choice = 4;
  ResetPrescale(p);
  // A title's frame window belongs to the list it was chosen of.
  p.project.frames = {};
  run.range_ends_title.store(false);
  if (p.files.count() > 0) {
    p.stream_kind = kElementaryStream;
    p.input.Seek(0, 0);
    run.range = RunRange{};
    run.mode.store(kModeFirstPicture);
    run.current_position = {};
    run.selected_start = {};
    run.selected_end = {};
    run.trackbar_selection[0] = 0;
    run.trackbar_selection[1] = kPositionScale;
    run.display_on.store(1);
    MeasureFiles(p.files);
  }
  p.events().FileListReset(p.files.count() > 0);
}

}  // namespace kestrel
