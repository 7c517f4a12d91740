#pragma once

// The main window's procedure: start-up, the command table, navigation and
// range marks, drag and drop and the exit timer. It speaks only to the
// UiServices layer, so the same logic runs in the Qt window and under the
// tests' scripted user.

#include <string>
#include <string_view>
#include <vector>

#include "app/disc_dialog.h"
#include "app/run_events.h"
#include "app/setting_dialogs.h"
#include "app/ui_services.h"

namespace kestrel {

struct Program;

// The common file dialog modes of the shell.
enum class FileDialogMode {
  kSaveAvi = 1,
  kSaveProject = 2,
  kSaveWav = 3,
  kSaveSession = 4,
  kOpenProject = 5,
  kOpenInput = 6,
  kOpenWav = 7,
  kOpenSession = 8,
  kOpenDisc = 9,  // an image, a disc folder (or the one above it) or its VIDEO_TS.IFO
};

// Runs the file dialog of `mode`; `path` holds the initial name and gets the
// choice, with the mode's extension cut off after a save dialog.
bool ShellFileDialog(UiServices& ui, FileDialogMode mode, std::string& path);

// The extension cut of the save dialogs: when the text from the last "."
// begins with `extension` (four characters, any case), the name ends there.
std::string CutExtension(const std::string& chosen, std::string_view extension);

class MainWindow : public UiWindowHandler {
 public:
  // `home_dir` gets the settings file at exit; empty: the current directory.
  MainWindow(Program& p, UiServices& ui, std::string home_dir = {});
  ~MainWindow() override;

  // Start-up: window, settings, controls, check marks and priority, then the
  // optional "/preview" or "/saveavi" session, or files given to open (as
  // if dropped). False when the window cannot be made.
  bool Start(const std::vector<std::string>& args = {});
  // The message loop; returns the exit code.
  int Run();

  // Check marks and enabled states from the settings.
  void RefreshMenuFromSettings();
  const std::string& home_dir() const { return home_dir_; }
  FollowRuns& follow_runs() { return follow_runs_; }

  // UiWindowHandler.
  void OnCreate() override;
  void OnDestroy() override;
  void OnClose() override;
  void OnCommand(int command) override;
  void OnTimer(int timer_id) override;
  void OnDropFiles(const std::vector<std::string>& names) override;
  void OnTrackbarScroll(bool ended, int position) override;
  void OnKeyDown(int key) override;
  void OnPaint() override;
  void OnMove() override;
  void OnSize(bool minimised) override;

 private:
  bool StreamOpen() const;
  // The picture at a trackbar place; `ended`: the thumb is let go there.
  void Seek(bool ended, int position);
  // The run locks the trackbar; it is usable once a first-picture or range
  // run has ended on an open list, and during single-picture runs.
  bool TrackbarEnabled() const;
  // Zero-time-out wait: a run thread exists and has ended.
  bool PreviousRunEnded() const;
  // Range run from the menu: nothing without a previous thread, else wait for it.
  bool StartRangeRun();
  void ShowFirstPicture();
  void OpenFileList();
  // File > Open Disc: a title (and chapters) of a disc folder or image.
  void OpenDiscCommand();
  void OpenDiscTitle(const std::string& path);
  void OpenDiscChoice(const std::string& path, const Disc& disc, const DiscChoice& choice);
  void LoadProject(const std::string& path);
  void LoadSessionFile(const std::string& path);
  void SaveProject();
  void SaveAvi();
  // False, with the refusal shown, when the run's files would overwrite its inputs.
  bool OutputsSpareInputs(const std::string& base, bool project, bool avi);
  // False when the file the save would write exists and the user keeps it.
  bool MayReplace(const std::string& path);
  void OpenHomepage();
  void SaveSessionCommand();
  // At the stream's own rate with its sound, or as fast as it decodes.
  void Preview(bool real_time);
  void Exit();
  void Step(int mode);
  void MarkRange(bool end);
  // The thumb to the chapter mark before (or after) it, and that picture shown.
  void GoToChapter(bool next);
  void SelectChapter();
  void ToggleStatistics();
  void MoveStatisticsAlong();
  void SetStoreFlag(int flag);
  void SetYuvRgbScale(int scale);
  // The Subtitles menu: stream n drawn over the shown frames, -1 none.
  void ShowSubPictures(int stream);
  void PrescaleDecision();
  void SaveBmp();
  void ProcessWav();
  void DropWav(const std::string& name);
  // Opens a modeless setting dialog, or closes it when it is open.
  void ToggleDialog(int dialog, UiDialogHandler* handler);
  void CloseSettingDialogs();
  void PlaceSettingDialog(int dialog);
  UiRect StatisticsPlace();
  void RefreshOpenSettingDialogs();
  bool RadioCommand(int command);
  int64_t SelectionPosition(int file, int64_t block) const;

  Program& p_;
  UiServices& ui_;
  FollowRuns follow_runs_{p_, ui_};
  std::string home_dir_;
  LuminanceDialog luminance_dialog_;
  ClipResizeDialog clip_dialog_;
  NormalizationDialog normalization_dialog_;
  std::string disc_path_;  // the title the trackbar's marks are of
  DiscChoice disc_choice_;
  int dragged_seek_position_ = -1;  // a seek started while the thumb was held
  bool created_ = false;
  bool destroyed_ = false;
  bool report_outputs_ = false;  // a Save Project or Save AVI run's write errors are still to be told
};

}  // namespace kestrel
