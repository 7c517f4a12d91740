#include "app/main_window.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>

#include "app/cpu_menu.h"
#include "app/disc_dialog.h"
#include "app/disc_info.h"
#include "app/frame_server_registration.h"
#include "app/jobs.h"
#include "app/session_file.h"
#include "app/settings_file.h"
#include "app/snapshot.h"
#include "app/statistics.h"
#include "app/threaded_jobs.h"
#include "app/ui_resources.h"
#include "app/wav_job.h"
#include "output/frame_output.h"
#include "platform/cpu_features.h"
#include "platform/process_priority.h"
#include "project/project_file.h"
#include "run/audio_extract.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

// Store_Flag holds an OutputColourSpace.
bool Stores(int32_t store_flag, OutputColourSpace space) { return store_flag == static_cast<int32_t>(space); }

constexpr int kPictureWidth = 320, kPictureHeight = 240, kControlRow = 30;
constexpr int kPreviewSoundRate = 48000;  // the audio extraction's decoded rate
constexpr int kSettingDialogs[] = {kLuminanceDialog, kClipResizeDialog, kNormalizationDialog};
// Room left around a placed dialog for a frame the desktop adds later, and
// the statistics window's size before it first opens.
constexpr int kDialogMargin = 24;
constexpr int kStatisticsGuessWidth = 400, kStatisticsGuessHeight = 330;

// The filter array has a fixed size, so filter_count tells how many entries are real; the rest are
// empty and are not passed to the dialog.
struct DialogModeInfo {
  UiFileDialogKind kind;
  std::array<UiFileFilter, 3> filters;
  int filter_count;
  std::string_view extension;  // cut from a save dialog's result; default extension
};

const UiFileFilter kAllFiles{"All Files (*.*)", "*.*"};
const UiFileFilter kAviFilter{"AVI File (*.avi)", "*.avi; *.ac3; *.wav; *.mpa; *.dts"};
const UiFileFilter kProjectFilter{"KESTREL Project File (*.kpf)", "*.kpf"};
const UiFileFilter kWavFilter{"WAV File (*.wav)", "*.wav"};
const UiFileFilter kSessionFilter{"KESTREL Session File (*.ksf)", "*.ksf"};
const UiFileFilter kProgramFilter{"MPEG-2 Program Stream (*.vob; *.m2p; *.m2v; *.mpv)", "*.vob;*.m2p;*.m2v;*.mpv"};
const UiFileFilter kTransportFilter{"MPEG-2 Transport Stream (*.trp; *.ts)", "*.trp;*.ts"};
const UiFileFilter kDiscFilter{"DVD (VIDEO_TS.IFO; *.iso)", "VIDEO_TS.IFO;video_ts.ifo;*.iso;*.ISO"};

