/*
 * Builds a list of WAV processing entries through modal dialogs and processes it on a worker
 * thread. AskWavEntry turns one input path into an entry, and the list dialog calls it for each
 * file added. StartProcessWav copies the settings it needs and occupies the program's single run
 * slot, then hands the entries to WavThreadBody, which works through them in order. The worker
 * touches the interface only through closures given to InterfaceTasks, while stop requests reach
 * it through the atomic flag in RunState.
 */
#include "app/wav_job.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "app/main_window.h"
#include "app/setting_dialogs.h"
#include "app/statistics.h"
#include "app/ui_resources.h"
#include "audio/normalize.h"
#include "platform/output_file.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

class DelayDialog : public UiDialogHandler {
 public:
  explicit DelayDialog(UiServices& ui) : ui_(ui) {}
  int32_t delay = 0;

  void OnInit(int dialog) override { ui_.SetText(dialog, IDC_DELAY_EDIT, "0"); }
  // Enter and Esc both take the field: there is no cancel.
  void OnCommand(int dialog, int control) override {
    if (control != kIdOk && control != kIdCancel) return;
    delay = DelayFromText(ui_.GetText(dialog, IDC_DELAY_EDIT));
    ui_.EndDialog(dialog, kIdOk);
  }

 private:
  UiServices& ui_;
};

class WavListDialog : public UiDialogHandler {
 public:
  WavListDialog(UiServices& ui, ProcessWavList& list) : ui_(ui), list_(list) {}

  // The file picker comes up as soon as the dialog opens; cancelling it leaves the list as it was.
  void OnInit(int dialog) override { Add(dialog); }

  void OnCommand(int dialog, int control) override {
    switch (control) {
      case IDC_FILE_ADD: Add(dialog); break;
      case IDC_FILE_DEL: Delete(dialog); break;
      // Both buttons merely close the dialog. Additions and deletions have already changed the
      // caller's list, so Cancel does not undo them.
      case kIdOk:
      case kIdCancel: ui_.EndDialog(dialog, control); break;
      default: break;
    }
  }

 private:
  void Add(int dialog) {
    std::string input;
    if (!ShellFileDialog(ui_, FileDialogMode::kOpenWav, input)) return;
    ProcessWavEntry entry;
    if (!AskWavEntry(ui_, input, &entry)) return;
    // A refused entry must not get a row: Delete uses the row number as the index into entries(),
    // so the two have to stay parallel.
    if (!list_.Add(entry)) return;
    ui_.ListAdd(dialog, IDC_FILE_LIST, ProcessWavList::ListText(entry));
    ui_.ListSelect(dialog, IDC_FILE_LIST, static_cast<int>(list_.entries().size()) - 1);
  }

  void Delete(int dialog) {
    const int sel = ui_.ListSelection(dialog, IDC_FILE_LIST);
    if (list_.entries().empty() || sel < 0 || sel >= static_cast<int>(list_.entries().size())) return;
    ui_.ListDelete(dialog, IDC_FILE_LIST, sel);
    // Remove names the row to select next; a negative value leaves nothing selected.
    const int next = list_.Remove(sel);
    if (next >= 0) ui_.ListSelect(dialog, IDC_FILE_LIST, next);
  }

  UiServices& ui_;
  ProcessWavList& list_;
};

constexpr int kWavJobCommands[] = {IDM_OPEN, IDM_OPEN_DISC, IDM_PROCESS_WAV, IDM_LOAD_PROJECT, IDM_LOAD_SESSION};

void SetWavJobMenus(UiServices& ui, bool running) {
  for (int id : kWavJobCommands) ui.EnableMenuItem(id, !running);
  ui.EnableMenuItem(IDM_STOP, running);
  ui.EnableTopMenu(kMenuAudio, !running);
  ui.DrawMenuBar();
  ui.AcceptDrops(!running);
}

