// A run that an exception stops ends in its top frame like any other run:
// every output file is complete and closed, the error is kept for the
// caller, and the interface is restored.

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>

#include "app/run_events.h"
#include "app/statistics.h"
#include "app/ui_resources.h"
#include "common/test_program.h"
#include "fixture_paths.h"
#include "run/run_driver.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using testing::Capture;
using testing::ReadFileText;
using testing::TempDir;

std::string TailOf(const std::string& s, size_t n) { return s.size() < n ? s : s.substr(s.size() - n); }

TEST(RunEnd, AnExceptionClosesEveryOutput) {
  enum Job { kProject, kAvi };
  for (Job job : {kProject, kAvi}) {
    SCOPED_TRACE(job == kProject ? "project" : "avi");
    const fs::path dir = TempDir(job == kProject ? "end-project" : "end-avi");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = (dir / "out").string();
    HeadlessUi ui;
    Program p;
    // Once armed, the run runs out of memory at the n-th I-picture.
    testing::HookedEvents events(p, ui);
    int left = 0;
    events.on_i_picture = [&] {
      if (left > 0 && --left == 0) throw std::bad_alloc();
    };
    ASSERT_TRUE(AppendFile(p.files, FixturePath("vob_ac3.vob")));
    ResetForNewFileList(p);
    SelectWholeInput(p);
    p.settings.Track_Number = 0;
    p.settings.AC3 = 1;  // the AC-3 track copied raw
    p.audio.output_base = base;
    StartRun(p, kModeFirstPicture);
    WaitForRun(p);
    ASSERT_TRUE(p.run.decoder_ready.load());
    if (job == kProject) {
      ASSERT_TRUE(OpenProjectFile(p, base));
      p.run.project_output_active.store(1);
    } else {
      p.out.avi.base = base;
      p.run.avi_output_active.store(1);
    }
    p.run.display_on.store(0);
    LockForRangeRun(p);
    left = 3;
    StartRun(p, kModeRange);
    WaitForRun(p);
    ui.ProcessPendingEvents();

    EXPECT_NE(p.run.error.find("bad_alloc"), std::string::npos) << p.run.error;
    EXPECT_EQ(p.run.finish_code.load(), 0);
    EXPECT_EQ(p.run.project_output_active.load() + p.run.avi_output_active.load(), 0);
    EXPECT_NE(ui.Field(kFieldRemaining), "FINISH");
    EXPECT_TRUE(ui.MenuEnabled(IDM_OPEN));
    EXPECT_FALSE(ui.MenuEnabled(IDM_STOP));
    // The files are where they belong under their own names, nothing else.
    int ac3_files = 0, others = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.find(" AC3 T01 ") != std::string::npos && e.path().extension() == ".ac3") {
        ++ac3_files;
        EXPECT_GT(fs::file_size(e.path()), 0u);
      } else if (name != "out.kpf" && name != "out.01.avi") {
        ++others;
        ADD_FAILURE() << "unexpected file " << name;
      }
    }
    EXPECT_EQ(ac3_files, 1);
    EXPECT_EQ(others, 0);
    if (job == kProject) {
      const std::string kpf = ReadFileText(dir / "out.kpf");
      EXPECT_EQ(kpf.rfind("KESTRELProjectFile\r\n", 0), 0u);
      EXPECT_NE(kpf.find("\r\n7 0 "), std::string::npos);  // the GOPs before the failure
      EXPECT_EQ(TailOf(kpf, 17), " 9\r\n\r\nINTERRUPTED");
    } else {
      // A complete AVI with the frames written before the failure.
      const std::string frames = Capture(
          "ffprobe -v error -count_frames -select_streams v -show_entries "
          "stream=nb_read_frames -of csv=p=0 '" +
          base + ".01.avi'");
      EXPECT_GT(std::atoi(frames.c_str()), 0) << frames;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace kestrel