DialogModeInfo ModeInfo(FileDialogMode mode) {
  using K = UiFileDialogKind;
  switch (mode) {
    case FileDialogMode::kSaveAvi: return {K::kSave, {kAviFilter, kAllFiles, {}}, 2, ".avi"};
    case FileDialogMode::kSaveProject: return {K::kSave, {kProjectFilter, kAllFiles, {}}, 2, ".kpf"};
    case FileDialogMode::kSaveWav: return {K::kSave, {kWavFilter, kAllFiles, {}}, 2, ".wav"};
    case FileDialogMode::kSaveSession: return {K::kSave, {kSessionFilter, kAllFiles, {}}, 2, ".ksf"};
    case FileDialogMode::kOpenProject: return {K::kOpen, {kProjectFilter, kAllFiles, {}}, 2, ".kpf"};
    case FileDialogMode::kOpenInput: return {K::kOpen, {kProgramFilter, kTransportFilter, kAllFiles}, 3, ""};
    case FileDialogMode::kOpenWav: return {K::kOpen, {kWavFilter, kAllFiles, {}}, 2, ".wav"};
    case FileDialogMode::kOpenSession: return {K::kOpen, {kSessionFilter, kAllFiles, {}}, 2, ".ksf"};
    case FileDialogMode::kOpenDisc: return {K::kOpenFileOrFolder, {kDiscFilter, kAllFiles, {}}, 2, ""};
  }
  return {K::kOpen, {kAllFiles, {}, {}}, 1, ""};
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The cast to unsigned char is required because tolower is undefined for negative values, which
  // bytes of non-ASCII names can have.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The text after the last "." as the drop handler compares it (four characters).
std::string DotSuffix(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  // At most four characters are kept, so "clip.ksf2" also yields ".ksf" and is treated as a
  // session.
  return name.substr(dot, 4);
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return {};
  std::string dir = buf;
  // Callers get a folder that ends in a slash; the root folder already does, so it is not given a
  // second one.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The File List dialog of the Open command.
class FileListDialog : public UiDialogHandler {
 public:
  FileListDialog(Program& p, UiServices& ui) : p_(p), ui_(ui) {}

  void OnInit(int dialog) override {
    // With nothing open yet the dialog goes straight to choosing a file, which saves the user a
    // click on Add.
    if (p_.files.count() == 0) {
      Add(dialog);
      return;
    }
    for (const InputFile& f : p_.files.files) ui_.ListAdd(dialog, IDC_FILE_LIST, f.path);
    ui_.ListSelect(dialog, IDC_FILE_LIST, p_.files.count() - 1);
  }

  void OnCommand(int dialog, int control) override {
    switch (control) {
      case IDC_FILE_ADD: Add(dialog); break;
      case IDC_FILE_DEL: Delete(dialog); break;
      case kIdOk:
      case kIdCancel: ui_.EndDialog(dialog, control); break;
      default: break;
    }
  }

 private:
  void Add(int dialog) {
    std::string path;
    if (!ShellFileDialog(ui_, FileDialogMode::kOpenInput, path)) return;
    // One chosen file may bring numbered successors, so the rows are added from the old count up
    // to the new one. Row numbers must stay equal to file indexes, because Delete uses the
    // selected row directly as an index into the file list.
    const int before = p_.files.count();
    AddFileWithSuccessors(p_.files, path);
    for (int i = before; i < p_.files.count(); ++i) ui_.ListAdd(dialog, IDC_FILE_LIST, p_.files.files[i].path);
    if (p_.files.count() > 0) ui_.ListSelect(dialog, IDC_FILE_LIST, p_.files.count() - 1);
  }

  void Delete(int dialog) {
    const int n = p_.files.count();
    const int sel = ui_.ListSelection(dialog, IDC_FILE_LIST);
    if (n == 0 || sel < 0 || sel >= n) return;
    ui_.ListDelete(dialog, IDC_FILE_LIST, sel);
    RemoveFile(p_.files, sel);
    const int left = p_.files.count();
    // The selection stays at the same row, which now holds the following file, and moves up when
    // the last one went. With three files, deleting row 2 leaves two, so row 1 is selected.
    if (left > 0) ui_.ListSelect(dialog, IDC_FILE_LIST, sel < left ? sel : left - 1);
  }

  Program& p_;
  UiServices& ui_;
};

// Settings fields behind the plain radio groups of the menu.
struct RadioGroup {
  std::span<const MenuChoice> choices;
  int32_t Settings::*field;
};

// A plain choice needs just a row here to get its command and its check mark. The colour space and
// the YUV to RGB scale are kept out because changing them also has to redraw the picture, which
// SetStoreFlag and SetYuvRgbScale do.
const RadioGroup kRadioGroups[] = {
    {kIdctChoices, &Settings::iDCT_Algorithm},
    {kFieldOperationChoices, &Settings::Field_Operation},
    {kTrackChoices, &Settings::Track_Number},
    {kChannelFormatChoices, &Settings::Channel_Format},
    {kAc3Choices, &Settings::AC3},
    {kDrControlChoices, &Settings::DR_Control},
    {kMpaChoices, &Settings::MPA},
    {kSrcPrecisionChoices, &Settings::SRC_Precision},
    {kProcessPriorityChoices, &Settings::Process_Priority},
};

}  // namespace

std::string CutExtension(const std::string& chosen, std::string_view extension) {
  size_t dot = chosen.rfind('.');
  if (dot == std::string::npos || extension.empty()) return chosen;
  std::string_view tail(chosen);
  tail = tail.substr(dot);
  // Only the beginning of the suffix is compared, without regard to case: "film.AVI" and
  // "film.avix" both become "film" for ".avi", while "film.v2" stays whole. A save dialog's name
  // with some other suffix therefore keeps it as part of the base.
  if (tail.size() < extension.size() || !EqualNoCase(tail.substr(0, extension.size()), extension)) return chosen;
  return chosen.substr(0, dot);
}

bool ShellFileDialog(UiServices& ui, FileDialogMode mode, std::string& path) {
  DialogModeInfo info = ModeInfo(mode);
  // The dialog works on a copy, so a cancelled dialog leaves the caller's path as it was. On
  // success a save mode returns a base without its extension, to which the writers add their own,
  // while an open mode returns the name exactly as chosen.
  std::string chosen = path;
  if (!ui.FileDialog(info.kind, std::span<const UiFileFilter>(info.filters.data(), info.filter_count),
                     info.extension.empty() ? std::string_view() : info.extension.substr(1), chosen))
    return false;
  path = info.kind == UiFileDialogKind::kSave ? CutExtension(chosen, info.extension) : chosen;
  return true;
}

MainWindow::MainWindow(Program& p, UiServices& ui, std::string home_dir)
    : p_(p), ui_(ui), home_dir_(home_dir.empty() ? CurrentDirectory() : std::move(home_dir)), luminance_dialog_(p, ui),
      clip_dialog_(p, ui, [this] { MoveStatisticsAlong(); }), normalization_dialog_(p, ui) {}

MainWindow::~MainWindow() {
  if (RunAlive(p_)) RequestStop(p_);
  WaitForRun(p_);
  follow_runs_.events().Close();
}

bool MainWindow::Start(const std::vector<std::string>& args) {
  UiMainWindowDesc window_desc;
  window_desc.caption = kProgramName;
  window_desc.width = kPictureWidth;
  window_desc.height = kPictureHeight;
  window_desc.menu = kMainMenu;
  window_desc.accelerators = kMainAccelerators;
  window_desc.background_rgb = kKeyColour;
  if (!ui_.CreateMainWindow(window_desc, this)) return false;

  LoadSettings(ui_, p_.settings);

  ui_.CreateControl(kMainWindow, IDC_TRACKBAR, UiControlKind::kTrackbar, {}, 0, kPictureHeight, 200, kControlRow);
  ui_.SetRange(kMainWindow, IDC_TRACKBAR, 0, kTrackbarMax);
  static constexpr std::string_view kButtonText[4] = {"[", "<", ">", "]"};
  for (int b = 0; b < 4; ++b)
    ui_.CreateControl(kMainWindow, IDC_MARK_START + b, UiControlKind::kButton, kButtonText[b], 200 + 30 * b,
                      kPictureHeight, 30, kControlRow);
  ui_.EnableControl(kMainWindow, IDC_TRACKBAR, false);
  for (int b = 0; b < 4; ++b) ui_.EnableControl(kMainWindow, IDC_MARK_START + b, false);
  FitWindowToPicture(ui_, kPictureWidth, kPictureHeight);
  UiRect w = ui_.WindowRect(kMainWindow), c = ui_.ClientRect(kMainWindow);
  ui_.MoveWindow(kMainWindow, p_.settings.Window_Position[0], p_.settings.Window_Position[1],
                 kPictureWidth + w.Width() - c.Width(), kPictureHeight + kControlRow + w.Height() - c.Height());
  ui_.ShowMainWindow();

  RefreshMenuFromSettings();
  // Each group of choices is drawn as radio items.
  auto radio = [this](std::span<const MenuChoice> choices) {
    std::vector<int> commands;
    for (const MenuChoice& c : choices) commands.push_back(c.command);
    ui_.MakeRadioGroup(commands);
  };
  for (const RadioGroup& g : kRadioGroups) radio(g.choices);
  radio(kStoreFlagChoices);
  radio(kYuvRgbScaleChoices);
  std::vector<int> subtitles{IDM_SUBS_NONE};
  for (int n = 0; n < kSubPictureStreams; ++n) subtitles.push_back(IDM_SUBS_0 + n);
  ui_.MakeRadioGroup(subtitles);
  ui_.CheckMenuItem(IDM_SUBS_NONE, true);
  ui_.CheckMenuItem(IDM_VFAPI, RegisterFrameServer(ExecutableDir()));

  // "/preview" or "/saveavi" and a session (further words are ignored), or
  // files to open, as the desktop passes them.
  if (args.size() >= 2 && (args[0] == "/preview" || args[0] == "/saveavi")) {
    LoadSession(p_, &ui_, args[1], args[0] == "/preview", args[0] == "/saveavi", [this] { RefreshMenuFromSettings(); });
  } else if (!args.empty()) {
    OnDropFiles(args);
  }
  return true;
}

int MainWindow::Run() { return ui_.RunMessageLoop(); }

void MainWindow::RefreshMenuFromSettings() {
  Settings& s = p_.settings;
  // This goes first because it may correct the stored inverse DCT value. The loop below leaves
  // that group out, as its marks depend on the processor and have been set here.
  RefreshIdctMenu(ui_, s, DetectCpuFeatures());
  // Any stored value other than YUY2 is shown as RGB24, so exactly one of the two items is checked
  // even for an odd value from a file.
  const bool yuv = Stores(s.Store_Flag, OutputColourSpace::kYuy2);
  ui_.CheckMenuItem(IDM_STORE_YUY2, yuv);
  ui_.CheckMenuItem(IDM_STORE_RGB24, !yuv);
  ui_.EnableMenuItem(IDM_SAVE_BMP, !yuv);
  CheckMenuChoice(ui_, kYuvRgbScaleChoices, s.YUVRGB_Scale);
  for (const RadioGroup& g : kRadioGroups)
    if (g.field != &Settings::iDCT_Algorithm) CheckMenuChoice(ui_, g.choices, s.*g.field);
  ui_.CheckMenuItem(IDM_DS_DOWNMIX, s.DS_Downmix != 0);
  ui_.CheckMenuItem(IDM_NORMALIZATION, s.Norm_Enabled != 0);
  ApplyProcessPriority(s.Process_Priority);
}

// --- Window messages ---------------------------------------------------------

void MainWindow::OnCreate() {
  created_ = true;
  ui_.AcceptDrops(true);
  ui_.SetTimer(kMainTimerId, kMainTimerPeriodMs);
}

void MainWindow::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  ui_.KillTimer(kMainTimerId);
  SaveSettings(ui_, p_.settings, home_dir_);
  follow_runs_.AwaitRun();
  CloseAll(p_.files);
  ResetForNewFileList(p_);
  // The window is going: nothing more is shown in it.
  follow_runs_.events().Close();
  ui_.PostQuit(0);
}