// The worker's thread: what it shows goes to the interface thread.
void WavThreadBody(Program& p, UiServices& ui, InterfaceTasks& tasks, const std::vector<ProcessWavEntry>& entries,
                   const ProcessWavSettings& settings) {
  RunState& run = p.run;
  tasks.Run([&ui] { SetWavJobMenus(ui, true); });
  // The processing reads its own stop flag; the Stop command's flag is
  // carried over after every piece and before every file.
  std::atomic<bool> stop{false};
  auto progress = [&](const PassProgress& pp) {
    if (run.stop_requested.load()) stop.store(true);
    StatisticsUpdate u;
    u.Set(kFieldElapsed, FormatHms(pp.elapsed_ms / 1000).c_str());
    // A negative remaining time is shown as zero. Division drops part seconds, so 61500 ms is
    // formatted from 61.
    u.Set(kFieldRemaining, FormatHms(pp.remaining_ms < 0 ? 0 : pp.remaining_ms / 1000).c_str());
    // The update and thumb position travel inside the closure, so it needs none of this function's
    // locals when it runs. At 40 percent the thumb is at 200.
    tasks.Run([&ui, u = std::move(u), thumb = 5 * pp.percent] {
      ApplyStatistics(ui, u);
      ui.SetPosition(kMainWindow, IDC_TRACKBAR, thumb);
    });
  };
  auto info = [&](const std::string& text) { tasks.Run([&ui, text] { SetStatistic(ui, kFieldInfo, text.c_str()); }); };
  std::string failures;
  for (const ProcessWavEntry& e : entries) {
    if (run.stop_requested.load()) break;
    // Clears the text left by the previous file.
    info("");
    const ProcessWavResult r = ProcessWavFile(e, settings, progress, &stop);
    if (!r.info.empty()) info(r.info);
    if (r.status == ProcessWavStatus::kStopped) break;
    // A failure does not end the job: messages are gathered one per line and shown together at the
    // end, even after a stop.
    if (r.status != ProcessWavStatus::kDone)
      failures += (failures.empty() ? "" : "\n") + (r.error.empty() ? "processing " + e.input + " failed" : r.error);
  }
  // The stop flag is sampled here on the worker, so a stopped job skips the beep and FINISH but
  // still gets its menus back.
  tasks.Run([&ui, failures, finished = !run.stop_requested.load()] {
    SetWavJobMenus(ui, false);
    // A file that could not be written is never passed over in silence.
    if (!failures.empty()) ui.ShowMessage("Error", failures, UiIcon::kError);
    if (finished) {
      ui.Beep();
      SetStatistic(ui, kFieldRemaining, "FINISH");
    }
    ui.SetForeground();
  });
  if (run.exit_after_run.load()) run.exit_now.store(1);
}

}  // namespace

bool AskWavEntry(UiServices& ui, const std::string& input, ProcessWavEntry* entry) {
  if (!WavFormatOk(input)) {
    ui.RunModal(kUnsupportedWavDialog, nullptr);
    return false;
  }
  std::string base;
  if (!ShellFileDialog(ui, FileDialogMode::kSaveWav, base)) return false;
  DelayDialog delay(ui);
  ui.RunModal(kDelayDialog, &delay);
  // The output must not overwrite the input, at either output rate.
  OutputPlan outputs;
  // Output names depend on the delay, so this check has to follow the delay dialog.
  for (bool rate_44100 : {false, true}) outputs.files.push_back(ProcessWavOutputName(base, delay.delay, rate_44100));
  if (const std::string clash = FindOutputClash(outputs, {input}); !clash.empty()) {
    ui.ShowMessage("Error", clash, UiIcon::kError);
    return false;
  }
  *entry = {input, base, delay.delay};
  return true;
}

void RunWavListDialog(UiServices& ui, ProcessWavList& list) {
  WavListDialog dialog(ui, list);
  ui.RunModal(kFileListDialog, &dialog);
}

void StartProcessWav(Program& p, UiServices& ui, InterfaceTasks& tasks, std::vector<ProcessWavEntry> entries) {
  if (entries.empty()) return;
  ShowStatistics(ui);
  ProcessWavSettings settings;
  settings.src_precision = p.settings.SRC_Precision;
  settings.norm.enabled = p.settings.Norm_Enabled != 0;
  settings.norm.ratio = p.settings.Norm_Ratio;
  // The same worker slot as runs: a run and Process WAV never overlap.
  RunState& run = p.run;
  // Wait before clearing the stop flag; the other order could erase a stop request the previous
  // worker has yet to see.
  WaitForRun(p);
  run.stop_requested.store(0);
  // Set before the thread exists, so that a very short job cannot clear it first and have it set
  // again afterwards.
  run.alive.store(true);
  run.has_thread = true;
  // The entries and settings belong to the closure, but p, ui and tasks are references and must
  // outlive the thread.
  run.thread = std::thread([&p, &ui, &tasks, entries = std::move(entries), settings] {
    WavThreadBody(p, ui, tasks, entries, settings);
    // Clearing alive under the mutex keeps a waiter that tests it under the same lock from missing
    // the notification.
    std::lock_guard<std::mutex> lock(p.run.done_mutex);
    p.run.alive.store(false);
    p.run.done_cv.notify_all();
  });
}

}  // namespace kestrel
