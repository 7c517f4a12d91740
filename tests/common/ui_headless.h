#pragma once

// The scripted test user: a user interface without a screen. Every operation
// updates a model of the windows, menus and controls that the tests read
// back, and the user's actions (menu choices, keys, clicks, answers to dialogs) are
// simulated by the calls in the "user" section. The model is the interface
// thread's alone (the thread that made the object): a call from another
// thread aborts the test program, except PostTask, PostCommand and the sound
// stream. Handlers are called with no lock held, so a handler may wait for a
// worker thread that is itself posting to this object.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ui_services.h"

namespace kestrel {

class HeadlessUi : public UiServices {
 public:
  struct MessageRecord {
    std::string title;
    std::string text;
    UiIcon icon = UiIcon::kError;
  };
  struct FileDialogRequest {
    UiFileDialogKind kind = UiFileDialogKind::kOpen;
    std::vector<UiFileFilter> filters;
    std::string default_extension;
    std::string initial_path;
  };
  struct Selection {
    bool shown = false;
    int start = 0;
    int end = 0;
    friend bool operator==(const Selection&, const Selection&) = default;
  };
  // One step of a scripted modal dialog (QueueModalScript).
  struct DialogAction {
    enum class Kind { kClick, kSetText, kSlider, kSelect } kind = Kind::kClick;
    int control = 0;
    int value = 0;     // slider position or list index
    std::string text;  // kSetText
  };

  HeadlessUi();
  ~HeadlessUi() override;

  // --- UiServices ----------------------------------------------------------
  bool CreateMainWindow(const UiMainWindowDesc& window_desc, UiWindowHandler* handler) override;
  void ShowMainWindow() override;
  void DestroyMainWindow() override;
  void SetCaption(std::string_view text) override;
  void SetForeground() override;
  void TakeFocus() override;
  void AcceptDrops(bool accept) override;
  void PostCommand(int command) override;
  // Queued with the main window's input, delivered by RunMessageLoop or
  // ProcessPendingEvents.
  void PostTask(std::function<void()> task) override;
  void SetTimer(int timer_id, int period_ms) override;
  void KillTimer(int timer_id) override;
  int RunMessageLoop() override;
  void PostQuit(int exit_code) override;

  void MoveWindow(int window, int x, int y, int width, int height) override;
  UiRect WindowRect(int window) override;
  UiRect ClientRect(int window) override;
  UiPoint ClientOrigin() override;
  int ScreenWidth() override;
  int ScreenHeight() override;

  void CheckMenuItem(int command, bool checked) override;
  void EnableMenuItem(int command, bool enabled) override;
  void EnableTopMenu(int position, bool enabled) override;
  void DeleteMenuItem(int command) override;
  void SetMenuItemText(int command, std::string_view text) override;
  void DrawMenuBar() override;

  void CreateControl(int window, int control, UiControlKind kind, std::string_view text, int x, int y, int width,
                     int height) override;
  void MoveControl(int window, int control, int x, int y, int width, int height) override;
  void EnableControl(int window, int control, bool enabled) override;
  void SetText(int window, int control, std::string_view text) override;
  std::string GetText(int window, int control) override;
  int GetInt(int window, int control, bool* ok) override;
  void SetRange(int window, int control, int min, int max) override;
  void SetTickFrequency(int window, int control, int frequency) override;
  void SetPosition(int window, int control, int position) override;
  int GetPosition(int window, int control) override;
  void SetSelection(int window, int control, int start, int end) override;
  void ClearSelection(int window, int control) override;
  void SetMarks(int window, int control, const std::vector<int>& positions) override;
  std::vector<int> GetMarks(int window, int control) override;
  void SetCheck(int window, int control, bool checked) override;
  bool GetCheck(int window, int control) override;
  void ListAdd(int window, int control, std::string_view text) override;
  void ListDelete(int window, int control, int index) override;
  void ListClear(int window, int control) override;
  void ListSelect(int window, int control, int index) override;
  int ListSelection(int window, int control) override;
  int ListCount(int window, int control) override;

  bool CreateModeless(int dialog, UiDialogHandler* handler) override;
  void DestroyDialog(int dialog) override;
  bool DialogExists(int dialog) override;
  int RunModal(int dialog, UiDialogHandler* handler) override;
  void EndDialog(int dialog, int code) override;
  bool FileDialog(UiFileDialogKind kind, std::span<const UiFileFilter> filters, std::string_view default_extension,
                  std::string& path) override;

