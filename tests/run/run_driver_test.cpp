#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/run_events.h"
#include "app/statistics.h"
#include "common/test_program.h"
#include "fixture_paths.h"
#include "run/run_errors.h"

namespace kestrel {
namespace {

using testing::Shell;
using testing::TempDir;

// A 4-second interlaced stream with a GOP every 12 pictures.
const std::filesystem::path& Stream() {
  static const std::filesystem::path path = [] {
    auto p = TempDir("run") / "gops.m2v";
    std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=352x240:rate=30000/1001 -t 4 -c:v mpeg2video "
        "-g 12 -bf 2 -q:v 3 -f mpeg2video " +
        p.string();
    EXPECT_EQ(Shell(cmd), 0);
    return p;
  }();
  return path;
}

struct Frames {
  std::vector<int> numbers;
  std::vector<PictureRecord> records;
};

class RunDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    p.out.sink = [this](Program&, uint8_t* const*, const PictureRecord& r, int n, int) {
      frames.numbers.push_back(n);
      frames.records.push_back(r);
    };
    ASSERT_TRUE(AppendFile(p.files, Stream().string()));
    ResetForNewFileList(p);
    SelectWholeInput(p);
  }
  void Run(int32_t mode) {
    frames = {};
    if (mode == kModeRange) LockForRangeRun(p);
    StartRun(p, mode);
    WaitForRun(p);
    ui.ProcessPendingEvents();
  }
  HeadlessUi ui;
  Program p;
  FollowRuns follow_p{p, ui};
  Frames frames;
};

TEST_F(RunDriver, FirstPictureStepAndSeek) {
  Run(kModeFirstPicture);
  ASSERT_TRUE(p.run.decoder_ready.load());
  ASSERT_EQ(frames.numbers, std::vector<int>{0});
  EXPECT_EQ(frames.records[0].picture_coding_type, 1);
  const StreamLocation first = p.run.current_position;

  // Each step forward shows the next GOP's I-picture; a step back returns.
  std::vector<int64_t> blocks = {first.block};
  for (int i = 0; i < 3; ++i) {
    Run(kModeStepForward);
    ASSERT_EQ(frames.numbers.size(), 1u);
    EXPECT_EQ(frames.records[0].picture_coding_type, 1);
    EXPECT_GT(p.run.current_position.block, blocks.back());
    blocks.push_back(p.run.current_position.block);
  }
  Run(kModeStepBack);
  ASSERT_EQ(frames.numbers.size(), 1u);
  EXPECT_LT(p.run.current_position.block, blocks.back());

  // A seek to the very end finds no I-picture: the run ends at the input's end.
  SetSeekRange(p, 500);
  Run(kModeSeek);
  EXPECT_TRUE(frames.numbers.empty());
  EXPECT_EQ(p.run.finish_code.load(), 98);
  SetSeekRange(p, 0);
  Run(kModeSeek);
  EXPECT_EQ(frames.numbers.size(), 1u);
}

TEST_F(RunDriver, RangeRunHandsOutDisplayOrder) {
  Run(kModeFirstPicture);
  Run(kModeRange);
  // All 120 pictures: the end of the input hands on the last reference
  // picture as a sequence end would.
  ASSERT_EQ(frames.numbers.size(), 120u);
  for (size_t i = 0; i < frames.numbers.size(); ++i) ASSERT_EQ(frames.numbers[i], static_cast<int>(i));
  EXPECT_NE(frames.records.back().picture_coding_type, 3);
  EXPECT_EQ(p.run.finish_code.load(), 98);
  EXPECT_EQ(ui.Beeps(), 1);
  EXPECT_EQ(ui.Field(1025), "FINISH");
}

TEST(RunDriverEnd, ACutLastPictureIsCompletedAndHandedOn) {
  // The same stream cut inside its last picture: the input ends in the
  // picture's slices. It is decoded with the data that came and shown, then
  // the held-back reference: all 120 pictures, in display order.
  auto cut = TempDir("run") / "cut.m2v";
  std::filesystem::copy_file(Stream(), cut, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(cut, std::filesystem::file_size(Stream()) - 1500);
  HeadlessUi ui;
  Program p;
  FollowRuns follow_p{p, ui};
  std::vector<int> numbers;
  p.out.sink = [&](Program&, uint8_t* const*, const PictureRecord&, int n, int) { numbers.push_back(n); };
  ASSERT_TRUE(AppendFile(p.files, cut.string()));
  ResetForNewFileList(p);
  SelectWholeInput(p);
  RunOnThisThread(p, kModeFirstPicture);
  numbers.clear();
  RunOnThisThread(p, kModeRange);
  EXPECT_EQ(p.run.finish_code.load(), kFinishEndOfInput);
  ASSERT_EQ(numbers.size(), 120u);
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i));
}

// A stream cut inside its last picture's slices marks that picture as
// damage (counted as cut short); a clean stream marks nothing.
TEST(RunDriverEnd, ACutLastPictureIsMarkedAsDamage) {
  for (const char* name : {"es_truncated.m2v", "vob_truncated.vob", "es_progressive.m2v"}) {
    SCOPED_TRACE(name);
    const bool cut = std::string(name).find("truncated") != std::string::npos;
    HeadlessUi ui;
    Program p;
    FollowRuns follow_p{p, ui};
    ShowStatistics(ui);
    ASSERT_TRUE(AppendFile(p.files, FixturePath(name)));
    ResetForNewFileList(p);
    SelectWholeInput(p);
    RunOnThisThread(p, kModeFirstPicture);
    LockForRangeRun(p);
    RunOnThisThread(p, kModeRange);
    EXPECT_EQ(p.run.finish_code.load(), kFinishEndOfInput);
    EXPECT_EQ(p.video.error_count(VideoError::kPictureCut), cut ? 1 : 0);
    EXPECT_EQ(ui.Field(kFieldInfo) == kVideoErrorMark, cut) << ui.Field(kFieldInfo);
  }
}

