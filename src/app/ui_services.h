#pragma once

// The thin layer between the program's logic and a user-interface toolkit:
// one main window with a menu, a trackbar and push buttons, modeless and
// modal dialogs, the common file dialogs, message boxes and drawing.
//
// Windows are named by an integer: 0 is the main window, a dialog is named
// by its resource id. Controls are named by (window, control id). Menu items
// are named by their command id, top-level menus by their position.
//
// Threading: every call is made on the interface thread, except PostTask
// and the sound stream (QueueSound, PlaySound, CloseSound). Other threads (a run,
// Process WAV) hand what they have to show to the interface thread with
// PostTask (app/interface_tasks.h). Events (commands, timer ticks, drops,
// slider moves, posted tasks) are delivered to the handlers on the interface
// thread only.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

inline constexpr int kMainWindow = 0;
// Dialog resources.
inline constexpr int kAboutDialog = 102;
inline constexpr int kStatisticsDialog = 135;
inline constexpr int kFileListDialog = 136;
inline constexpr int kDelayDialog = 137;
inline constexpr int kUnsupportedWavDialog = 138;
inline constexpr int kLuminanceDialog = 139;
inline constexpr int kNormalizationDialog = 142;
inline constexpr int kClipResizeDialog = 143;

// Standard dialog command ids: push button "OK"/Enter, and Esc or the close box.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

struct UiPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const UiPoint&, const UiPoint&) = default;
};

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const UiRect&, const UiRect&) = default;
};

// Colours are 0x00RRGGBB.
constexpr uint32_t UiRgb(int r, int g, int b) {
  return (static_cast<uint32_t>(r & 255) << 16) | (static_cast<uint32_t>(g & 255) << 8) |
         static_cast<uint32_t>(b & 255);
}

// Key codes for accelerators and key-down events. Printable keys use their
// character ('B', '[', ']', ' ').
inline constexpr int kKeySpace = ' ';
inline constexpr int kKeyEscape = 0x1B;
inline constexpr int kKeyPageUp = 0x21;
inline constexpr int kKeyPageDown = 0x22;
inline constexpr int kKeyLeft = 0x25;
inline constexpr int kKeyRight = 0x27;
inline constexpr int kKeyF1 = 0x70;  // kKeyF1 + n - 1 is Fn
inline constexpr int kKeyF3 = kKeyF1 + 2;
inline constexpr int kKeyF4 = kKeyF1 + 3;
inline constexpr int kKeyF5 = kKeyF1 + 4;
inline constexpr int kKeyF6 = kKeyF1 + 5;
inline constexpr int kKeyF7 = kKeyF1 + 6;
inline constexpr int kKeyF8 = kKeyF1 + 7;

struct UiAccelerator {
  int key = 0;
  bool ctrl = false;
  int command = 0;
};

// A menu resource written as a flat list, the way a resource script nests
// it: kPopup opens a submenu (a top-level menu when at depth 0), kEnd
// closes it.
enum class UiMenuKind { kPopup, kEnd, kItem, kSeparator };

struct UiMenuEntry {
  UiMenuKind kind = UiMenuKind::kItem;
  int id = 0;  // command id of an item
  std::string_view text;
  bool grayed = false;  // initial state
};

constexpr UiMenuEntry MenuPopup(std::string_view text) { return {UiMenuKind::kPopup, 0, text, false}; }
constexpr UiMenuEntry MenuEnd() { return {UiMenuKind::kEnd, 0, {}, false}; }
constexpr UiMenuEntry MenuSeparator() { return {UiMenuKind::kSeparator, 0, {}, false}; }
constexpr UiMenuEntry MenuItem(int id, std::string_view text, bool grayed = false) {
  return {UiMenuKind::kItem, id, text, grayed};
}

enum class UiControlKind {
  kStatic,  // text field
  kButton,  // push button
  kCheckBox,
  kEdit,
  kTrackbar,     // trackbar or slider: range, position, ticks, selection
  kProgressBar,  // range and position
  kListBox,
  kComboBox,
  kIcon,  // the program's icon
};

enum class UiIcon { kError, kWarning, kInformation };

// kOpenFileOrFolder opens an existing file or chooses a folder.
enum class UiFileDialogKind { kOpen, kSave, kOpenFileOrFolder };

struct UiFileFilter {
  std::string description;
  std::string pattern;
};

struct UiMainWindowDesc {
  std::string_view caption;
  int width = 320;
  int height = 240;
  std::span<const UiMenuEntry> menu;
  std::span<const UiAccelerator> accelerators;
  uint32_t background_rgb = 0;  // erased client areas show it
};