// Posting the command sends the close button through the same path as the menu's Exit, including
// the wait for a live run.
void MainWindow::OnClose() { ui_.PostCommand(IDM_EXIT); }

void MainWindow::OnTimer(int timer_id) {
  follow_runs_.events().Drain();  // what the runs told comes first
  if (timer_id != kMainTimerId) return;
  if (report_outputs_ && !RunAlive(p_)) {
    report_outputs_ = false;
    if (const std::string e = TakeRunOutputErrors(p_); !e.empty()) ui_.ShowMessage("Error", e, UiIcon::kError);
  }
  if (!p_.run.workers_refused.empty() && !RunAlive(p_)) {
    // What one thread saves is never lost to the workers refusing the index.
    const std::string why = std::exchange(p_.run.workers_refused, {});
    if (p_.project.frames.Set()) {
      // One thread cannot cut a title's chapters out: it would save the title.
      ui_.ShowMessage("Error", why + "; nothing saved", UiIcon::kError);
    } else {
      ui_.ShowMessage("Warning", why + "; saving on one thread", UiIcon::kWarning);
      p_.run.avi_output_active.store(1);
      p_.run.display_on.store(0);
      report_outputs_ = true;
      StartRangeRun();
    }
  }
  if (p_.run.exit_now.load() && !RunAlive(p_)) {
    follow_runs_.AwaitRun();
    p_.run.has_thread = false;
    ui_.DestroyMainWindow();
  }
}

void MainWindow::OnPaint() {
  if (StreamOpen() && Stores(p_.settings.Store_Flag, OutputColourSpace::kRgb24) && !RunAlive(p_))
    ShowFrameRgb(p_, ui_, CurrentOutputFrame(p_));
}