  void ShowMessage(std::string_view title, std::string_view text, UiIcon icon) override;
  // Answered from the queue (QueueQuestionAnswer), Yes when it is empty.
  bool AskYesNo(std::string_view title, std::string_view text) override;
  void Beep() override;
  void ShellOpen(std::string_view url) override;
  bool OpenSound(int sample_rate) override;
  void QueueSound(const int16_t* pairs, size_t frames) override;
  void PlaySound(bool play) override;
  void CloseSound() override;

  void DrawBgr24(const uint8_t* rows, int width, int height, int stride) override;
  void FillRect(const UiRect& rect, uint32_t rgb) override;
  bool CreateOverlay(int width, int height) override;
  void DestroyOverlay() override;
  bool DrawYuy2(const uint8_t* rows, int width, int height, int stride) override;
  void PlaceOverlay(const UiRect& source, const UiRect& destination, uint32_t key_rgb) override;
  void HideOverlay() override;

  // --- Environment -----------------------------------------------------------
  void SetScreenSize(int width, int height);
  // Extra width and height of the main window's frame around its client area.
  void SetFrameExtras(int width, int height);
  void SetOverlaySupported(bool supported);

  // --- State, as the user would see it --------------------------------------
  bool MainWindowExists() const;
  bool MainWindowShown() const;
  std::string Caption() const;
  // A field of the statistics window; empty while the window does not exist.
  std::string Field(int control) const;
  // Text of any control; empty when its window or the control does not exist.
  std::string Text(int window, int control) const;
  // Every text the control was given since its window was made, in order.
  std::vector<std::string> TextHistory(int window, int control) const;
  bool ControlExists(int window, int control) const;
  bool ControlEnabled(int window, int control) const;
  int Position(int window, int control) const;
  std::pair<int, int> Range(int window, int control) const;
  Selection SelectionOf(int window, int control) const;
  std::vector<int> MarksOf(int window, int control) const;
  bool Checked(int window, int control) const;
  std::vector<std::string> ListItems(int window, int control) const;

  // Menu items: a deleted or unknown item is neither checked nor enabled.
  bool MenuExists(int command) const;
  bool MenuChecked(int command) const;
  bool MenuEnabled(int command) const;
  std::string MenuText(int command) const;
  bool TopMenuEnabled(int position) const;
  int TopMenuCount() const;
  int MenuBarRedraws() const;

  bool DropsAccepted() const;
  int ForegroundCount() const;
  int Beeps() const;
  std::vector<MessageRecord> Messages() const;
  std::vector<std::string> ShellOpens() const;
  void QueueQuestionAnswer(bool yes);
  std::vector<std::string> Questions() const;
  // A sound server for OpenSound to find; what was queued to it (frames,
  // and how many of them are not silence), whether it plays, and opens.
  void SetSoundServer(bool present);
  struct SoundRecord {
    int opens = 0, closes = 0, rate = 0;
    bool playing = false;
    int64_t frames = 0, loud_frames = 0;
    int64_t frames_before_play = 0;  // queued before the first PlaySound(true)
  };
  SoundRecord Sound() const;
  int TimerPeriod(int timer_id) const;  // 0 when not set
  bool DialogShown(int dialog) const;
  std::vector<FileDialogRequest> FileDialogRequests() const;

  // Client area as last drawn (0x00RRGGBB), drawn-frame counters, overlay.
  uint32_t ClientPixel(int x, int y) const;
  int FramesDrawn() const;
  int OverlayFramesDrawn() const;
  bool OverlayExists() const;
  bool OverlayShown() const;
  std::vector<uint8_t> OverlaySurface() const;  // rows of width * 2 bytes
  UiRect OverlaySource() const;
  UiRect OverlayDestination() const;

  // --- The user ---------------------------------------------------------------
  // Main-window input is queued and delivered by RunMessageLoop or
  // ProcessPendingEvents on the thread that calls them.
  // Chooses a menu item; false (nothing queued) when it is missing or grayed.
  bool ChooseMenu(int command);
  // A key: an accelerator of an enabled (or menu-less) command posts it,
  // other keys reach OnKeyDown.
  void PressKey(int key, bool ctrl = false);
  // A push button of the main window; false when it is disabled.
  bool ClickButton(int control);
  // Moves the thumb and sends the scroll; false when the trackbar is disabled.
  // `dragging`: the thumb is still held (a release follows with ReleaseThumb).
  bool ScrollTrackbar(int position, bool dragging = false);
  // Lets go of the thumb where the user last put it: the scroll action that
  // ends a drag.
  bool ReleaseThumb();
  // Ignored (false) while drops are refused.
  bool DropFiles(std::vector<std::string> names);
  void PostClose();
  // The user drags the main window by (dx, dy).
  void DragMainWindow(int dx, int dy);
  void PostPaint();
  void PostTimerTick(int timer_id);
  // Delivers every event queued so far; returns how many ran.
  int ProcessPendingEvents();