// The main window procedure. All callbacks run on the interface thread.
class UiWindowHandler {
 public:
  virtual ~UiWindowHandler() = default;
  virtual void OnCreate() {}
  virtual void OnDestroy() {}
  virtual void OnClose() {}
  virtual void OnCommand(int /*command*/) {}
  virtual void OnTimer(int /*timer_id*/) {}
  // Every dropped name, in order; the program uses only the first.
  virtual void OnDropFiles(const std::vector<std::string>& /*names*/) {}
  // Any scroll message of the trackbar, with the position the user gave the
  // thumb (a run may move the control's position meanwhile). `ended` is
  // false while the thumb is being dragged and true when a scroll action is
  // over (the thumb released, a click on the channel, a key).
  virtual void OnTrackbarScroll(bool /*ended*/, int /*position*/) {}
  // Keys that no accelerator took.
  virtual void OnKeyDown(int /*key*/) {}
  virtual void OnPaint() {}
  virtual void OnMove() {}
  virtual void OnSize(bool /*minimised*/) {}
};

// A dialog procedure. All callbacks run on the interface thread.
class UiDialogHandler {
 public:
  virtual ~UiDialogHandler() = default;
  virtual void OnInit(int /*dialog*/) {}
  // Push buttons, check boxes (after the box has toggled), kIdOk, kIdCancel.
  virtual void OnCommand(int /*dialog*/, int /*control*/) {}
  // A trackbar of the dialog moved to a new position.
  virtual void OnSlider(int /*dialog*/, int /*control*/, int /*position*/) {}
  // The selection of a list box or combo box changed.
  virtual void OnSelect(int /*dialog*/, int /*control*/, int /*index*/) {}
};

class UiServices {
 public:
  virtual ~UiServices() = default;

  // --- Main window -------------------------------------------------------
  // Creates the main window (fixed frame, outer size as given) with its
  // menu and accelerator table; calls handler->OnCreate before returning.
  virtual bool CreateMainWindow(const UiMainWindowDesc& window_desc, UiWindowHandler* handler) = 0;
  virtual void ShowMainWindow() = 0;
  // Calls handler->OnDestroy, then the window is gone.
  virtual void DestroyMainWindow() = 0;
  virtual void SetCaption(std::string_view text) = 0;
  virtual void SetForeground() = 0;
  virtual void TakeFocus() = 0;
  virtual void AcceptDrops(bool accept) = 0;
  // Queues a command for the main window (the close box posts Exit).
  virtual void PostCommand(int command) = 0;
  virtual void SetTimer(int timer_id, int period_ms) = 0;
  virtual void KillTimer(int timer_id) = 0;
  // Runs `task` on the interface thread from its message loop, after the
  // tasks posted before it (any thread; never waits). Tasks still queued
  // when the interface goes are dropped.
  virtual void PostTask(std::function<void()> task) = 0;
  // Runs the message loop (accelerators translated) until PostQuit.
  virtual int RunMessageLoop() = 0;
  virtual void PostQuit(int exit_code) = 0;

  // Geometry, in screen pixels (device-independent pixels on a high-density
  // screen); the client rectangle is in client coordinates (left and top 0).
  // Works for the main window and dialogs. The window rectangle includes the
  // frame the desktop puts around the window; MoveWindow of the main window
  // gives it the client size (width, height) minus the frame size that
  // WindowRect and ClientRect last reported to the calling thread, so a size
  // computed from them gives the client area meant even when the desktop
  // changes the frame in between. The main window may show less than the
  // client size asked for (the picture scaled to fit the work area, or as
  // the user resized the window): WindowRect and ClientRect tell what is
  // shown, and the program's drawing and controls keep the size it set.
  virtual void MoveWindow(int window, int x, int y, int width, int height) = 0;
  virtual UiRect WindowRect(int window) = 0;
  virtual UiRect ClientRect(int window) = 0;
  // Screen position of the main window's client origin.
  virtual UiPoint ClientOrigin() = 0;
  virtual int ScreenWidth() = 0;
  virtual int ScreenHeight() = 0;
  // The part of the screen windows may take (without the desktop's panels).
  virtual UiRect WorkArea() { return {0, 0, ScreenWidth(), ScreenHeight()}; }

  // --- Menus -------------------------------------------------------------
  virtual void CheckMenuItem(int command, bool checked) = 0;
  virtual void EnableMenuItem(int command, bool enabled) = 0;  // false grays
  virtual void EnableTopMenu(int position, bool enabled) = 0;
  virtual void DeleteMenuItem(int command) = 0;
  virtual void SetMenuItemText(int command, std::string_view text) = 0;
  // The items are one group of choices: drawn as radio items.
  virtual void MakeRadioGroup(std::span<const int> commands) { (void)commands; }
  virtual void DrawMenuBar() = 0;