void MainWindow::OnMove() {
  MoveStatisticsAlong();
  if (!StreamOpen()) return;
  if (Stores(p_.settings.Store_Flag, OutputColourSpace::kYuy2) && follow_runs_.overlay())
    follow_runs_.events().PlaceOverlayAgain();
  else if (Stores(p_.settings.Store_Flag, OutputColourSpace::kRgb24) && !RunAlive(p_))
    ShowFrameRgb(p_, ui_, CurrentOutputFrame(p_));
}

void MainWindow::OnSize(bool minimised) {
  if (!minimised) MoveStatisticsAlong();
  if (minimised && StreamOpen() && follow_runs_.overlay()) ui_.HideOverlay();
}

void MainWindow::OnKeyDown(int key) {
  follow_runs_.events().Drain();  // what the runs told comes first
  if (!TrackbarEnabled()) return;
  if (key == kKeyLeft) Step(kModeStepBack);
  if (key == kKeyRight) Step(kModeStepForward);
}

// While the thumb is dragged, moves that come while a seek is still running
// are dropped, so the picture follows as fast as it can be decoded; the
// action that ends a scroll waits for that seek and then shows the picture
// at the thumb's last place.
void MainWindow::OnTrackbarScroll(bool ended, int position) {
  follow_runs_.events().Drain();  // what the runs told comes first
  ui_.TakeFocus();
  if (!StreamOpen()) return;
  Seek(ended, position);
}

void MainWindow::Seek(bool ended, int position) {
  const int dragged_to = dragged_seek_position_;
  dragged_seek_position_ = -1;
  if (RunAlive(p_)) {
    if (!ended || !TrackbarEnabled()) return;
    follow_runs_.AwaitRun();
    if (position == dragged_to) return;  // that seek was for this very place
  } else if (ended && position == dragged_to) {
    return;
  }
  if (!ended) dragged_seek_position_ = position;
  p_.run.display_on.store(1);
  SetSeekRange(p_, position);
  StartRun(p_, kModeSeek);
}

void MainWindow::OnDropFiles(const std::vector<std::string>& names) {
  follow_runs_.events().Drain();  // what the runs told comes first
  if (names.empty()) return;
  ui_.SetForeground();
  const std::string& name = names.front();
  const std::string suffix = DotSuffix(name);
  if (EqualNoCase(suffix, ".kpf")) {
    LoadProject(name);
  } else if (EqualNoCase(suffix, ".ksf")) {
    LoadSessionFile(name);
  } else if (EqualNoCase(suffix, ".wav")) {
    DropWav(name);
  } else if (LooksLikeDisc(name)) {
    OpenDiscTitle(name);  // a disc folder (or the one above it), an image
  } else {
    follow_runs_.AwaitRun();
    CloseAll(p_.files);
    AddFileWithSuccessors(p_.files, name);
    ResetForNewFileList(p_);
    if (p_.files.count() > 0) {
      SelectWholeInput(p_);
      StartRun(p_, kModeFirstPicture);
    }
  }
}

// --- Commands ------------------------------------------------------------------

void MainWindow::OnCommand(int command) {
  follow_runs_.events().Drain();  // what the runs told comes first
  if (RadioCommand(command)) return;
  switch (command) {
    case IDM_OPEN: OpenFileList(); break;
    case IDM_OPEN_DISC: OpenDiscCommand(); break;
    case IDM_SAVE_AVI: SaveAvi(); break;
    case IDM_LOAD_PROJECT: {
      std::string path;
      if (ShellFileDialog(ui_, FileDialogMode::kOpenProject, path)) LoadProject(path);
      break;
    }
    case IDM_SAVE_PROJECT: SaveProject(); break;
    case IDM_PROCESS_WAV: ProcessWav(); break;
    case IDM_PRESCALE: PrescaleDecision(); break;
    case IDM_SAVE_BMP: SaveBmp(); break;
    case IDM_LUMINANCE: ToggleDialog(kLuminanceDialog, &luminance_dialog_); break;
    case IDM_CLIP_RESIZE: ToggleDialog(kClipResizeDialog, &clip_dialog_); break;
    case IDM_NORMALIZATION: ToggleDialog(kNormalizationDialog, &normalization_dialog_); break;
    case IDM_LOAD_SESSION: {
      std::string path;
      if (ShellFileDialog(ui_, FileDialogMode::kOpenSession, path)) LoadSessionFile(path);
      break;
    }
    case IDM_SAVE_SESSION: SaveSessionCommand(); break;
    case IDM_STOP: RequestStop(p_); break;
    case IDM_EXIT: Exit(); break;
    case IDM_STORE_RGB24: SetStoreFlag(1); break;
    case IDM_STORE_YUY2: SetStoreFlag(2); break;
    case IDM_PC_SCALE: SetYuvRgbScale(1); break;
    case IDM_TV_SCALE: SetYuvRgbScale(0); break;
    case IDM_DS_DOWNMIX:
      p_.settings.DS_Downmix = p_.settings.DS_Downmix ? 0 : 1;
      ui_.CheckMenuItem(IDM_DS_DOWNMIX, p_.settings.DS_Downmix != 0);
      break;
    case IDM_PAUSE:
      TogglePause(p_);
      follow_runs_.events().Paused(RunAlive(p_) && p_.run.paused.load() != 0);
      break;
    case IDM_PREVIEW: Preview(true); break;
    case IDM_PREVIEW_FAST: Preview(false); break;
    case IDM_STATISTICS: ToggleStatistics(); break;
    case IDM_DISPLAY: p_.run.display_on.store(p_.run.display_on.load() ? 0 : 1); break;
    case IDM_ABOUT: ui_.RunModal(kAboutDialog, nullptr); break;
    case IDM_HOMEPAGE: OpenHomepage(); break;
    case IDC_MARK_START: MarkRange(false); break;
    case IDC_MARK_END: MarkRange(true); break;
    case IDM_PREV_CHAPTER: GoToChapter(false); break;
    case IDM_NEXT_CHAPTER: GoToChapter(true); break;
    case IDM_SELECT_CHAPTER: SelectChapter(); break;
    case IDC_STEP_BACK:
      ui_.TakeFocus();
      Step(kModeStepBack);
      break;
    case IDC_STEP_FORWARD:
      ui_.TakeFocus();
      Step(kModeStepForward);
      break;
    default:
      if (command == IDM_SUBS_NONE || (command >= IDM_SUBS_0 && command < IDM_SUBS_0 + kSubPictureStreams))
        ShowSubPictures(command == IDM_SUBS_NONE ? -1 : command - IDM_SUBS_0);
      break;  // else information items and commands of other windows
  }
}

