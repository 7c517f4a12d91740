/*
 * Plays a windowing system in memory, so that a program's interface can be driven and inspected
 * without a screen. Windows, controls, menus, timers and pixels are plain maps and vectors that
 * the program writes and a test reads back, and Owner guards them against use from a second
 * thread. Input to the main window is queued and reaches its handler when RunMessageLoop or
 * ProcessPendingEvents takes it out, while input to a dialog calls the dialog's handler at once.
 * Modal dialogs, file dialogs and questions never wait for a user: they take answers that must be
 * queued before the program asks. The event queue and the sound record each have their own mutex,
 * so other threads may post events and play sound.
 */
#include "common/ui_headless.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace kestrel {

namespace {

// Frame of a dialog around its client area (caption and borders, no menu).
constexpr int kDialogFrameWidth = 6;
// Window size minus these two gives the client size: the default dialog of 200 by 340 has a client
// area of 194 by 315.
constexpr int kDialogFrameHeight = 25;
constexpr UiRect kDefaultDialogRect = {0, 0, 200, 340};

// Signed decimal as an edit field reads it: blanks around an optional sign
// and digits; anything else, or a value beyond 32 bits, is not a number.
bool ParseDialogInt(std::string_view text, int* value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // std::from_chars takes a minus sign but no plus, so a leading plus is dropped first: "+12" is
  // read as 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int parsed = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be used up: "12x" stops at the x and fails, and 2147483648 fails as out of
  // range. On failure *value stays untouched.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

// std::clamp is undefined when the lower bound exceeds the upper one, so a reversed range leaves
// the value as it is.
int ClampToRange(int value, int min, int max) {
  if (min > max) return value;
  return std::clamp(value, min, max);
}

}  // namespace

HeadlessUi::HeadlessUi() = default;
HeadlessUi::~HeadlessUi() = default;

// A window's state is the interface thread's alone: another thread that
// touches it is a fault of the program, stopped here at once.
void HeadlessUi::Owner() const {
  if (std::this_thread::get_id() == owner_) return;
  std::fprintf(stderr, "HeadlessUi: the window touched off the interface thread\n");
  std::abort();
}

// --- lookups -----------------------------------------------------

HeadlessUi::ControlState* HeadlessUi::FindControl(int window, int control) {
  // Only looks, never creates: null means that either the window or the control is absent. Control
  // below is the variant that adds the control, for writes.
  auto w = windows_.find(window);
  if (w == windows_.end()) return nullptr;
  auto c = w->second.controls.find(control);
  return c == w->second.controls.end() ? nullptr : &c->second;
}

const HeadlessUi::ControlState* HeadlessUi::FindControl(int window, int control) const {
  auto w = windows_.find(window);
  if (w == windows_.end()) return nullptr;
  auto c = w->second.controls.find(control);
  return c == w->second.controls.end() ? nullptr : &c->second;
}

// A dialog's controls come from its resource; here they spring into being
// on first use. Writes to a window that does not exist are lost, as they
// would be on the screen.
HeadlessUi::ControlState* HeadlessUi::Control(int window, int control) {
  auto w = windows_.find(window);
  if (w == windows_.end()) return nullptr;
  // The operator[] adds a default control when the id is new. References into the map stay valid
  // when further controls are added, but not once the window is erased or reset.
  return &w->second.controls[control];
}

template <class T, class F>
T HeadlessUi::ReadControl(int window, int control, T fallback, F read) const {
  // The readers built on this get their thread check here. A missing window or control yields the
  // fallback and is not created, so looking at the state never changes it.
  Owner();
  const ControlState* c = FindControl(window, control);
  return c ? static_cast<T>(read(*c)) : fallback;
}

HeadlessUi::MenuItemState* HeadlessUi::FindMenu(int command) {
  auto it = menu_.find(command);
  if (it == menu_.end()) {
    // Without a menu resource (tests of the worker code) items are tracked
    // as they are used; with one, unknown ids are ignored.
    if (menu_defined_) return nullptr;
    // The new item starts from the defaults of MenuItemState, so a later query by the same id
    // finds what was set on it.
    it = menu_.emplace(command, MenuItemState{}).first;
  }
  // A deleted item stays in the map as a marker. Were it erased, the branch above would bring it
  // back to life on the next use when no menu is defined.
  return it->second.deleted ? nullptr : &it->second;
}

const HeadlessUi::MenuItemState* HeadlessUi::FindMenu(int command) const {
  auto it = menu_.find(command);
  if (it == menu_.end() || it->second.deleted) return nullptr;
  return &it->second;
}

// Derives the client area from the window's rectangle and the frame extras, never below zero. A
// change of size discards the picture and fills the new area with the background; an unchanged
// size keeps the pixels. It indexes windows_ directly, so the main window must exist, or an empty
// entry for it would appear.
void HeadlessUi::ResizeClient() {
  const UiRect& r = windows_[kMainWindow].rect;
  int w = std::max(0, r.Width() - frame_width_);
  int h = std::max(0, r.Height() - frame_height_);
  if (w == client_width_ && h == client_height_) return;
  client_width_ = w;
  client_height_ = h;
  client_.assign(static_cast<size_t>(w) * h, background_);
}

// Queues a call for the main window's handler; usable from any thread, as it touches only the
// queue under its mutex. If the window is gone when the event runs, the call is dropped silently,
// though ProcessPendingEvents still counts the event.
void HeadlessUi::PostToWindow(std::function<void(UiWindowHandler&)> call) {
  {
    std::lock_guard lock(queue_mutex_);
    // The handler is looked up when the event runs: the window may be gone.
    events_.push_back([this, call = std::move(call)] {
      UiWindowHandler* h = main_exists_ ? window_handler_ : nullptr;
      if (h) call(*h);
    });
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  wake_.notify_all();
}

// --- main window -------------------------------------------------------------

bool HeadlessUi::CreateMainWindow(const UiMainWindowDesc& window_desc, UiWindowHandler* handler) {
  {
    Owner();
    // One main window at a time: a second call fails and leaves the first window and its handler
    // in place.
    if (main_exists_) return false;
    main_exists_ = true;
    window_handler_ = handler;
    caption_ = std::string(window_desc.caption);
    background_ = window_desc.background_rgb;
    WindowState& main = windows_[kMainWindow];
    main = WindowState{};
    main.rect = {0, 0, window_desc.width, window_desc.height};
    // No real size is negative, so ResizeClient is sure to see a change and to repaint the buffer,
    // even when a former window had the same size.
    client_width_ = client_height_ = -1;
    ResizeClient();
    accelerators_.assign(window_desc.accelerators.begin(), window_desc.accelerators.end());
    menu_.clear();
    top_menus_.clear();
    menu_defined_ = !window_desc.menu.empty();
    // Follows the nesting of the flat menu list. Only popups at depth 0 enter top_menus_; a nested
    // popup just raises the depth, so its items still belong to the top menu around it.
    int depth = 0;
    for (const UiMenuEntry& e : window_desc.menu) {
      switch (e.kind) {
        case UiMenuKind::kPopup:
          if (depth == 0) top_menus_.push_back(!e.grayed);
          ++depth;
          break;
        case UiMenuKind::kEnd: depth = std::max(0, depth - 1); break;
        case UiMenuKind::kItem: {
          MenuItemState& item = menu_[e.id];
          item.text = std::string(e.text);
          item.enabled = !e.grayed;
          // The index of the latest top menu: items in the first popup get 0, those in the second
          // get 1. An item outside any popup gets -1, and ChooseMenu then has no top menu to
          // check.
          item.top_position = depth > 0 ? static_cast<int>(top_menus_.size()) - 1 : -1;
          break;
        }
        case UiMenuKind::kSeparator: break;
      }
    }
  }
  // Called last, when window, menu and client area are in place, because the handler may use them
  // from within OnCreate.
  if (handler) handler->OnCreate();
  return true;
}

void HeadlessUi::ShowMainWindow() {
  Owner();
  if (auto w = windows_.find(kMainWindow); w != windows_.end()) w->second.shown = true;
}

void HeadlessUi::DestroyMainWindow() {
  UiWindowHandler* handler;
  {
    Owner();
    if (!main_exists_) return;
    handler = window_handler_;
  }
  // The window still exists while its destroy message is handled.
  if (handler) handler->OnDestroy();
  // The handler is forgotten only after OnDestroy has returned. From here on, calls to the handler
  // that are still to run find main_exists_ false and do nothing.
  Owner();
  main_exists_ = false;
  window_handler_ = nullptr;
  // Owned dialogs, timers and messages for the window go with it.
  windows_.clear();
  timers_.clear();
  {
    std::lock_guard lock(queue_mutex_);
    // This empties the whole queue, tasks from PostTask included. The quit flag is kept apart from
    // the queue, so a PostQuit made inside OnDestroy still ends the message loop.
    events_.clear();
  }
  // The client pixels and the recorded messages, questions and counters are not cleared, so a test
  // can still read them after the window is gone.
  overlay_shown_ = false;
}

void HeadlessUi::SetCaption(std::string_view text) {
  Owner();
  if (main_exists_) caption_ = std::string(text);
}

void HeadlessUi::SetForeground() {
  Owner();
  ++foreground_count_;
}

void HeadlessUi::TakeFocus() {}

void HeadlessUi::AcceptDrops(bool accept) {
  Owner();
  drops_accepted_ = accept;
}

void HeadlessUi::PostCommand(int command) {
  PostToWindow([command](UiWindowHandler& h) { h.OnCommand(command); });
}

// Unlike PostCommand, the task runs whether or not a main window exists at that time. It may be
// posted from any thread and runs on the one that handles the queue.
void HeadlessUi::PostTask(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    events_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void HeadlessUi::SetTimer(int timer_id, int period_ms) {
  {
    Owner();
    if (!main_exists_) return;
    // Setting an id that is already running replaces its period and starts the wait anew.
    TimerState& t = timers_[timer_id];
    // A period of zero or less becomes 1 ms, so the next due time always lies in the future; it
    // also lets TimerPeriod use 0 for a timer that is not set.
    t.period_ms = std::max(1, period_ms);
    t.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.period_ms);
  }
  wake_.notify_all();
}

void HeadlessUi::KillTimer(int timer_id) {
  Owner();
  timers_.erase(timer_id);
}

// Each round takes the first that applies: a queued event, then the quit flag, then a due timer,
// else it sleeps. Timers thus wait as long as events keep coming, and a quit request beats a timer
// that is already due.
int HeadlessUi::RunMessageLoop() {
  Owner();
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    if (!events_.empty()) {
      auto event = std::move(events_.front());
      events_.pop_front();
      // The event must run unlocked: it may post further events or quit, which lock the same
      // non-recursive mutex. It was moved out of the queue first, so the queue may change freely
      // meanwhile.
      lock.unlock();
      event();
      lock.lock();
      continue;
    }
    // Like a quit message, the quit flag is seen only once the queue is empty.
    if (quit_) {
      // Reset so that the loop can be run again later; otherwise the next run would return as soon
      // as its queue was empty.
      quit_ = false;
      return exit_code_;
    }
    // Timers are set on this thread alone; posted events wake the wait.
    if (timers_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
    auto now = std::chrono::steady_clock::now();
    if (next->second.due > now) {
      // An event posted meanwhile ends the wait early. Either way the round starts over, so a
      // spurious wakeup does no harm.
      wake_.wait_until(lock, next->second.due);
      continue;
    }
    // Ticks do not pile up: a late timer fires once.
    int id = next->first;
    // Counted from now, not from the missed time: with a period of 40 ms, a timer due at 100 and
    // noticed at 190 fires once and is next due at 230. It is set before the handler runs, because
    // OnTimer may kill the timer and make the iterator invalid.
    next->second.due = now + std::chrono::milliseconds(next->second.period_ms);
    UiWindowHandler* h = main_exists_ ? window_handler_ : nullptr;
    lock.unlock();
    if (h) h->OnTimer(id);
    lock.lock();
  }
}

// Only leaves a flag and the code, from any thread. Events already queued, and those they post in
// turn, still run before the loop returns.
void HeadlessUi::PostQuit(int exit_code) {
  {
    std::lock_guard lock(queue_mutex_);
    quit_ = true;
    exit_code_ = exit_code;
  }
  wake_.notify_all();
}

void HeadlessUi::MoveWindow(int window, int x, int y, int width, int height) {
  Owner();
  auto w = windows_.find(window);
  if (w == windows_.end()) return;
  // Rectangles hold the right and bottom edges as position plus size, so x 10 with width 200 gives
  // right 210.
  w->second.rect = {x, y, x + width, y + height};
  if (window == kMainWindow) ResizeClient();
}

UiRect HeadlessUi::WindowRect(int window) {
  Owner();
  auto w = windows_.find(window);
  return w == windows_.end() ? UiRect{} : w->second.rect;
}

UiRect HeadlessUi::ClientRect(int window) {
  Owner();
  auto w = windows_.find(window);
  if (w == windows_.end()) return {};
  int fw = window == kMainWindow ? frame_width_ : kDialogFrameWidth;
  int fh = window == kMainWindow ? frame_height_ : kDialogFrameHeight;
  // The client area starts at 0, 0 in its own coordinates; a window smaller than its frame has an
  // empty one. ClientOrigin tells where it lies on the screen.
  return {0, 0, std::max(0, w->second.rect.Width() - fw), std::max(0, w->second.rect.Height() - fh)};
}

UiPoint HeadlessUi::ClientOrigin() {
  Owner();
  auto w = windows_.find(kMainWindow);
  if (w == windows_.end()) return {};
  // Borders are even on all sides; caption and menu sit above the client area.
  return {w->second.rect.left + frame_width_ / 2, w->second.rect.top + frame_height_ - frame_width_ / 2};
}

int HeadlessUi::ScreenWidth() {
  Owner();
  return screen_width_;
}

int HeadlessUi::ScreenHeight() {
  Owner();
  return screen_height_;
}

// --- menus ---------------------------------------------------------------------

void HeadlessUi::CheckMenuItem(int command, bool checked) {
  Owner();
  if (MenuItemState* m = FindMenu(command)) m->checked = checked;
}

void HeadlessUi::EnableMenuItem(int command, bool enabled) {
  Owner();
  if (MenuItemState* m = FindMenu(command)) m->enabled = enabled;
}

void HeadlessUi::EnableTopMenu(int position, bool enabled) {
  Owner();
  if (position < 0) return;
  // Without a menu resource the list grows on demand, and the positions skipped over count as
  // enabled. With one, a position past the end is ignored.
  if (!menu_defined_ && static_cast<size_t>(position) >= top_menus_.size()) top_menus_.resize(position + 1, true);
  if (static_cast<size_t>(position) < top_menus_.size()) top_menus_[position] = enabled;
}

void HeadlessUi::DeleteMenuItem(int command) {
  Owner();
  // Marked and not erased, so that FindMenu does not create the item anew and PressKey can see
  // that its accelerator is dead.
  if (MenuItemState* m = FindMenu(command)) m->deleted = true;
}

void HeadlessUi::SetMenuItemText(int command, std::string_view text) {
  Owner();
  if (MenuItemState* m = FindMenu(command)) m->text = text;
}

void HeadlessUi::DrawMenuBar() {
  Owner();
  ++menu_redraws_;
}

// --- controls --------------------------------------------------------------------

void HeadlessUi::CreateControl(int window, int control, UiControlKind kind, std::string_view text, int x, int y,
                               int width, int height) {
  // Creating a control again under the same id starts it from scratch: text history, list items,
  // marks and position are lost. In a window that does not exist nothing is created.
  Owner();
  ControlState* c = Control(window, control);
  if (!c) return;
  *c = ControlState{};
  c->kind = kind;
  c->text = std::string(text);
  c->rect = {x, y, x + width, y + height};
}

void HeadlessUi::MoveControl(int window, int control, int x, int y, int width, int height) {
  Owner();
  if (ControlState* c = Control(window, control)) c->rect = {x, y, x + width, y + height};
}

void HeadlessUi::EnableControl(int window, int control, bool enabled) {
  Owner();
  if (ControlState* c = Control(window, control)) c->enabled = enabled;
}

void HeadlessUi::SetText(int window, int control, std::string_view text) {
  Owner();
  if (ControlState* c = Control(window, control)) {
    c->text = std::string(text);
    // Every write is kept, equal texts too, so a test can check values that were shown only
    // briefly. Text that comes from CreateControl or TypeDialogText does not enter the history.
    c->history.push_back(c->text);
  }
}

std::string HeadlessUi::GetText(int window, int control) { return Text(window, control); }

std::vector<std::string> HeadlessUi::TextHistory(int window, int control) const {
  return ReadControl(window, control, std::vector<std::string>{}, [](const ControlState& c) { return c.history; });
}

int HeadlessUi::GetInt(int window, int control, bool* ok) {
  int value = 0;
  // A missing control reads as empty text and so counts as no number: the result is 0 and *ok is
  // false. Callers that need to tell a real 0 from a bad entry must pass ok, which may be null.
  bool parsed = ParseDialogInt(Text(window, control), &value);
  if (ok) *ok = parsed;
  return parsed ? value : 0;
}

void HeadlessUi::SetRange(int window, int control, int min, int max) {
  Owner();
  ControlState* c = Control(window, control);
  if (!c) return;
  c->range_min = min;
  c->range_max = max;
  // Keeps the position inside the new range: 80 becomes 50 when the range shrinks to 0 to 50. So
  // set the range before the position, or the old range clips it.
  c->position = ClampToRange(c->position, min, max);
}

void HeadlessUi::SetTickFrequency(int window, int control, int frequency) {
  Owner();
  if (ControlState* c = Control(window, control)) c->tick_frequency = frequency;
}

void HeadlessUi::SetPosition(int window, int control, int position) {
  Owner();
  if (ControlState* c = Control(window, control)) c->position = ClampToRange(position, c->range_min, c->range_max);
}

int HeadlessUi::GetPosition(int window, int control) { return Position(window, control); }

void HeadlessUi::SetMarks(int window, int control, const std::vector<int>& positions) {
  Owner();
  if (ControlState* c = Control(window, control)) c->marks = positions;
}

std::vector<int> HeadlessUi::GetMarks(int window, int control) { return MarksOf(window, control); }

void HeadlessUi::SetSelection(int window, int control, int start, int end) {
  Owner();
  if (ControlState* c = Control(window, control)) c->selection = {true, start, end};
}

void HeadlessUi::ClearSelection(int window, int control) {
  Owner();
  if (ControlState* c = Control(window, control)) c->selection = {};
}

void HeadlessUi::SetCheck(int window, int control, bool checked) {
  Owner();
  if (ControlState* c = Control(window, control)) {
    // Dialog controls are made on first use without a known kind. Marking this one as a check box
    // is what lets ClickDialog toggle it.
    c->kind = UiControlKind::kCheckBox;
    c->checked = checked;
  }
}

bool HeadlessUi::GetCheck(int window, int control) { return Checked(window, control); }

void HeadlessUi::ListAdd(int window, int control, std::string_view text) {
  Owner();
  if (ControlState* c = Control(window, control)) c->items.emplace_back(text);
}

void HeadlessUi::ListDelete(int window, int control, int index) {
  Owner();
  ControlState* c = Control(window, control);
  if (!c || index < 0 || index >= static_cast<int>(c->items.size())) return;
  c->items.erase(c->items.begin() + index);
  // The selection stays on the same item: with item 3 selected, deleting item 1 moves the
  // selection to 2, and deleting item 3 itself clears it to -1.
  if (c->list_selection == index)
    c->list_selection = -1;
  else if (c->list_selection > index)
    --c->list_selection;
}

void HeadlessUi::ListClear(int window, int control) {
  Owner();
  if (ControlState* c = Control(window, control)) {
    c->items.clear();
    c->list_selection = -1;
  }
}

void HeadlessUi::ListSelect(int window, int control, int index) {
  Owner();
  ControlState* c = Control(window, control);
  if (!c) return;
  // An index outside the list clears the selection.
  c->list_selection = index >= 0 && index < static_cast<int>(c->items.size()) ? index : -1;
}

int HeadlessUi::ListSelection(int window, int control) {
  return ReadControl(window, control, -1, [](const ControlState& c) { return c.list_selection; });
}

int HeadlessUi::ListCount(int window, int control) {
  return ReadControl(window, control, 0, [](const ControlState& c) { return static_cast<int>(c.items.size()); });
}

// --- dialogs ------------------------------------------------------------------------

bool HeadlessUi::CreateModeless(int dialog, UiDialogHandler* handler) {
  {
    Owner();
    if (dialog == kMainWindow) return false;
    // Opening a dialog that is already open resets it, controls included.
    WindowState& w = windows_[dialog];
    w = WindowState{};
    w.rect = kDefaultDialogRect;
    w.shown = true;
    w.handler = handler;
  }
  // The window is entered before OnInit, because writes to the controls of an unknown window are
  // lost.
  if (handler) handler->OnInit(dialog);
  return true;
}

void HeadlessUi::DestroyDialog(int dialog) {
  Owner();
  auto w = windows_.find(dialog);
  if (dialog == kMainWindow || w == windows_.end()) return;
  if (w->second.modal) {
    // A modal dialog lives until its RunModal returns.
    w->second.ended = true;
    w->second.end_code = kIdCancel;
    return;
  }
  windows_.erase(w);
}

bool HeadlessUi::DialogExists(int dialog) { return DialogShown(dialog); }

// Runs the dialog from start to end within this call: OnInit, then the next queued script, then
// Cancel if the dialog is still open. It handles no queued events itself, so those posted
// meanwhile wait until the caller is back in the message loop.
int HeadlessUi::RunModal(int dialog, UiDialogHandler* handler) {
  std::vector<DialogAction> script;
  {
    Owner();
    if (dialog == kMainWindow) return -1;
    WindowState& w = windows_[dialog];
    w = WindowState{};
    w.rect = kDefaultDialogRect;
    w.shown = true;
    w.modal = true;
    w.handler = handler;
    auto s = modal_scripts_.find(dialog);
    if (s != modal_scripts_.end() && !s->second.empty()) {
      // Each script serves one run and is taken out before any handler is called, so a handler
      // that opens the same dialog again gets the next one.
      script = std::move(s->second.front());
      s->second.pop_front();
    }
  }
  auto open = [this, dialog] {
    // Asked before each step, since the handler may have ended the dialog in the step before, or
    // destroyed the main window and all dialogs with it. The rest of the script is then skipped.
    Owner();
    auto w = windows_.find(dialog);
    return w != windows_.end() && !w->second.ended;
  };
  if (handler) handler->OnInit(dialog);
  for (const DialogAction& a : script) {
    if (!open()) break;
    switch (a.kind) {
      case DialogAction::Kind::kClick: ClickDialog(dialog, a.control); break;
      case DialogAction::Kind::kSetText: TypeDialogText(dialog, a.control, a.text); break;
      case DialogAction::Kind::kSlider: MoveDialogSlider(dialog, a.control, a.value); break;
      case DialogAction::Kind::kSelect: SelectDialogItem(dialog, a.control, a.value); break;
    }
  }
  // Without this a script that forgets to close the dialog would leave it open. If the handler
  // ignores Cancel too, the dialog is removed below all the same and the result is kIdCancel.
  if (open() && handler) handler->OnCommand(dialog, kIdCancel);
  Owner();
  auto w = windows_.find(dialog);
  int code = kIdCancel;
  if (w != windows_.end()) {
    if (w->second.ended) code = w->second.end_code;
    windows_.erase(w);
  }
  return code;
}

void HeadlessUi::EndDialog(int dialog, int code) {
  Owner();
  auto w = windows_.find(dialog);
  if (dialog == kMainWindow || w == windows_.end()) return;
  if (!w->second.modal) {
    windows_.erase(w);
    return;
  }
  // The entry has to outlive this call, as RunModal reads the code from it and then erases it.
  // Until then DialogShown and the input methods already treat the dialog as gone.
  w->second.ended = true;
  w->second.end_code = code;
}

bool HeadlessUi::FileDialog(UiFileDialogKind kind, std::span<const UiFileFilter> filters,
                            std::string_view default_extension, std::string& path) {
  Owner();
  // The request is noted before an answer is sought, so cancelled dialogs are recorded too, with
  // the path the caller proposed.
  file_requests_.push_back(
      {kind, std::vector<UiFileFilter>(filters.begin(), filters.end()), std::string(default_extension), path});
  // No queued answer, or a queued empty optional, means the user cancelled; path then keeps its
  // old value.
  if (file_answers_.empty()) return false;
  std::optional<std::string> answer = std::move(file_answers_.front());
  file_answers_.pop_front();
  if (!answer) return false;
  path = std::move(*answer);
  return true;
}

// --- messages --------------------------------------------------------------------------

void HeadlessUi::ShowMessage(std::string_view title, std::string_view text, UiIcon icon) {
  Owner();
  messages_.push_back({std::string(title), std::string(text), icon});
}

bool HeadlessUi::AskYesNo(std::string_view, std::string_view text) {
  Owner();
  questions_.emplace_back(text);
  // With no answer queued the reply is yes, so a test needs to queue answers only where it wants a
  // no. Queued answers are used up in order.
  if (question_answers_.empty()) return true;
  const bool yes = question_answers_.front();
  question_answers_.erase(question_answers_.begin());
  return yes;
}

void HeadlessUi::QueueQuestionAnswer(bool yes) {
  Owner();
  question_answers_.push_back(yes);
}

std::vector<std::string> HeadlessUi::Questions() const {
  Owner();
  return questions_;
}

void HeadlessUi::Beep() {
  Owner();
  ++beeps_;
}

void HeadlessUi::ShellOpen(std::string_view url) {
  Owner();
  shell_opens_.emplace_back(url);
}

// --- sound -----------------------------------------------------------------------------

bool HeadlessUi::OpenSound(int sample_rate) {
  // The sound calls take their own mutex and skip Owner, so they may come from a thread other than
  // the interface's.
  std::lock_guard lock(sound_mutex_);
  if (!sound_server_) return false;
  ++sound_.opens;
  sound_.rate = sample_rate;
  sound_open_ = true;
  // Each opening counts anew what is queued before play, but the totals in sound_ run on over
  // several openings.
  sound_started_ = false;
  return true;
}

void HeadlessUi::QueueSound(const int16_t* pairs, size_t frames) {
  std::lock_guard lock(sound_mutex_);
  if (!sound_open_) return;
  sound_.frames += static_cast<int64_t>(frames);
  if (!sound_started_) sound_.frames_before_play += static_cast<int64_t>(frames);
  // A frame is a pair of samples and counts as loud if either differs from zero: the pairs (0, 0),
  // (0, 5) and (-3, 0) add 2.
  for (size_t i = 0; i < frames; ++i) sound_.loud_frames += (pairs[2 * i] != 0 || pairs[2 * i + 1] != 0);
}

void HeadlessUi::PlaySound(bool play) {
  std::lock_guard lock(sound_mutex_);
  if (!sound_open_) return;
  sound_.playing = play;
  // Stays set through a pause, so that sound queued while paused is not counted as queued before
  // the first play.
  if (play) sound_started_ = true;
}

void HeadlessUi::CloseSound() {
  std::lock_guard lock(sound_mutex_);
  // Closing twice counts once, which lets a test compare closes with opens.
  if (!sound_open_) return;
  sound_open_ = false;
  sound_.playing = false;
  ++sound_.closes;
}

void HeadlessUi::SetSoundServer(bool present) {
  std::lock_guard lock(sound_mutex_);
  // Takes effect at the next OpenSound; a sound that is already open goes on.
  sound_server_ = present;
}

HeadlessUi::SoundRecord HeadlessUi::Sound() const {
  std::lock_guard lock(sound_mutex_);
  return sound_;
}

// --- drawing ---------------------------------------------------------------------------

void HeadlessUi::DrawBgr24(const uint8_t* rows, int width, int height, int stride) {
  Owner();
  if (!rows || !main_exists_ || width <= 0 || height <= 0) return;
  // A picture larger than the client area is cut at the right and at the bottom, not scaled; a
  // smaller one leaves the pixels around it as they were.
  int w = std::min(width, client_width_);
  int h = std::min(height, client_height_);
  for (int y = 0; y < h; ++y) {
    // Bottom-up: the last row in memory is the top of the picture.
    const uint8_t* src = rows + static_cast<ptrdiff_t>(height - 1 - y) * stride;
    uint32_t* dst = client_.data() + static_cast<size_t>(y) * client_width_;
    // Memory holds blue, green, red, while UiRgb takes red first. The stride is in bytes and may
    // include padding after the pixels of a row.
    for (int x = 0; x < w; ++x) dst[x] = UiRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
  }
  ++frames_drawn_;
}

void HeadlessUi::FillRect(const UiRect& rect, uint32_t rgb) {
  Owner();
  // Clipping can turn the span inside out when the rectangle lies outside the client area, which
  // is why the fill below limits its count to zero or more.
  int x0 = std::max(0, rect.left), x1 = std::min(client_width_, rect.right);
  int y0 = std::max(0, rect.top), y1 = std::min(client_height_, rect.bottom);
  for (int y = y0; y < y1; ++y)
    std::fill_n(client_.data() + static_cast<size_t>(y) * client_width_ + x0, std::max(0, x1 - x0), rgb & 0xFFFFFF);
}

bool HeadlessUi::CreateOverlay(int width, int height) {
  Owner();
  if (!overlay_supported_ || width <= 0 || height <= 0) return false;
  overlay_exists_ = true;
  // A new overlay replaces the old one and stays hidden until PlaceOverlay, even if the former one
  // was showing.
  overlay_shown_ = false;
  overlay_width_ = width;
  overlay_height_ = height;
  // YUY2 takes two bytes per pixel, so a row of the surface is twice the width and has no padding.
  overlay_.assign(static_cast<size_t>(width) * height * 2, 0);
  return true;
}

void HeadlessUi::DestroyOverlay() {
  Owner();
  overlay_exists_ = overlay_shown_ = false;
  overlay_.clear();
  overlay_width_ = overlay_height_ = 0;
}

bool HeadlessUi::DrawYuy2(const uint8_t* rows, int width, int height, int stride) {
  Owner();
  if (!overlay_exists_ || !rows) return false;
  // Rows are copied top-down, unlike in DrawBgr24, and cut to the smaller of picture and surface.
  // The source steps by its own stride and the target by twice the overlay width.
  int row_bytes = std::min(width, overlay_width_) * 2;
  int h = std::min(height, overlay_height_);
  for (int y = 0; y < h; ++y)
    std::copy_n(rows + static_cast<ptrdiff_t>(y) * stride, std::max(0, row_bytes),
                overlay_.data() + static_cast<size_t>(y) * overlay_width_ * 2);
  ++overlay_frames_;
  return true;
}

void HeadlessUi::PlaceOverlay(const UiRect& source, const UiRect& destination, uint32_t) {
  Owner();
  if (!overlay_exists_) return;
  overlay_source_ = source;
  overlay_destination_ = destination;
  overlay_shown_ = true;
}

void HeadlessUi::HideOverlay() {
  Owner();
  // Only the shown flag goes; the surface and both rectangles can still be read.
  overlay_shown_ = false;
}

// --- environment ------------------------------------------------------------------------

void HeadlessUi::SetScreenSize(int width, int height) {
  Owner();
  screen_width_ = width;
  screen_height_ = height;
}

void HeadlessUi::SetFrameExtras(int width, int height) {
  Owner();
  frame_width_ = width;
  frame_height_ = height;
  // Guarded because ResizeClient would add an entry for the main window if there were none.
  if (main_exists_) ResizeClient();
}

void HeadlessUi::SetOverlaySupported(bool supported) {
  Owner();
  overlay_supported_ = supported;
}

// --- state --------------------------------------------------------------------------------

bool HeadlessUi::MainWindowExists() const {
  Owner();
  return main_exists_;
}

bool HeadlessUi::MainWindowShown() const {
  Owner();
  auto w = windows_.find(kMainWindow);
  return w != windows_.end() && w->second.shown;
}

std::string HeadlessUi::Caption() const {
  Owner();
  return caption_;
}

std::string HeadlessUi::Field(int control) const { return Text(kStatisticsDialog, control); }

std::string HeadlessUi::Text(int window, int control) const {
  return ReadControl(window, control, std::string(), [](const ControlState& c) { return c.text; });
}

bool HeadlessUi::ControlExists(int window, int control) const {
  Owner();
  // A control also exists once the program has written to it, since writes to an open window
  // create it.
  return FindControl(window, control) != nullptr;
}

bool HeadlessUi::ControlEnabled(int window, int control) const {
  return ReadControl(window, control, false, [](const ControlState& c) { return c.enabled; });
}

int HeadlessUi::Position(int window, int control) const {
  return ReadControl(window, control, 0, [](const ControlState& c) { return c.position; });
}

std::pair<int, int> HeadlessUi::Range(int window, int control) const {
  // A missing control reports 0 to 100.
  return ReadControl(window, control, std::pair{0, 100}, [](const ControlState& c) {
    return std::pair{c.range_min, c.range_max};
  });
}

std::vector<int> HeadlessUi::MarksOf(int window, int control) const {
  return ReadControl(window, control, std::vector<int>{}, [](const ControlState& c) { return c.marks; });
}

HeadlessUi::Selection HeadlessUi::SelectionOf(int window, int control) const {
  return ReadControl(window, control, Selection{}, [](const ControlState& c) { return c.selection; });
}

bool HeadlessUi::Checked(int window, int control) const {
  return ReadControl(window, control, false, [](const ControlState& c) { return c.checked; });
}

std::vector<std::string> HeadlessUi::ListItems(int window, int control) const {
  return ReadControl(window, control, std::vector<std::string>{}, [](const ControlState& c) { return c.items; });
}

bool HeadlessUi::MenuExists(int command) const {
  Owner();
  return FindMenu(command) != nullptr;
}

bool HeadlessUi::MenuChecked(int command) const {
  Owner();
  const MenuItemState* m = FindMenu(command);
  return m && m->checked;
}

bool HeadlessUi::MenuEnabled(int command) const {
  Owner();
  const MenuItemState* m = FindMenu(command);
  return m && m->enabled;
}

std::string HeadlessUi::MenuText(int command) const {
  Owner();
  const MenuItemState* m = FindMenu(command);
  return m ? m->text : std::string();
}

bool HeadlessUi::TopMenuEnabled(int position) const {
  Owner();
  // An unknown position counts as enabled when no menu was defined, in line with EnableTopMenu,
  // which adds positions as enabled; with a defined menu it does not exist and is reported as
  // disabled.
  if (position < 0 || static_cast<size_t>(position) >= top_menus_.size()) return !menu_defined_;
  return top_menus_[position];
}

int HeadlessUi::TopMenuCount() const {
  Owner();
  return static_cast<int>(top_menus_.size());
}

int HeadlessUi::MenuBarRedraws() const {
  Owner();
  return menu_redraws_;
}

bool HeadlessUi::DropsAccepted() const {
  Owner();
  return drops_accepted_;
}

int HeadlessUi::ForegroundCount() const {
  Owner();
  return foreground_count_;
}

int HeadlessUi::Beeps() const {
  Owner();
  return beeps_;
}

std::vector<HeadlessUi::MessageRecord> HeadlessUi::Messages() const {
  Owner();
  return messages_;
}

std::vector<std::string> HeadlessUi::ShellOpens() const {
  Owner();
  return shell_opens_;
}

int HeadlessUi::TimerPeriod(int timer_id) const {
  Owner();
  auto t = timers_.find(timer_id);
  return t == timers_.end() ? 0 : t->second.period_ms;
}

bool HeadlessUi::DialogShown(int dialog) const {
  Owner();
  auto w = windows_.find(dialog);
  // A modal dialog that has ended but whose RunModal has not yet returned counts as closed.
  return dialog != kMainWindow && w != windows_.end() && !w->second.ended;
}

std::vector<HeadlessUi::FileDialogRequest> HeadlessUi::FileDialogRequests() const {
  Owner();
  return file_requests_;
}

uint32_t HeadlessUi::ClientPixel(int x, int y) const {
  Owner();
  // A point outside the client area reads as 0, the same as a black pixel.
  if (x < 0 || y < 0 || x >= client_width_ || y >= client_height_) return 0;
  return client_[static_cast<size_t>(y) * client_width_ + x];
}

int HeadlessUi::FramesDrawn() const {
  Owner();
  return frames_drawn_;
}

int HeadlessUi::OverlayFramesDrawn() const {
  Owner();
  return overlay_frames_;
}

bool HeadlessUi::OverlayExists() const {
  Owner();
  return overlay_exists_;
}

bool HeadlessUi::OverlayShown() const {
  Owner();
  return overlay_shown_;
}

std::vector<uint8_t> HeadlessUi::OverlaySurface() const {
  Owner();
  return overlay_;
}

UiRect HeadlessUi::OverlaySource() const {
  Owner();
  return overlay_source_;
}

UiRect HeadlessUi::OverlayDestination() const {
  Owner();
  return overlay_destination_;
}

// --- the user ------------------------------------------------------------------------------

bool HeadlessUi::ChooseMenu(int command) {
  {
    Owner();
    const MenuItemState* m = FindMenu(command);
    // The state is checked when the user chooses, not when the command arrives. True means only
    // that the command was posted; its effect shows after the queue has been handled.
    if (!main_exists_ || !m || !m->enabled) return false;
    if (m->top_position >= 0 && static_cast<size_t>(m->top_position) < top_menus_.size() &&
        !top_menus_[m->top_position])
      return false;
  }
  PostCommand(command);
  return true;
}

void HeadlessUi::PressKey(int key, bool ctrl) {
  int command = -1;
  {
    Owner();
    for (const UiAccelerator& a : accelerators_) {
      // Key and Ctrl state must both match, and the first entry of the table wins.
      if (a.key == key && a.ctrl == ctrl) {
        command = a.command;
        break;
      }
    }
    if (command >= 0) {
      // An accelerator of a grayed or deleted menu item sends nothing.
      auto m = menu_.find(command);
      // The key is then swallowed and does not arrive as OnKeyDown either. A command that has no
      // menu item at all is still sent.
      if (m != menu_.end() && (m->second.deleted || !m->second.enabled)) return;
    }
  }
  if (command >= 0) {
    PostCommand(command);
    return;
  }
  // Only a key that matches no accelerator gets here.
  PostToWindow([key](UiWindowHandler& h) { h.OnKeyDown(key); });
}

bool HeadlessUi::ClickButton(int control) {
  {
    Owner();
    const ControlState* c = FindControl(kMainWindow, control);
    // A button the program never created or wrote to cannot be clicked.
    if (!c || !c->enabled) return false;
  }
  PostCommand(control);
  return true;
}

bool HeadlessUi::ScrollTrackbar(int position, bool dragging) {
  {
    Owner();
    // The trackbar is the one control of that kind in the main window.
    ControlState* bar = nullptr;
    if (auto w = windows_.find(kMainWindow); w != windows_.end())
      for (auto& [id, c] : w->second.controls)
        if (c.kind == UiControlKind::kTrackbar) bar = &c;
    if (!bar || !bar->enabled) return false;
    bar->position = ClampToRange(position, bar->range_min, bar->range_max);
    // The handler is told the clamped position: with a range of 0 to 100, a drag to 130 reports
    // 100. thumb_ keeps it for ReleaseThumb.
    position = thumb_ = bar->position;
  }
  // The first argument tells whether the movement is finished, hence the negation of dragging.
  PostToWindow([dragging, position](UiWindowHandler& h) { h.OnTrackbarScroll(!dragging, position); });
  return true;
}

bool HeadlessUi::ReleaseThumb() {
  int at = 0;
  {
    Owner();
    bool enabled = false;
    if (auto w = windows_.find(kMainWindow); w != windows_.end())
      for (auto& [id, c] : w->second.controls)
        if (c.kind == UiControlKind::kTrackbar) enabled = c.enabled;
    if (!enabled) return false;
    // Takes the place the user last dragged to, not the bar's present position, which the program
    // may have changed through SetPosition since.
    at = thumb_;
  }
  PostToWindow([at](UiWindowHandler& h) { h.OnTrackbarScroll(true, at); });
  return true;
}

bool HeadlessUi::DropFiles(std::vector<std::string> names) {
  {
    Owner();
    if (!drops_accepted_ || names.empty()) return false;
  }
  PostToWindow([names = std::move(names)](UiWindowHandler& h) { h.OnDropFiles(names); });
  return true;
}

void HeadlessUi::PostClose() {
  PostToWindow([](UiWindowHandler& h) { h.OnClose(); });
}

void HeadlessUi::DragMainWindow(int dx, int dy) {
  Owner();
  auto w = windows_.find(kMainWindow);
  if (w == windows_.end()) return;
  UiRect& r = w->second.rect;
  // The rectangle moves at once while OnMove waits in the queue. The size is unchanged, so the
  // client pixels stay valid without ResizeClient.
  r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  PostToWindow([](UiWindowHandler& h) { h.OnMove(); });
}

void HeadlessUi::PostPaint() {
  PostToWindow([](UiWindowHandler& h) { h.OnPaint(); });
}

void HeadlessUi::PostTimerTick(int timer_id) {
  // Sends the tick without asking whether the timer is set and without shifting its due time, so a
  // test need not wait for the clock.
  PostToWindow([timer_id](UiWindowHandler& h) { h.OnTimer(timer_id); });
}

// Runs events until the queue is empty, those posted by the events themselves included, and
// returns how many ran. It never waits, fires no timers and leaves the quit flag for
// RunMessageLoop. Call it on the interface thread, because the handlers touch window state.
int HeadlessUi::ProcessPendingEvents() {
  int count = 0;
  for (;;) {
    std::function<void()> event;
    {
      std::lock_guard lock(queue_mutex_);
      if (events_.empty()) return count;
      event = std::move(events_.front());
      events_.pop_front();
    }
    // Run without the lock, for the same reason as in RunMessageLoop.
    event();
    ++count;
  }
}

// Finds the handler for user input to a dialog control; null when the
// dialog is gone or the control is disabled. The stock ids OK and Cancel
// (Enter, Esc, the close box) always exist.
UiDialogHandler* HeadlessUi::DialogInput(int dialog, int control, ControlState** state) {
  auto w = windows_.find(dialog);
  if (dialog == kMainWindow || w == windows_.end() || w->second.ended) return nullptr;
  ControlState* c = FindControl(dialog, control);
  if (c && !c->enabled) return nullptr;
  // May be null even when input is accepted, because a control that was never written to has no
  // state yet.
  if (state) *state = c;
  // Null already means that input is refused, so a dialog opened without a handler gets this
  // shared one, and clicks on it still succeed.
  static UiDialogHandler no_handler;
  return w->second.handler ? w->second.handler : &no_handler;
}

bool HeadlessUi::ClickDialog(int dialog, int control) {
  UiDialogHandler* h;
  {
    Owner();
    ControlState* c = nullptr;
    h = DialogInput(dialog, control, &c);
    if (!h) return false;
    // Toggled before the handler is called, so that GetCheck inside OnCommand gives the new state.
    if (c && c->kind == UiControlKind::kCheckBox) c->checked = !c->checked;
  }
  // Called directly, not through the queue. The handler may close the dialog, so neither its
  // window nor its control is touched afterwards.
  h->OnCommand(dialog, control);
  return true;
}

bool HeadlessUi::MoveDialogSlider(int dialog, int control, int position) {
  UiDialogHandler* h;
  {
    Owner();
    h = DialogInput(dialog, control, nullptr);
    if (!h) return false;
    // Cannot be null here: DialogInput has just found the window, and Control adds the slider if
    // need be.
    ControlState* c = Control(dialog, control);
    c->position = ClampToRange(position, c->range_min, c->range_max);
    position = c->position;
  }
  h->OnSlider(dialog, control, position);
  return true;
}

bool HeadlessUi::SelectDialogItem(int dialog, int control, int index) {
  UiDialogHandler* h;
  {
    Owner();
    h = DialogInput(dialog, control, nullptr);
    if (!h) return false;
    ControlState* c = Control(dialog, control);
    // Only an item that is in the list can be picked, so the program must have filled the list
    // first, for instance in OnInit.
    if (index < 0 || index >= static_cast<int>(c->items.size())) return false;
    c->list_selection = index;
  }
  h->OnSelect(dialog, control, index);
  return true;
}

bool HeadlessUi::TypeDialogText(int dialog, int control, std::string_view text) {
  Owner();
  if (!DialogInput(dialog, control, nullptr)) return false;
  // Changes the text without calling the handler; the program sees it when it next reads the
  // field.
  Control(dialog, control)->text = std::string(text);
  return true;
}

void HeadlessUi::QueueModalScript(int dialog, std::vector<DialogAction> actions) {
  Owner();
  // Scripts for the same dialog are used in the order queued, one for each RunModal.
  modal_scripts_[dialog].push_back(std::move(actions));
}

void HeadlessUi::QueueFileDialogAnswer(std::optional<std::string> path) {
  Owner();
  file_answers_.push_back(std::move(path));
}

}  // namespace kestrel