TEST_F(RunDriver, RangeEndsAtTheEndBlock) {
  Run(kModeFirstPicture);
  Run(kModeStepForward);
  Run(kModeStepForward);
  const StreamLocation third = p.run.current_position;
  p.run.selected_end = {0, third.block + 1};
  Run(kModeRange);
  EXPECT_EQ(p.run.finish_code.load(), 97);
  // Two whole GOPs before the end, then the pictures that were due; the end
  // of a range hands on nothing, so the last reference stays unshown.
  EXPECT_GE(frames.numbers.size(), 20u);
  EXPECT_LE(frames.numbers.size(), 26u);
  for (size_t i = 0; i < frames.numbers.size(); ++i) ASSERT_EQ(frames.numbers[i], static_cast<int>(i));
  ASSERT_FALSE(frames.records.empty());
  EXPECT_EQ(frames.records.back().picture_coding_type, 3);
}

// What a run tells, in order, with no window at all: the program has no
// interface and the observer is the only one who hears of the run.
class Recorder : public RunObserver {
 public:
  std::vector<std::string> calls;
  std::vector<int> places;
  int frames_shown = 0;
  int width = 0, height = 0;          // of the first picture
  Program* stop_at_second = nullptr;  // that program's run is stopped at its second I-picture
  void FileListReset(bool has_files) override { calls.push_back(has_files ? "reset files" : "reset empty"); }
  void RangeRunStarting() override { calls.push_back("range starting"); }
  void StreamOpened(int w, int h) override { calls.push_back("opened " + Size(w, h)); }
  void IPictureFound(const StreamLocation&, int place) override {
    places.push_back(place);
    if (stop_at_second && places.size() == 2) RequestStop(*stop_at_second);
  }
  void FirstPicture(int w, int h) override {
    calls.push_back("first " + Size(w, h));
    width = w, height = h;
  }
  void FrameToShow(const uint8_t* frame, int w, int h, OutputColourSpace space) override {
    EXPECT_NE(frame, nullptr);
    EXPECT_EQ(Size(w, h), Size(width, height));
    EXPECT_EQ(space, OutputColourSpace::kRgb24);
    ++frames_shown;
  }
  void RunFinished(int32_t mode, bool interrupted) override {
    calls.push_back("finished " + std::to_string(mode) + (interrupted ? " interrupted" : ""));
  }

 private:
  static std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
};

TEST(RunDriverObserver, ARunWithoutAWindowTellsItsObserver) {
  Program p;
  Recorder r;
  p.observer = &r;
  p.settings.Store_Flag = 1;
  ASSERT_TRUE(AppendFile(p.files, Stream().string()));
  ResetForNewFileList(p);
  SelectWholeInput(p);
  RunOnThisThread(p, kModeFirstPicture);
  EXPECT_EQ(r.frames_shown, 1);
  p.run.display_on.store(1);
  LockForRangeRun(p);
  RunOnThisThread(p, kModeRange);
  EXPECT_EQ(p.run.finish_code.load(), kFinishEndOfInput);
  EXPECT_EQ(r.frames_shown, 121);  // the display is on: every picture of the range too
  // The 4:3 stream is sized for its aspect at the first picture.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"reset files", "opened 352x240", "first 352x216", "finished 0",
                                               "range starting", "first 352x216", "finished 3"}));
  // The places of the I-pictures climb along the scale, within it.
  ASSERT_GE(r.places.size(), 10u);
  for (size_t i = 1; i < r.places.size(); ++i) EXPECT_LE(r.places[i - 1], r.places[i]);
  EXPECT_GE(r.places.front(), 0);
  EXPECT_LE(r.places.back(), kPositionScale);

  // A stop is an interrupted end; an emptied list is told too.
  r.places.clear();
  r.stop_at_second = &p;
  RunOnThisThread(p, kModeRange);
  EXPECT_EQ(r.calls.back(), "finished 3 interrupted");
  CloseAll(p.files);
  ResetForNewFileList(p);
  EXPECT_EQ(r.calls.back(), "reset empty");
}

TEST(RunDriverPause, PauseHoldsTheRunAndStopEndsIt) {
  HeadlessUi ui;
  Program p;
  // Pauses the run at its second I-picture.
  testing::HookedEvents events(p, ui);
  std::atomic<int> seen{0};
  events.on_i_picture = [&] {
    if (++seen == 2) TogglePause(p);
  };
  std::atomic<int> count{0};  // written by the run thread, read here
  p.out.sink = [&](Program&, uint8_t* const*, const PictureRecord&, int, int) { ++count; };
  ASSERT_TRUE(AppendFile(p.files, Stream().string()));
  ResetForNewFileList(p);
  SelectWholeInput(p);
  StartRun(p, kModeFirstPicture);
  WaitForRun(p);
  seen = 0;
  StartRun(p, kModeRange);
  for (int i = 0; i < 200 && !p.run.paused.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(p.run.paused.load());
  EXPECT_FALSE(WaitForRunFor(p, 100));  // still held
  const int held = count.load();
  EXPECT_LT(held, 119);
  RequestStop(p);  // resumes the paused run so that it can stop
  EXPECT_TRUE(WaitForRunFor(p, 5000));
  WaitForRun(p);
  EXPECT_EQ(p.run.finish_code.load(), 99);
  ui.ProcessPendingEvents();
  EXPECT_EQ(ui.Beeps(), 0);
}

}  // namespace
}  // namespace kestrel