void MainWindow::ShowSubPictures(int stream) {
  if (RunAlive(p_)) return;  // the run's frames keep what they started with
  follow_runs_.events().ShowSubPictures(stream);
  RedrawCurrentFrame(p_);
}

bool MainWindow::RadioCommand(int command) {
  for (const RadioGroup& g : kRadioGroups) {
    for (const MenuChoice& c : g.choices) {
      if (c.command != command) continue;
      p_.settings.*g.field = c.value;
      CheckMenuChoice(ui_, g.choices, c.value);
      if (g.field == &Settings::Field_Operation) SetStatistic(ui_, kFieldInfo, "");
      if (g.field == &Settings::Process_Priority) ApplyProcessPriority(c.value);
      return true;
    }
  }
  return false;
}

void MainWindow::SetStoreFlag(int flag) {
  if (p_.settings.Store_Flag == flag) return;
  p_.settings.Store_Flag = flag;
  CheckMenuChoice(ui_, kStoreFlagChoices, flag);
  const bool rgb = Stores(flag, OutputColourSpace::kRgb24);
  ui_.EnableMenuItem(IDM_SAVE_BMP, rgb);
  if (rgb) {
    if (follow_runs_.overlay()) ui_.HideOverlay();
  } else if (follow_runs_.overlay()) {
    UiRect c = ui_.ClientRect(kMainWindow);
    ui_.FillRect({0, 0, c.right, c.bottom - kControlRow}, kKeyColour);
  }
  ReleaseResizer(p_);
  RedrawCurrentFrame(p_);
}

void MainWindow::SetYuvRgbScale(int scale) {
  p_.settings.YUVRGB_Scale = scale;
  CheckMenuChoice(ui_, kYuvRgbScaleChoices, scale);
  RedrawCurrentFrame(p_);
}

void MainWindow::MoveStatisticsAlong() { PlaceStatistics(ui_); }

void MainWindow::ToggleStatistics() {
  if (ui_.DialogExists(kStatisticsDialog)) {
    ui_.DestroyDialog(kStatisticsDialog);
    return;
  }
  ShowStatistics(ui_);
}

// Listed files alone are not enough: without a sequence header the decoder is not ready, and there
// is no picture to show or step from.
bool MainWindow::StreamOpen() const { return p_.files.count() > 0 && p_.run.decoder_ready.load(); }

// A forgotten thread handle (Stop or Pause on an ended run) does not lock out
// navigation: an open stream and no live run are what matter.
bool MainWindow::PreviousRunEnded() const { return StreamOpen() && !RunAlive(p_); }

// Seeks and steps leave navigation enabled, as they are short; first-picture and range runs
// disable it. A true result therefore does not mean that the program is idle.
bool MainWindow::TrackbarEnabled() const {
  if (!StreamOpen()) return false;
  const int32_t mode = p_.run.mode.load();
  return !(RunAlive(p_) && (mode == kModeFirstPicture || mode == kModeRange));
}

void MainWindow::ShowFirstPicture() {
  if (p_.files.count() == 0) return;
  SelectWholeInput(p_);
  StartRun(p_, kModeFirstPicture);
}

// OK takes the list as the dialog left it; Esc and the close box put back
// the list the dialog opened with and keep the range, the luminance and the
// clip settings.
void MainWindow::OpenFileList() {
  follow_runs_.AwaitRun();
  std::vector<std::string> before;
  for (const InputFile& f : p_.files.files) before.push_back(f.path);
  FileListDialog dialog(p_, ui_);
  if (ui_.RunModal(kFileListDialog, &dialog) != kIdOk) {
    std::vector<std::string> now;
    for (const InputFile& f : p_.files.files) now.push_back(f.path);
    if (now == before) return;
    CloseAll(p_.files);
    for (const std::string& path : before) AppendFile(p_.files, path);
    MeasureFiles(p_.files);
    p_.input.Forget();
    return;
  }
  ResetForNewFileList(p_);
  ShowFirstPicture();
}

void MainWindow::OpenDiscCommand() {
  std::string path;
  if (!ShellFileDialog(ui_, FileDialogMode::kOpenDisc, path)) return;
  // A folder's VIDEO_TS.IFO stands for the disc.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && EqualNoCase(path.substr(slash + 1), "VIDEO_TS.IFO")) path.resize(slash);
  OpenDiscTitle(path);
}