  // --- Controls ----------------------------------------------------------
  virtual void CreateControl(int window, int control, UiControlKind kind, std::string_view text, int x, int y,
                             int width, int height) = 0;
  virtual void MoveControl(int window, int control, int x, int y, int width, int height) = 0;
  virtual void EnableControl(int window, int control, bool enabled) = 0;
  virtual void SetText(int window, int control, std::string_view text) = 0;
  virtual std::string GetText(int window, int control) = 0;
  // The text as a signed decimal integer; 0 and *ok false when it is not one.
  virtual int GetInt(int window, int control, bool* ok) = 0;
  // Trackbars, sliders and progress bars.
  virtual void SetRange(int window, int control, int min, int max) = 0;
  virtual void SetTickFrequency(int window, int control, int frequency) = 0;
  virtual void SetPosition(int window, int control, int position) = 0;
  virtual int GetPosition(int window, int control) = 0;
  virtual void SetSelection(int window, int control, int start, int end) = 0;
  virtual void ClearSelection(int window, int control) = 0;
  // Marks on a trackbar at these positions (a disc title's chapters); an
  // empty list takes them away.
  virtual void SetMarks(int window, int control, const std::vector<int>& positions) {
    (void)window, (void)control, (void)positions;
  }
  virtual std::vector<int> GetMarks(int window, int control) {
    (void)window, (void)control;
    return {};
  }
  // Check boxes.
  virtual void SetCheck(int window, int control, bool checked) = 0;
  virtual bool GetCheck(int window, int control) = 0;
  // List boxes and combo boxes.
  virtual void ListAdd(int window, int control, std::string_view text) = 0;
  virtual void ListDelete(int window, int control, int index) = 0;
  virtual void ListClear(int window, int control) = 0;
  virtual void ListSelect(int window, int control, int index) = 0;  // -1: none
  virtual int ListSelection(int window, int control) = 0;
  virtual int ListCount(int window, int control) = 0;

  // --- Dialogs -----------------------------------------------------------
  // Modeless: creates the dialog with all controls in their initial state,
  // calls handler->OnInit and shows it. A dialog that exists is recreated.
  virtual bool CreateModeless(int dialog, UiDialogHandler* handler) = 0;
  virtual void DestroyDialog(int dialog) = 0;
  virtual bool DialogExists(int dialog) = 0;
  // Modal: runs the dialog until EndDialog and returns its code.
  virtual int RunModal(int dialog, UiDialogHandler* handler) = 0;
  virtual void EndDialog(int dialog, int code) = 0;
  // Common file dialog; `path` holds the initial name and receives the
  // chosen path. Returns false when cancelled (path unchanged).
  virtual bool FileDialog(UiFileDialogKind kind, std::span<const UiFileFilter> filters,
                          std::string_view default_extension, std::string& path) = 0;

  // --- Messages ----------------------------------------------------------
  // A modal message with an OK button.
  virtual void ShowMessage(std::string_view title, std::string_view text, UiIcon icon) = 0;
  // A modal question answered Yes (true) or No (interface thread).
  virtual bool AskYesNo(std::string_view title, std::string_view text) {
    (void)title, (void)text;
    return true;
  }
  virtual void Beep() = 0;
  // The shell's "open" verb.
  virtual void ShellOpen(std::string_view url) = 0;

  // --- Sound -------------------------------------------------------------
  // A stream of 16-bit stereo samples at `sample_rate` through the desktop's
  // sound server (interface thread); false when there is none, and the
  // preview stays silent. Queued samples (any thread) wait until PlaySound
  // (any thread) starts or resumes the stream; CloseSound (any thread) ends it.
  virtual bool OpenSound(int sample_rate) {
    (void)sample_rate;
    return false;
  }
  virtual void QueueSound(const int16_t* pairs, size_t frames) { (void)pairs, (void)frames; }
  virtual void PlaySound(bool play) { (void)play; }
  virtual void CloseSound() {}

  // --- Drawing into the main window's client area -------------------------
  // A bottom-up 24-bit BGR picture at client position (0, 0); `stride` is
  // the distance in bytes between rows in memory.
  virtual void DrawBgr24(const uint8_t* rows, int width, int height, int stride) = 0;
  virtual void FillRect(const UiRect& rect, uint32_t rgb) = 0;
  // The YUY2 overlay: a surface of the given size shown over the client area
  // where it shows the key colour.
  virtual bool CreateOverlay(int width, int height) = 0;
  virtual void DestroyOverlay() = 0;
  // Copies a top-down YUY2 picture to the surface's top-left corner,
  // clipped to the surface. False when there is no overlay or it is busy.
  virtual bool DrawYuy2(const uint8_t* rows, int width, int height, int stride) = 0;
  virtual void PlaceOverlay(const UiRect& source, const UiRect& destination, uint32_t key_rgb) = 0;
  virtual void HideOverlay() = 0;
};

}  // namespace kestrel