  // Modeless dialog input, delivered at once on the calling thread; false
  // when the dialog or control does not exist or the control is disabled.
  bool ClickDialog(int dialog, int control);  // toggles a check box first
  bool MoveDialogSlider(int dialog, int control, int position);
  bool SelectDialogItem(int dialog, int control, int index);
  bool TypeDialogText(int dialog, int control, std::string_view text);

  // The next RunModal of `dialog` plays these actions after OnInit; when the
  // dialog is still open afterwards it gets kIdCancel (Esc), and if that does
  // not end it either it ends with kIdCancel.
  void QueueModalScript(int dialog, std::vector<DialogAction> actions);
  // Answers for the next file dialogs, in order; nullopt cancels. With no
  // answer queued a file dialog is cancelled.
  void QueueFileDialogAnswer(std::optional<std::string> path);

 private:
  struct ControlState {
    UiControlKind kind = UiControlKind::kStatic;
    std::string text;
    std::vector<std::string> history;  // every text set, in order
    bool enabled = true;
    UiRect rect;
    int range_min = 0;
    int range_max = 100;
    int position = 0;
    int tick_frequency = 1;
    Selection selection;
    std::vector<int> marks;
    bool checked = false;
    std::vector<std::string> items;
    int list_selection = -1;
  };
  struct WindowState {
    UiRect rect;
    bool shown = false;
    bool modal = false;
    bool ended = false;
    int end_code = 0;
    UiDialogHandler* handler = nullptr;
    std::map<int, ControlState> controls;
  };
  struct MenuItemState {
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool deleted = false;
    int top_position = -1;
  };
  struct TimerState {
    int period_ms = 0;
    std::chrono::steady_clock::time_point due;
  };

  // Aborts unless called on the interface thread.
  void Owner() const;
  ControlState* FindControl(int window, int control);
  const ControlState* FindControl(int window, int control) const;
  ControlState* Control(int window, int control);  // created on first use
  template <class T, class F>
  T ReadControl(int window, int control, T fallback, F read) const;
  MenuItemState* FindMenu(int command);
  const MenuItemState* FindMenu(int command) const;
  void ResizeClient();
  void PostToWindow(std::function<void(UiWindowHandler&)> call);
  UiDialogHandler* DialogInput(int dialog, int control, ControlState** state);

  const std::thread::id owner_ = std::this_thread::get_id();
  // The queue of events and posted tasks, and the quit request: any thread.
  std::mutex queue_mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> events_;
  bool quit_ = false;
  int exit_code_ = 0;
  // The sound stream: any thread.
  mutable std::mutex sound_mutex_;
  bool sound_server_ = false;
  bool sound_open_ = false, sound_started_ = false;
  SoundRecord sound_;
  // Interface thread.
  std::vector<bool> question_answers_;
  std::vector<std::string> questions_;
  UiWindowHandler* window_handler_ = nullptr;
  bool main_exists_ = false;
  std::string caption_;
  std::map<int, WindowState> windows_;  // the main window at kMainWindow
  bool menu_defined_ = false;
  std::map<int, MenuItemState> menu_;
  std::vector<bool> top_menus_;
  int menu_redraws_ = 0;
  std::vector<UiAccelerator> accelerators_;
  bool drops_accepted_ = false;
  int foreground_count_ = 0;
  int beeps_ = 0;
  std::vector<MessageRecord> messages_;
  std::vector<std::string> shell_opens_;
  std::map<int, TimerState> timers_;
  std::map<int, std::deque<std::vector<DialogAction>>> modal_scripts_;
  std::deque<std::optional<std::string>> file_answers_;
  std::vector<FileDialogRequest> file_requests_;

  int screen_width_ = 1920;
  int screen_height_ = 1080;
  int frame_width_ = 6;
  int frame_height_ = 44;
  uint32_t background_ = 0;
  int thumb_ = 0;  // where the user last put the trackbar's thumb
  int client_width_ = 0;
  int client_height_ = 0;
  std::vector<uint32_t> client_;  // client_width_ * client_height_
  int frames_drawn_ = 0;

  bool overlay_supported_ = true;
  bool overlay_exists_ = false;
  bool overlay_shown_ = false;
  int overlay_width_ = 0;
  int overlay_height_ = 0;
  std::vector<uint8_t> overlay_;
  UiRect overlay_source_;
  UiRect overlay_destination_;
  int overlay_frames_ = 0;
};

}  // namespace kestrel
