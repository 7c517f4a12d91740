#include "app/jobs.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

#include "platform/clock.h"
#include "run/program.h"
#include "run/run_driver.h"
#include "app/statistics.h"

namespace kestrel {

namespace {

std::atomic<Program*> g_program{nullptr};
std::atomic<bool> g_interrupted{false};

void OnSigint(int) {
  g_interrupted.store(true);
  // Only flags are touched here; the job loop forwards the request.
}

}  // namespace

void DrawProgressBar(int percent, uint32_t elapsed_ms, bool final) {
  char bar[41];
  int filled = percent * 40 / 100;
  for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '-';
  bar[40] = 0;
  char left[32] = "";
  if (percent > 0 && percent < 100) {
    uint64_t rem = static_cast<uint64_t>(elapsed_ms) * (100 - percent) / percent / 1000;
    std::snprintf(left, sizeof left, "  %lu:%02lu left", static_cast<unsigned long>(rem / 60),
                  static_cast<unsigned long>(rem % 60));
  }
  std::fprintf(stderr, "\r[%s] %3d%%%s   %s", bar, percent, left, final ? "\n" : "");
  std::fflush(stderr);
}

void InstallInterruptHandler(Program* p) {
  g_program.store(p);
  struct sigaction sa = {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

bool ParseLocation(const std::string& text, StreamLocation* loc) {
  int file = 0;
  unsigned long long block = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d:%llx%c", &file, &block, &tail) != 2 || file < 0) return false;
  loc->file = file;
  loc->block = static_cast<int64_t>(block & 0xFFFFFFFFull);
  return true;
}

bool OpenInputs(Program& p, const JobOptions& o, std::string* error) {
  if (o.inputs.empty()) {
    *error = "no input file";
    return false;
  }
  CloseAll(p.files);
  for (const std::string& in : o.inputs) {
    struct stat st;
    if (::stat(in.c_str(), &st) != 0) {
      *error = "cannot open " + in + ": no such file";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = in + " is not a regular file";
      return false;
    }
    if (p.files.count() >= InputFileList::kMaxFiles) {
      *error = "more than 256 input files";
      return false;
    }
    std::string path = AbsolutePath(in);
    bool ok = o.inputs.size() == 1 ? AddFileWithSuccessors(p.files, path) > 0 : AppendFile(p.files, path);
    if (!ok) {
      *error = "cannot open " + in;
      return false;
    }
  }
  ResetForNewFileList(p);
  SelectWholeInput(p);
  if (p.files.total_size < kBlockSize) {
    *error = "input is too short to hold MPEG-2 video";
    return false;
  }
  StartRun(p, kModeFirstPicture);
  WaitForRun(p);
  if (!p.run.decoder_ready.load()) {
    *error = "no MPEG-2 sequence header in the input";
    return false;
  }
  if (o.has_range) {
    const InputFileList& fl = p.files;
    if (o.range_start.file >= fl.count() || o.range_end.file >= fl.count()) {
      *error = "--range names a file index beyond the input list";
      return false;
    }
    if (!(o.range_start < o.range_end)) {
      *error = "--range start must lie before its end";
      return false;
    }
    p.run.selected_start = o.range_start;
    p.run.selected_end = o.range_end;
  }
  return true;
}

bool RunRangeJob(Program& p, const JobOptions& o) {
  LockForRangeRun(p);
  StartRun(p, kModeRange);
  uint32_t start = NowMs();
  bool asked = false;
  int last = -1;
  while (RunAlive(p)) {
    if (Interrupted() && !asked) {
      RequestStop(p);
      asked = true;
    }
    if (o.progress) {
      int pct = RunPercentDone(p);
      if (pct != last) DrawProgressBar(pct, NowMs() - start, false);
      last = pct;
    }
    WaitForRunFor(p, 50);
  }
  WaitForRun(p);
  if (o.progress) DrawProgressBar(p.run.stop_requested.load() ? last : 100, NowMs() - start, true);
  return !p.run.stop_requested.load();
}

}  // namespace kestrel