// The title opens as `--title` opens it on the command line: its cells in
// playback order, the chosen chapters as the frames Save AVI and Save
// Project keep.
void MainWindow::OpenDiscTitle(const std::string& path) {
  Disc disc;
  std::vector<std::string> vobs;
  std::string error;
  const DiscStatus status = OpenDisc(path, &disc, &vobs, &error);
  if (status == DiscStatus::kVobsOnly) {
    // As on the command line: the folder's title VOBs as one list of files.
    ui_.ShowMessage("Warning", VobListWarning(error, vobs.size()), UiIcon::kWarning);
    WaitForRun(p_);
    CloseAll(p_.files);
    for (const std::string& vob : vobs) AppendFile(p_.files, vob);
    ResetForNewFileList(p_);
    ShowFirstPicture();
    return;
  }
  if (status != DiscStatus::kOk || disc.titles.empty()) {
    ui_.ShowMessage("Error", error.empty() ? path + " holds no titles" : error, UiIcon::kError);
    return;
  }
  DiscChoice choice;
  if (!ChooseDiscTitle(ui_, disc, &choice)) return;
  OpenDiscChoice(path, disc, choice);
}

void MainWindow::OpenDiscChoice(const std::string& path, const Disc& disc, const DiscChoice& choice) {
  disc_path_ = path;
  disc_choice_ = choice;
  std::string error;
  follow_runs_.AwaitRun();
  JobOptions o;
  o.inputs = {path};
  o.title = choice.title;
  o.first_chapter = choice.first_chapter;
  o.last_chapter = choice.last_chapter;
  o.angle = choice.angle;
  int code = 0;
  const bool opened = OpenInputs(p_, o, &error, &code);
  RefreshMenuFromSettings();
  if (!opened) {
    CloseAll(p_.files);
    ResetForNewFileList(p_);
    ui_.ShowMessage("Error", error, UiIcon::kError);
    return;
  }
  SetRunRangeFromSelection(p_);
  // The first picture's end shows the whole input's selection: it comes first.
  follow_runs_.AwaitRun();
  // The title's chapters as marks; the chosen ones as the selection.
  const DiscTitle t = TitleAngle(*disc.Title(choice.title), choice.angle);
  follow_runs_.events().NameSubPictureStreams(t.subtitles);
  follow_runs_.events().NameAudioTracks(t.audio);
  const std::vector<int64_t> offsets = ChapterInputOffsets(disc, t);
  const int64_t total = p_.files.total_size;
  std::vector<int> marks;
  for (int64_t at : offsets) marks.push_back(static_cast<int>(total > 0 ? at * kTrackbarMax / total : 0));
  ui_.SetMarks(kMainWindow, IDC_TRACKBAR, marks);
  int32_t* selection = p_.run.trackbar_selection;
  if (choice.first_chapter > 0 && !marks.empty()) {
    selection[0] = marks[choice.first_chapter - 1];
    if (choice.last_chapter < static_cast<int>(marks.size())) selection[1] = marks[choice.last_chapter];
  }
  ui_.SetSelection(kMainWindow, IDC_TRACKBAR, selection[0], selection[1]);
  ui_.SetPosition(kMainWindow, IDC_TRACKBAR, selection[0]);
}

void MainWindow::LoadProject(const std::string& path) {
  follow_runs_.AwaitRun();
  std::string error;
  LoadProjectHeader(p_, path, &error);
  RefreshMenuFromSettings();
  if (p_.files.count() > 0) StartRun(p_, kModeFirstPicture);
}

void MainWindow::LoadSessionFile(const std::string& path) {
  follow_runs_.AwaitRun();
  LoadSession(p_, &ui_, path, false, false, [this] { RefreshMenuFromSettings(); });
  // The dialogs read the picture size that the first picture brings.
  if (ui_.DialogExists(kLuminanceDialog) || ui_.DialogExists(kClipResizeDialog)) {
    follow_runs_.AwaitRun();
    RefreshOpenSettingDialogs();
  }
}

bool MainWindow::StartRangeRun() {
  if (!StreamOpen()) return false;
  follow_runs_.AwaitRun();
  CloseSettingDialogs();
  LockForRangeRun(p_);
  StartRun(p_, kModeRange);
  return true;
}

void MainWindow::SaveProject() {
  if (!StreamOpen()) return;
  std::string base;
  if (!ShellFileDialog(ui_, FileDialogMode::kSaveProject, base) || !MayReplace(base + ".kpf")) return;
  follow_runs_.AwaitRun();
  if (!OutputsSpareInputs(base, true, false)) return;
  if (!OpenProjectFile(p_, base)) {
    ui_.ShowMessage("Error", p_.project.error, UiIcon::kError);
    return;
  }
  p_.run.project_output_active.store(1);
  p_.run.display_on.store(0);
  report_outputs_ = true;
  StartRangeRun();
}

void MainWindow::SaveAvi() {
  if (!StreamOpen()) return;
  std::string base;
  if (!ShellFileDialog(ui_, FileDialogMode::kSaveAvi, base) || !MayReplace(base + ".01.avi")) return;
  follow_runs_.AwaitRun();
  if (!OutputsSpareInputs(base, false, true)) return;
  // The compressor is chosen before any run: Esc there writes nothing, not
  // even the audio of an indexing pass.
  if (!ChooseCompressor(ui_, p_.out.avi.choice)) return;
  p_.out.avi.base = base;
  p_.out.avi.choose = nullptr;
  // On several processors the run indexes the range and the frame server's
  // workers decode the frames.
  // A loaded title's chapters are frames the frame server cuts out.
  const int threads = DefaultThreadCount();
  if (threads > 1 || p_.project.frames.Set())
    ArrangeThreadedAvi(p_, std::max(threads, 1));
  else
    p_.run.avi_output_active.store(1);
  p_.run.display_on.store(0);
  report_outputs_ = true;
  StartRangeRun();
}

void MainWindow::OpenHomepage() {
  const std::string readme = ExecutableDir() + "/" + std::string(kInstalledReadme);
  if (::access(readme.c_str(), R_OK) == 0) {
    ui_.ShellOpen("file://" + ResolvedPath(readme));
    return;
  }
  ui_.ShowMessage("Homepage", "The program's page is its README.md, installed in share/doc/kestrel beside it",
                  UiIcon::kInformation);
}

