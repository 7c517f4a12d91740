#pragma once

// The interface services on Qt 6 Widgets, called on the interface thread
// (the one that made the QApplication); other threads post tasks to it.

#include <memory>

#include "app/ui_services.h"

namespace kestrel {

class QtUi : public UiServices {
 public:
  // Makes the QApplication when there is none yet; argc and argv must
  // outlive the object.
  QtUi(int& argc, char** argv);
  ~QtUi() override;
  QtUi(const QtUi&) = delete;
  QtUi& operator=(const QtUi&) = delete;

  bool CreateMainWindow(const UiMainWindowDesc& window_desc, UiWindowHandler* handler) override;
  void ShowMainWindow() override;
  void DestroyMainWindow() override;
  void SetCaption(std::string_view text) override;
  void SetForeground() override;
  void TakeFocus() override;
  void AcceptDrops(bool accept) override;
  void PostCommand(int command) override;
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
  UiRect WorkArea() override;

  void CheckMenuItem(int command, bool checked) override;
  void EnableMenuItem(int command, bool enabled) override;
  void EnableTopMenu(int position, bool enabled) override;
  void DeleteMenuItem(int command) override;
  void SetMenuItemText(int command, std::string_view text) override;
  void MakeRadioGroup(std::span<const int> commands) override;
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

  // For tests and screenshots: pictures drawn so far, and one pixel of the
  // picture area as shown (0x00RRGGBB), read on the interface thread.
  int FramesDrawn() const;
  uint32_t ShownPixel(int x, int y) const;
  // Runs the posted widget updates and other pending events once.
  void ProcessEvents();
  // For tests on a real display (interface thread): the main window's native
  // window id, and its client area (picture and control row) on the screen
  // as the widgets have it.
  uint64_t MainWindowNativeId() const;
  UiRect ClientAreaOnScreen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace kestrel