bool MainWindow::MayReplace(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return true;
  return ui_.AskYesNo("Replace", path + " already exists.\nDo you want to replace it?");
}

bool MainWindow::OutputsSpareInputs(const std::string& base, bool project, bool avi) {
  const std::string clash = RunOutputClash(p_, base, project, avi);
  if (!clash.empty()) ui_.ShowMessage("Error", clash, UiIcon::kError);
  return clash.empty();
}

void MainWindow::ToggleDialog(int dialog, UiDialogHandler* handler) {
  if (ui_.DialogExists(dialog)) {
    ui_.DestroyDialog(dialog);
    return;
  }
  ui_.CreateModeless(dialog, handler);
  // Placement needs the dialog's real size, which is known only once it has been created.
  PlaceSettingDialog(dialog);
}

// A setting dialog covers neither the picture, nor the place of the
// statistics window, nor another setting dialog: it goes at the first free
// corner of those windows (below the main window first) that keeps it on
// the work area. With no free corner (a picture as large as the screen) it
// goes where it covers the least of the main window.
void MainWindow::PlaceSettingDialog(int dialog) {
  const UiRect mine = ui_.WindowRect(dialog);
  const int w = mine.Width() + kDialogMargin, h = mine.Height() + kDialogMargin;
  std::vector<UiRect> taken{ui_.WindowRect(kMainWindow), StatisticsPlace()};
  for (int other : kSettingDialogs)
    if (other != dialog && ui_.DialogExists(other)) taken.push_back(ui_.WindowRect(other));
  const UiRect area = ui_.WorkArea();
  std::vector<UiPoint> corners;
  for (const UiRect& r : taken) {
    corners.push_back({r.left, r.bottom});
    corners.push_back({r.right, r.top});
  }
  // The work area's corners, for when nothing beside the windows is free.
  corners.push_back({area.right - w, area.bottom - h});
  corners.push_back({area.left, area.bottom - h});
  corners.push_back({area.right - w, area.top});
  auto overlap = [](const UiRect& a, const UiRect& b) {
    const int x = std::min(a.right, b.right) - std::max(a.left, b.left);
    const int y = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return x > 0 && y > 0 ? int64_t{x} * y : int64_t{0};
  };
  std::optional<UiPoint> best;
  int64_t best_cover = 0;
  for (const UiPoint& at : corners) {
    const UiRect place{at.x, at.y, at.x + w, at.y + h};
    if (place.left < area.left || place.top < area.top || place.right > area.right || place.bottom > area.bottom)
      continue;
    int64_t others = 0;
    for (const UiRect& r : taken) others += overlap(place, r);
    if (others == 0) {
      best = at;
      break;
    }
    // Covering the control row costs far more than covering the picture.
    const UiRect row{taken[0].left, taken[0].bottom - 2 * kControlRow, taken[0].right, taken[0].bottom};
    const int64_t cover = overlap(place, taken[0]) + 100 * overlap(place, row);
    if (!best || cover < best_cover) best = at, best_cover = cover;
  }
  const UiPoint at = best ? *best : UiPoint{taken[1].right, taken[1].top};
  ui_.MoveWindow(dialog, at.x, at.y, mine.Width(), mine.Height());
}

// Where the statistics window is or would be put.
UiRect MainWindow::StatisticsPlace() {
  const UiRect s = ui_.DialogExists(kStatisticsDialog) ? ui_.WindowRect(kStatisticsDialog) : UiRect{};
  const int sw = s.Width() > 0 ? s.Width() : kStatisticsGuessWidth;
  const int sh = s.Height() > 0 ? s.Height() : kStatisticsGuessHeight;
  return kestrel::StatisticsPlace(ui_, sw, sh);
}

// A setting dialog that is open shows the values loaded from a file.
void MainWindow::RefreshOpenSettingDialogs() {
  const std::pair<int, UiDialogHandler*> dialogs[] = {{kLuminanceDialog, &luminance_dialog_},
                                                      {kClipResizeDialog, &clip_dialog_}};
  for (const auto& [dialog, handler] : dialogs) {
    if (!ui_.DialogExists(dialog)) continue;
    const UiRect at = ui_.WindowRect(dialog);
    // Creating the dialog anew makes its handler fill in the controls again; the rectangle saved
    // before keeps it where the user had put it.
    ui_.DestroyDialog(dialog);
    ui_.CreateModeless(dialog, handler);
    ui_.MoveWindow(dialog, at.left, at.top, at.Width(), at.Height());
  }
}

void MainWindow::CloseSettingDialogs() {
  for (int dialog : kSettingDialogs)
    if (ui_.DialogExists(dialog)) ui_.DestroyDialog(dialog);
}

// F8: with no gain set and a stream idle, a decision run over the range;
// otherwise (a gain set, no stream, a run active) the gain is cleared.
void MainWindow::PrescaleDecision() {
  // RunAlive is tested separately because TrackbarEnabled also holds during a seek. A gain of 1.0
  // leaves the level unchanged and so counts as none set.
  if (p_.audio.prescale_gain != 1.0 || !TrackbarEnabled() || RunAlive(p_)) {
    ResetPrescale(p_);
    return;
  }
  BeginPrescaleRun(p_);
  StartRangeRun();
}

void MainWindow::SaveBmp() {
  if (!Stores(p_.settings.Store_Flag, OutputColourSpace::kRgb24) || !StreamOpen()) return;
  std::string path, why;
  if (SaveSnapshot(p_, home_dir_, &path, &why))
    ui_.ShowMessage("Save BMP", "The picture was saved as " + path, UiIcon::kInformation);
  else
    ui_.ShowMessage("Save BMP", "The picture was not saved: " + why, UiIcon::kError);
}

void MainWindow::ProcessWav() {
  if (p_.files.count() > 0) return;
  ProcessWavList list;
  RunWavListDialog(ui_, list);
  StartProcessWav(p_, ui_, follow_runs_.events().tasks(), list.entries());
}

void MainWindow::DropWav(const std::string& name) {
  if (p_.files.count() > 0) return;  // only while no video is open
  ProcessWavEntry entry;
  if (!AskWavEntry(ui_, name, &entry)) return;
  StartProcessWav(p_, ui_, follow_runs_.events().tasks(), {entry});
}

void MainWindow::SaveSessionCommand() {
  if (p_.files.count() == 0) return;
  std::string base;
  if (!ShellFileDialog(ui_, FileDialogMode::kSaveSession, base) || !MayReplace(base + ".ksf")) return;
  if (std::string why; !SaveSession(p_, base, &why)) ui_.ShowMessage("Error", why, UiIcon::kError);
}

void MainWindow::Preview(bool real_time) {
  if (!TrackbarEnabled()) return;
  follow_runs_.AwaitRun();
  p_.run.display_on.store(1);
  // The sound plays through the desktop's sound server when there is one.
  p_.audio.preview_sound = real_time && ui_.OpenSound(kPreviewSoundRate);
  follow_runs_.events().PreviewAtStreamRate(real_time, p_.audio.preview_sound);
  StartRangeRun();
}

void MainWindow::Exit() {
  RunState& run = p_.run;
  run.stop_requested.store(1);
  run.exit_after_run.store(1);
  if (!RunAlive(p_)) {
    follow_runs_.AwaitRun();
    run.has_thread = false;
    ui_.DestroyMainWindow();
    return;
  }
  // A paused run must go on to see the request; the timer closes the window.
  RequestStop(p_);
}

void MainWindow::Step(int mode) {
  if (!PreviousRunEnded()) return;  // dropped while a run is alive
  p_.run.display_on.store(1);
  StartRun(p_, mode);
}

void MainWindow::GoToChapter(bool next) {
  follow_runs_.events().Drain();  // what the runs told comes first
  if (!TrackbarEnabled()) return;
  const std::vector<int> marks = ui_.GetMarks(kMainWindow, IDC_TRACKBAR);
  const int thumb = ui_.GetPosition(kMainWindow, IDC_TRACKBAR);
  // A seek lands on the I-picture at or after a mark, so the thumb's chapter
  // is that of the last mark not after it.
  const auto here = std::upper_bound(marks.begin(), marks.end(), thumb);
  int to = -1;
  if (next && here != marks.end()) to = *here;
  if (!next && here - marks.begin() >= 2) to = *(here - 2);
  if (to < 0) return;  // no mark that way
  ui_.SetPosition(kMainWindow, IDC_TRACKBAR, to);
  Seek(true, to);
}

// The chapter the thumb is in becomes the range, as if chosen in Open Disc.
void MainWindow::SelectChapter() {
  follow_runs_.events().Drain();  // what the runs told comes first
  if (!TrackbarEnabled()) return;
  const std::vector<int> marks = ui_.GetMarks(kMainWindow, IDC_TRACKBAR);
  if (marks.empty()) return;  // not a disc title
  const int thumb = ui_.GetPosition(kMainWindow, IDC_TRACKBAR);
  const int chapter = static_cast<int>(std::upper_bound(marks.begin(), marks.end(), thumb) - marks.begin());
  if (chapter < 1) return;
  Disc disc;
  std::vector<std::string> vobs;
  std::string error;
  if (OpenDisc(disc_path_, &disc, &vobs, &error) != DiscStatus::kOk || !disc.Title(disc_choice_.title)) {
    ui_.ShowMessage("Error", error.empty() ? disc_path_ + " holds no titles" : error, UiIcon::kError);
    return;
  }
  DiscChoice choice = disc_choice_;
  choice.first_chapter = choice.last_chapter = chapter;
  OpenDiscChoice(disc_path_, disc, choice);
}

int64_t MainWindow::SelectionPosition(int file, int64_t block) const {
  const InputFileList& fl = p_.files;
  if (fl.total_size <= 0) return 0;
  // Multiplying before dividing keeps the precision: a block halfway through all files lands at
  // half of kTrackbarMax. Positions count across the files through BaseOf, and an empty list
  // returned 0 above, which avoids dividing by zero.
  return (fl.BaseOf(file) + block * kBlockSize) * kTrackbarMax / fl.total_size;
}

// "[" and "]": the current I-picture becomes one end of the range when it
// lies strictly inside the other end.
void MainWindow::MarkRange(bool end) {
  if (!TrackbarEnabled()) return;
  ui_.TakeFocus();
  RunState& run = p_.run;
  const StreamLocation here = run.current_position;
  if (end ? !(run.selected_start < here) : !(here < run.selected_end)) return;
  (end ? run.selected_end : run.selected_start) = here;
  // A range of the user's own: no longer a title's chapters.
  p_.project.frames = {};
  run.range_ends_title.store(false);
  const int32_t position = static_cast<int32_t>(SelectionPosition(here.file, here.block));
  run.trackbar_selection[end ? 1 : 0] = position;
  ui_.SetPosition(kMainWindow, IDC_TRACKBAR, position);
  ui_.SetSelection(kMainWindow, IDC_TRACKBAR, run.trackbar_selection[0], run.trackbar_selection[1]);
}

}  // namespace kestrel
