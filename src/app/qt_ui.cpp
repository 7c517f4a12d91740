#include "app/qt_ui.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#ifdef KESTREL_HAVE_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dialog_layouts.h"
#include "app/ui_resources.h"

namespace kestrel {
namespace {
QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toStdString(); }
QColor Colour(uint32_t rgb) { return QColor((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255); }

// The program's icon, drawn at every size it is asked for so that it stays
// sharp on any screen; data/kestrel.svg is the same drawing for the desktop.
void DrawProgramIcon(QPainter& painter, int size) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 64.0, size / 64.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x1f, 0x4e, 0x79));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
  painter.setBrush(QColor(0x11, 0x11, 0x11));
  painter.drawRect(QRectF(2, 44, 60, 12));
  painter.setBrush(QColor(0xf2, 0xf2, 0xf2));
  for (int x = 5; x < 60; x += 8) painter.drawRect(QRectF(x, 48, 4, 4));
  static const QPointF bird[] = {{32, 8},  {36, 15}, {58, 12}, {40, 24}, {36, 38},
                                 {32, 42}, {28, 38}, {24, 24}, {6, 12},  {28, 15}};
  painter.setBrush(QColor(0xe0, 0x7b, 0x24));
  painter.drawPolygon(bird, static_cast<int>(std::size(bird)));
  painter.setBrush(QColor(0x11, 0x11, 0x11));
  painter.drawEllipse(QPointF(33, 13), 1.5, 1.5);
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 96, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    DrawProgramIcon(painter, size);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

int OurKey(int qt_key) {
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F12) return kKeyF1 + (qt_key - Qt::Key_F1);
  switch (qt_key) {
    case Qt::Key_Escape: return kKeyEscape;
    case Qt::Key_Left: return kKeyLeft;
    case Qt::Key_Right: return kKeyRight;
    case Qt::Key_PageUp: return kKeyPageUp;
    case Qt::Key_PageDown: return kKeyPageDown;
    default: return qt_key < 128 ? qt_key : 0;
  }
}

// The trackbar: a slider that also draws its selection range.
class Trackbar : public QSlider {
 public:
  Trackbar(QWidget* parent) : QSlider(Qt::Horizontal, parent) { setFocusPolicy(Qt::NoFocus); }
  void SetSelection(bool shown, int a, int b) {
    shown_ = shown;
    a_ = a;
    b_ = b;
    update();
  }
  void SetMarks(const std::vector<int>& marks) {
    if (marks == marks_) return;
    marks_ = marks;
    update();
  }
  const std::vector<int>& Marks() const { return marks_; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    if (shown_ && maximum() > minimum()) {
      QPainter painter(this);
      const int span = maximum() - minimum();
      const int margin = 8, w = width() - 2 * margin;
      int x0 = margin + (a_ - minimum()) * w / span, x1 = margin + (b_ - minimum()) * w / span;
      painter.fillRect(QRect(x0, height() - 6, std::max(1, x1 - x0), 4), QColor(40, 110, 220));
    }
    if (!marks_.empty() && maximum() > minimum()) {
      QPainter painter(this);
      const int64_t span = maximum() - minimum();
      const int margin = 8, w = width() - 2 * margin;
      for (int m : marks_)
        painter.fillRect(QRect(margin + static_cast<int>((m - minimum()) * w / span), 0, 2, 6), QColor(200, 60, 40));
    }
    QSlider::paintEvent(e);
  }

 private:
  bool shown_ = false;
  int a_ = 0, b_ = 0;
  std::vector<int> marks_;
};

// The picture area: the last drawn picture and the emulated overlay, in the
// program's picture pixels (`logical`), shown scaled to fit the room the
// window has above its control row, as players do: the saved frames keep
// their size, only the display changes.
class Canvas : public QWidget {
 public:
  Canvas(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }
  QImage picture;
  QImage overlay;
  QRect overlay_source, overlay_target;
  bool overlay_shown = false;
  QColor background;
  QSize logical{1, 1};  // the picture part of the program's client area
  int row_h = 0;        // the control row below it

  // Where the picture part is shown: its aspect kept, centred in the room.
  QRect Target() const {
    const QSize room(width(), std::max(1, height() - row_h));
    if (room == logical || logical.isEmpty()) return QRect(QPoint(0, 0), logical);
    const QSize fit = logical.scaled(room, Qt::KeepAspectRatio);
    return QRect(QPoint((room.width() - fit.width()) / 2, (room.height() - fit.height()) / 2), fit);
  }
  // A rectangle of picture pixels as shown.
  QRect Shown(const QRect& r) const {
    const QRect t = Target();
    const double sx = double(t.width()) / logical.width(), sy = double(t.height()) / logical.height();
    return QRect(t.x() + int(std::lround(r.x() * sx)), t.y() + int(std::lround(r.y() * sy)),
                 int(std::lround(r.width() * sx)), int(std::lround(r.height() * sy)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), background);
    const QRect t = Target();
    // Whole pixels stay sharp; a scaled picture is filtered.
    if (t.size() != logical) painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!picture.isNull()) painter.drawImage(t, picture, QRect(QPoint(0, 0), logical));
    if (overlay_shown && !overlay.isNull()) painter.drawImage(Shown(overlay_target), overlay, overlay_source);
  }
};

// The preview's sound: the run's thread fills a ring, and a thread of its
// own hands it on to the sound server as fast as the server plays it. A
// full ring drops what does not fit.
class SoundRing {
 public:
  explicit SoundRing(size_t bytes) : data_(bytes) {}
  void Put(const uint8_t* d, size_t n) {
    std::lock_guard lock(m_);
    n = std::min(n, data_.size() - used_);
    const size_t at = (head_ + used_) % data_.size(), first = std::min(n, data_.size() - at);
    std::memcpy(data_.data() + at, d, first);
    std::memcpy(data_.data(), d + first, n - first);
    used_ += n;
  }
  // Whole sample pairs, at most `max` bytes.
  size_t Take(uint8_t* out, size_t max) {
    std::lock_guard lock(m_);
    const size_t n = std::min(max, used_) & ~size_t{3}, first = std::min(n, data_.size() - head_);
    std::memcpy(out, data_.data() + head_, first);
    std::memcpy(out + first, data_.data(), n - first);
    head_ = (head_ + n) % data_.size();
    used_ -= n;
    return n;
  }
  void Clear() {
    std::lock_guard lock(m_);
    head_ = used_ = 0;
  }
  size_t used() {
    std::lock_guard lock(m_);
    return used_;
  }

 private:
  std::mutex m_;
  std::vector<uint8_t> data_;
  size_t head_ = 0, used_ = 0;
};

// The main window's client area: the canvas and the program's controls laid
// out again whenever its size changes (the user resizes the window).
class ClientArea : public QWidget {
 public:
  ClientArea(QWidget* parent, std::function<void()> lay_out) : QWidget(parent), lay_out_(std::move(lay_out)) {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    lay_out_();
  }

 private:
  std::function<void()> lay_out_;
};

}  // namespace

struct QtUi::Impl {
  // A control as the program placed it, in its window's client coordinates
  // (the main window's are shown scaled); its state is its widget's.
  struct Control {
    UiControlKind kind = UiControlKind::kStatic;
    UiRect rect;
    bool centred = false;
    QWidget* widget = nullptr;
  };
  struct Window {
    QWidget* widget = nullptr;  // the QMainWindow or QDialog
    UiDialogHandler* handler = nullptr;
    bool modal = false;
    bool ended = false;
    int end_code = 0;
    UiRect rect;
    int next_y = 8;
    std::map<int, Control> controls;
  };

  class MainWin;
  class Dialog;
  class KeyFilter;

  QtUi* self = nullptr;
  std::unique_ptr<QApplication> app;
  QObject* root = nullptr;  // receiver of posted tasks (lives on the interface thread)

  std::map<int, Window> windows;
  std::map<int, QAction*> menu;  // a deleted item is hidden
  std::vector<QMenu*> top_menus;
  std::map<int, std::unique_ptr<QTimer>> timers;
  UiWindowHandler* handler = nullptr;
  MainWin* main = nullptr;
  Canvas* canvas = nullptr;
  // The main window: the frame's top-left corner, the client size the
  // program set (its picture and control row) and the client size shown:
  // the same, or smaller to fit the screen's work area, or what the user
  // made it by resizing the window (`fitted` false). The desktop's frame
  // margins, the menu bar's height and the work area are measured on the
  // interface thread once they are known.
  int main_x = 0, main_y = 0, client_w = 0, client_h = 0;
  int shown_w = 0, shown_h = 0;
  bool fitted = true;
  QRect work_area;
  QElapsedTimer applied;  // since the program last sized the window
  QMargins frame_margins;
  int menu_h = 0;
  bool accept_drops = false;
  std::vector<UiAccelerator> accelerators;
  KeyFilter* key_filter = nullptr;
  std::atomic<int> frames{0};
  uint32_t background = 0;
  int overlay_w = 0, overlay_h = 0;
  bool overlay_exists = false;
  // Sound: four seconds of 48 kHz stereo, made once on the interface thread.
  std::unique_ptr<SoundRing> sound_ring;
  std::atomic<bool> sound_open{false};
#ifdef KESTREL_HAVE_PULSE
  std::mutex sound_life;  // opening and closing, from either thread
  std::thread sound_thread;
  std::mutex sound_mutex;
  std::condition_variable sound_cv;
  bool sound_playing = false, sound_quit = false;
  bool sound_draining = false;
  // The sound thread owns the stream: it waits for samples while the stream
  // plays and hands them on; at the end what is queued plays out (when
  // drained) and the stream closes.
  void PlayQueuedSound(pa_simple* stream) {
    std::vector<uint8_t> chunk(4096);
    int error = 0;
    for (;;) {
      bool draining;
      {
        std::unique_lock lock(sound_mutex);
        sound_cv.wait(lock, [&] { return sound_quit || sound_draining || (sound_playing && sound_ring->used() > 0); });
        if (sound_quit) break;
        draining = sound_draining;
      }
      const size_t n = sound_ring->Take(chunk.data(), chunk.size());
      if (n && pa_simple_write(stream, chunk.data(), n, &error) < 0) break;
      if (draining && n == 0) {
        pa_simple_drain(stream, &error);
        break;
      }
    }
    pa_simple_free(stream);
  }
  // Ends the stream: at once, or once what is queued has played (the
  // thread goes on alone then).
  void EndSound(bool drain) {
    std::lock_guard life(sound_life);
    {
      std::lock_guard lock(sound_mutex);
      if (drain && sound_playing)
        sound_draining = true;
      else
        sound_quit = true;
    }
    sound_cv.notify_all();
    if (!drain && sound_thread.joinable()) sound_thread.join();
  }
#endif

  // The height of the main window's control row: from the highest control
  // below the picture to the bottom.
  int RowHeight() const {
    auto w = windows.find(kMainWindow);
    int top = client_h;
    if (w != windows.end())
      for (const auto& [id, c] : w->second.controls)
        if (c.rect.top > 0) top = std::min(top, c.rect.top);
    return std::clamp(client_h - top, 0, client_h);
  }
  // The client size shown for the size the program set: all of it when the
  // window fits the work area with its frame and menu bar, else the picture
  // scaled down, its aspect kept, above a control row of its own height
  //.
  QSize FittedClient() const {
    const QSize extras = Extras();
    const int max_w = work_area.width() - extras.width(), max_h = work_area.height() - extras.height();
    if (work_area.isEmpty() || (client_w <= max_w && client_h <= max_h)) return {client_w, client_h};
    const int row = RowHeight(), picture_h = std::max(1, client_h - row);
    const double s = std::min(double(max_w) / client_w, double(max_h - row) / picture_h);
    if (s <= 0) return {client_w, client_h};
    return {std::max(1, int(client_w * s)), std::max(1, int(picture_h * s)) + row};
  }
  // The frame's top-left corner moved, when it has to be, so that the whole
  // window lies in the work area.
  void KeepOnWorkArea() {
    if (work_area.isEmpty()) return;
    const QSize extras = Extras();
    const int w = shown_w + extras.width(), h = shown_h + extras.height();
    main_x = std::clamp(main_x, work_area.left(), std::max(work_area.left(), work_area.right() + 1 - w));
    main_y = std::clamp(main_y, work_area.top(), std::max(work_area.top(), work_area.bottom() + 1 - h));
  }
  // A main-window control's rectangle as shown: controls of the control row
  // follow its place below the shown picture; those in the right half keep
  // their distance from the right edge, the others stretch with the width.
  QRect ShownControl(const UiRect& r, int width, int height) const {
    const int row = RowHeight();
    const int top = r.top >= client_h - row ? height - (client_h - r.top) : r.top;
    if (r.left * 2 >= client_w) return QRect(width - (client_w - r.left), top, r.Width(), r.Height());
    return QRect(r.left, top, std::max(1, width - (client_w - r.right) - r.left), r.Height());
  }
  void LayOutClient();
  QSize LogicalClient() const { return {std::max(1, client_w), std::max(1, client_h)}; }
  // The client area got a new size: laid out again, and when the user made
  // it (not the program, whose own sizes arrive within moments), the shown
  // size is the user's from now on, until the program's size changes.
  void ClientResized();

  // Window size minus client size of the main window.
  QSize Extras() const {
    return {frame_margins.left() + frame_margins.right(), frame_margins.top() + frame_margins.bottom() + menu_h};
  }
  // What WindowRect and ClientRect last told: MoveWindow undoes exactly
  // that, whatever the desktop did to the frame in between.
  QSize reported_extras{-1, -1};
  // Takes the frame and menu bar as they are now (interface thread).
  bool MeasureFrame();

  Control* Find(int window, int id) {
    auto w = windows.find(window);
    if (w == windows.end()) return nullptr;
    auto c = w->second.controls.find(id);
    return c == w->second.controls.end() ? nullptr : &c->second;
  }

  // The control, made on first use when its window's template lacks it,
  // one row each.
  Control* Ensure(int window, int id) {
    if (Control* c = Find(window, id)) return c;
    auto w = windows.find(window);
    if (w == windows.end()) return nullptr;
    Control& c = w->second.controls[id];
    c.rect = {8, w->second.next_y, 8 + 200, w->second.next_y + 20};
    w->second.next_y += 24;
    MakeWidget(window, id, {});
    return &c;
  }
  // The widget of a control as its class, made on first use (null when the
  // window is gone or the control is of another kind).
  template <class W>
  W* Widget(int window, int id) {
    Control* c = Ensure(window, id);
    return c ? dynamic_cast<W*>(c->widget) : nullptr;
  }
  // The widget of an existing control, for reading.
  template <class W>
  W* Existing(int window, int id) {
    Control* c = Find(window, id);
    return c ? dynamic_cast<W*>(c->widget) : nullptr;
  }

  QWidget* Parent(int window) const {
    auto w = windows.find(window);
    if (w == windows.end()) return nullptr;
    return window == kMainWindow ? static_cast<QWidget*>(canvas ? canvas->parentWidget() : nullptr) : w->second.widget;
  }

  void MakeWidget(int window, int id, std::string_view text);
  // The widget where the control's rectangle puts it.
  void Place(int window, int id);
  void DialogCommand(int dialog, int id);
  void BuildDialog(int dialog, QDialog* widget, UiDialogHandler* h, bool modal);
  void FitToTexts(int dialog);
  void FocusFirstControl(int dialog);
  void ApplyMainGeometry();
  void Command(int command) {
    if (handler) handler->OnCommand(command);
  }
  // False when the command's menu item is grayed or deleted: the key then
  // goes on to the window that has the focus.
  bool AcceleratorFired(int command) {
    {
      auto m = menu.find(command);
      if (m != menu.end() && (!m->second->isVisible() || !m->second->isEnabled())) return false;
    }
    Command(command);
    return true;
  }
  bool IsOurWindow(const QWidget* top) const;
};

class QtUi::Impl::MainWin : public QMainWindow {
 public:
  explicit MainWin(Impl* d) : d_(d) {
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    if (d_->handler) d_->handler->OnClose();
  }
  void moveEvent(QMoveEvent* e) override {
    QMainWindow::moveEvent(e);
    d_->MeasureFrame();
    if (isVisible()) {
      // The user or the desktop moved the window: the model follows.
      const QPoint at = frameGeometry().topLeft();
      d_->main_x = at.x();
      d_->main_y = at.y();
    }
    if (d_->handler) d_->handler->OnMove();
  }
  void resizeEvent(QResizeEvent* e) override {
    QMainWindow::resizeEvent(e);
    d_->MeasureFrame();
    if (d_->handler && !isMinimized()) d_->handler->OnSize(false);
  }
  void showEvent(QShowEvent* e) override {
    QMainWindow::showEvent(e);
    d_->MeasureFrame();
  }
  void changeEvent(QEvent* e) override {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && d_->handler) d_->handler->OnSize(isMinimized());
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (d_->accept_drops && e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    if (!d_->accept_drops) return;
    std::vector<std::string> names;
    for (const QUrl& u : e->mimeData()->urls())
      if (u.isLocalFile()) names.push_back(S(u.toLocalFile()));
    if (!names.empty() && d_->handler) d_->handler->OnDropFiles(names);
  }

 private:
  Impl* d_;
};

// The accelerator table acts from every window of the program that is not
// shadowed by a modal dialog or an open menu, before the window with the
// focus sees the key; the arrow keys step while the main window is in front,
// also when a menu closed with Esc left the menu bar holding the focus.
class QtUi::Impl::KeyFilter : public QObject {
 public:
  explicit KeyFilter(Impl* d) : d_(d) {}

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || forwarding_ || !object->isWidgetType()) return false;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return false;
    auto* target = static_cast<QWidget*>(object);
    QWidget* top = target->window();
    if (!d_->IsOurWindow(top)) return false;
    const auto* k = static_cast<const QKeyEvent*>(event);
    if (k->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) return false;
    const int key = OurKey(k->key());
    if (key == 0) return false;
    const bool ctrl = (k->modifiers() & Qt::ControlModifier) != 0;
    // A dialog's slider or list pages with these keys.
    if ((key == kKeyPageUp || key == kKeyPageDown) && top != d_->main && TakesArrows(target)) return false;
    int command = -1;
    for (const UiAccelerator& a : d_->accelerators)
      if (a.key == key && a.ctrl == ctrl) {
        command = a.command;
        break;
      }
    bool taken = false;
    if (command >= 0) {
      taken = d_->AcceleratorFired(command);
    } else if (!ctrl && (key == kKeyLeft || key == kKeyRight) && (top == d_->main || !TakesArrows(target))) {
      if (d_->handler) d_->handler->OnKeyDown(key);
      taken = true;
    }
    if (taken) LeaveMenuBar(target);
    return taken;
  }

 private:
  // A slider, a list or a text field of a dialog moves with the arrows.
  static bool TakesArrows(const QWidget* w) {
    return qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QComboBox*>(w);
  }
  // A menu bar left in keyboard mode would keep the highlight and the focus.
  void LeaveMenuBar(QWidget* target) {
    auto* bar = qobject_cast<QMenuBar*>(target);
    if (!bar) return;
    forwarding_ = true;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &esc);
    forwarding_ = false;
  }

  Impl* d_;
  bool forwarding_ = false;
};

class QtUi::Impl::Dialog : public QDialog {
 public:
  Dialog(Impl* d, int id, QWidget* parent) : QDialog(parent), d_(d), id_(id) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  }

 protected:
  // Esc and the close box.
  void reject() override { d_->DialogCommand(id_, kIdCancel); }

 private:
  Impl* d_;
  int id_;
};

bool QtUi::Impl::IsOurWindow(const QWidget* top) const {
  if (!top) return false;
  if (top == main) return true;
  for (const auto& [id, w] : windows)
    if (w.widget == top) return true;
  return false;
}

void QtUi::Impl::DialogCommand(int dialog, int id) {
  UiDialogHandler* h = nullptr;
  {
    auto w = windows.find(dialog);
    if (w == windows.end()) return;
    h = w->second.handler;
  }
  if (h) {
    h->OnCommand(dialog, id);
  } else if (id == kIdOk || id == kIdCancel) {
    // A dialog without a procedure closes on OK and Esc.
    bool modal;
    { modal = windows[dialog].modal; }
    if (modal)
      self->EndDialog(dialog, id);
    else
      self->DestroyDialog(dialog);
  }
}

void QtUi::Impl::MakeWidget(int window, int id, std::string_view text) {
  Control* c = Find(window, id);
  QWidget* parent = Parent(window);
  if (!c || !parent || c->widget) return;
  const Control copy = *c;
  QWidget* w = nullptr;
  switch (copy.kind) {
    case UiControlKind::kStatic: {
      auto* l = new QLabel(parent);
      l->setAlignment(id < 0 && !copy.centred ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
      if (id >= 0 && window != kMainWindow) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      w = l;
      break;
    }
    case UiControlKind::kButton: {
      auto* b = new QPushButton(parent);
      b->setFocusPolicy(window == kMainWindow ? Qt::NoFocus : Qt::StrongFocus);
      if (window != kMainWindow && id == kIdOk) b->setDefault(true);
      QObject::connect(b, &QPushButton::clicked, [this, window, id] {
        if (window == kMainWindow)
          Command(id);
        else
          DialogCommand(window, id);
      });
      w = b;
      break;
    }
    case UiControlKind::kCheckBox: {
      auto* b = new QCheckBox(parent);
      QObject::connect(b, &QCheckBox::clicked, [this, window, id] { DialogCommand(window, id); });
      w = b;
      break;
    }
    case UiControlKind::kEdit: {
      auto* e = new QLineEdit(parent);
      e->setAlignment(Qt::AlignCenter);
      w = e;
      break;
    }
    case UiControlKind::kTrackbar: {
      auto* t = new Trackbar(parent);
      if (window == kMainWindow) {
        // Releasing the thumb is a scroll action of its own, even when the
        // value did not change since the last move.
        QObject::connect(t, &QSlider::sliderReleased, [this, t] {
          if (handler) handler->OnTrackbarScroll(true, t->value());
        });
      }
      // The program's own range: 0 to 100 until it sets one.
      t->setRange(0, 100);
      QObject::connect(t, &QSlider::valueChanged, [this, window, id, t](int v) {
        if (window == kMainWindow) {
          if (handler) handler->OnTrackbarScroll(!t->isSliderDown(), v);
        } else {
          UiDialogHandler* h = nullptr;
          { h = windows[window].handler; }
          if (h) h->OnSlider(window, id, v);
        }
      });
      w = t;
      break;
    }
    case UiControlKind::kIcon: {
      auto* l = new QLabel(parent);
      l->setAlignment(Qt::AlignCenter);
      l->setPixmap(ProgramIcon().pixmap(copy.rect.Width(), copy.rect.Height()));
      w = l;
      break;
    }
    case UiControlKind::kProgressBar: {
      auto* b = new QProgressBar(parent);
      b->setTextVisible(false);
      b->setRange(0, 100);
      b->setValue(0);
      w = b;
      break;
    }
    case UiControlKind::kListBox:
    case UiControlKind::kComboBox: {
      auto on_select = [this, window, id](int index) {
        UiDialogHandler* h = nullptr;
        { h = windows[window].handler; }
        if (h) h->OnSelect(window, id, index);
      };
      if (copy.kind == UiControlKind::kListBox) {
        auto* l = new QListWidget(parent);
        QObject::connect(l, &QListWidget::currentRowChanged, on_select);
        w = l;
      } else {
        auto* c = new QComboBox(parent);
        QObject::connect(c, QOverload<int>::of(&QComboBox::activated), on_select);
        w = c;
      }
      break;
    }
  }
  c->widget = w;
  w->show();
  if (!text.empty()) {
    const QSignalBlocker block(w);
    const QString t = Q(text);
    if (auto* l = dynamic_cast<QLabel*>(w); l && copy.kind == UiControlKind::kStatic) l->setText(t);
    if (auto* b = dynamic_cast<QAbstractButton*>(w)) b->setText(t);
    if (auto* e = dynamic_cast<QLineEdit*>(w)) e->setText(t);
  }
  Place(window, id);
}

// A text is never cut: a dialog's control grows to the right as far as it
// needs. The main window's row follows the shown picture.
void QtUi::Impl::Place(int window, int id) {
  const Control* c = Find(window, id);
  if (!c || !c->widget) return;
  QWidget* w = c->widget;
  int width = c->rect.Width();
  if (window != kMainWindow &&
      (c->kind == UiControlKind::kStatic || c->kind == UiControlKind::kButton || c->kind == UiControlKind::kCheckBox))
    width = std::max(width, w->sizeHint().width());
  if (window == kMainWindow && w->parentWidget()) {
    const QSize room = w->parentWidget()->size();
    w->setGeometry(ShownControl(c->rect, room.width(), room.height()));
    return;
  }
  w->setGeometry(c->rect.left, c->rect.top, width, c->rect.Height());
}

void QtUi::Impl::ClientResized() {
  if (!main || !canvas) return;
  LayOutClient();
  const QSize now = canvas->parentWidget()->size();
  if (!main->isVisible() || now == QSize(shown_w, shown_h) || (applied.isValid() && applied.elapsed() < 100)) return;
  shown_w = now.width();
  shown_h = now.height();
  fitted = false;
}

// The canvas over the whole client area and the controls in their row, for
// the size the client area has now.
void QtUi::Impl::LayOutClient() {
  if (!canvas) return;
  QWidget* central = canvas->parentWidget();
  std::vector<int> ids;
  {
    canvas->logical = QSize(std::max(1, client_w), std::max(1, client_h - RowHeight()));
    canvas->row_h = RowHeight();
    if (auto w = windows.find(kMainWindow); w != windows.end())
      for (const auto& [id, c] : w->second.controls) ids.push_back(id);
  }
  canvas->setGeometry(0, 0, central->width(), central->height());
  canvas->update();
  for (int id : ids) Place(kMainWindow, id);
}

void QtUi::Impl::BuildDialog(int dialog, QDialog* widget, UiDialogHandler* h, bool modal) {
  const DialogTemplate* t = FindTemplate(dialog);
  {
    Window& w = windows[dialog];
    w = Window{};
    w.widget = widget;
    w.handler = h;
    w.modal = modal;
    if (t) {
      widget->setWindowTitle(t->caption);
      widget->setFixedSize(t->width, t->height);
      w.next_y = t->height;
      for (const TemplateControl& tc : t->controls)
        w.controls[tc.id] = {tc.kind, {tc.x, tc.y, tc.x + tc.w, tc.y + tc.h}, tc.centred, nullptr};
    } else {
      widget->setWindowTitle(QString::number(dialog));
      widget->resize(240, 120);
    }
  }
  if (t)
    for (const TemplateControl& tc : t->controls) MakeWidget(dialog, tc.id, tc.text);
  FitToTexts(dialog);
}

// As a dialog opens, the first control in its resource's order that takes
// input has the focus; an edit field's text is selected, so typing replaces it.
void QtUi::Impl::FocusFirstControl(int dialog) {
  const DialogTemplate* t = FindTemplate(dialog);
  if (!t) return;
  for (const TemplateControl& tc : t->controls) {
    QWidget* w = nullptr;
    {
      if (Control* c = Find(dialog, tc.id)) w = c->widget;
    }
    if (!w || tc.kind == UiControlKind::kStatic || tc.kind == UiControlKind::kIcon ||
        tc.kind == UiControlKind::kProgressBar || !w->isEnabled())
      continue;
    w->setFocus(Qt::TabFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
    return;
  }
}

// The dialog grows to hold every control whose text made it wider.
void QtUi::Impl::FitToTexts(int dialog) {
  QWidget* top = nullptr;
  std::vector<QWidget*> children;
  {
    auto w = windows.find(dialog);
    if (w == windows.end() || dialog == kMainWindow) return;
    top = w->second.widget;
    for (auto& [id, c] : w->second.controls)
      if (c.widget) children.push_back(c.widget);
  }
  if (!top) return;
  int need = top->width();
  for (QWidget* c : children) need = std::max(need, c->geometry().right() + 1 + 8);
  if (need > top->width()) top->setFixedSize(need, top->height());
}

bool QtUi::Impl::MeasureFrame() {
  if (!main) return false;
  const QRect outer = main->frameGeometry(), inner = main->geometry();
  const QMargins m(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                   outer.bottom() - inner.bottom());
  const bool changed = m != frame_margins;
  frame_margins = m;
  return changed;
}

// The client area is what the program asked for, or less to fit the work
// area; the window grows by the menu bar (as tall as it needs at that width)
// and the desktop adds its frame.
void QtUi::Impl::ApplyMainGeometry() {
  if (!main) return;
  if (QScreen* screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen()) {
    work_area = screen->availableGeometry();
  }
  int x, y, w, h, logical_w, logical_h;
  { w = shown_w; }
  QMenuBar* bar = main->menuBar();
  int bar_h = bar->hasHeightForWidth() ? bar->heightForWidth(w) : -1;
  if (bar_h <= 0) bar_h = bar->sizeHint().height();
  {
    menu_h = bar_h;
    // The frame and the menu bar are known only now: the fit is made again.
    if (fitted) {
      const QSize fit = FittedClient();
      shown_w = fit.width();
      shown_h = fit.height();
      KeepOnWorkArea();
    }
    x = main_x;
    y = main_y;
    w = shown_w;
    h = shown_h;
    logical_w = client_w;
    logical_h = client_h;
    applied.start();
  }
  QSize logical;
  { logical = QSize(std::max(1, logical_w), std::max(1, logical_h - RowHeight())); }
  const bool resized = canvas && canvas->logical != logical;
  main->setMinimumSize(160, bar_h + 60);
  if (main->centralWidget()->size() != QSize(w, h)) main->resize(w, h + bar_h);
  if (main->pos() != QPoint(x, y)) main->move(x, y);
  if (!canvas) return;
  LayOutClient();
  if (resized) {
    // A new size erases the client area, and the window procedure repaints
    // what belongs there.
    canvas->picture = QImage();
    canvas->update();
    QMetaObject::invokeMethod(
        root,
        [this] {
          if (handler) handler->OnPaint();
        },
        Qt::QueuedConnection);
  }
}

// --- Construction ----------------------------------------------------------------

QtUi::QtUi(int& argc, char** argv) : d_(std::make_unique<Impl>()) {
  d_->self = this;
  if (!QCoreApplication::instance()) {
    // Whole scale factors keep the picture sharp: every picture pixel covers
    // the same number of screen pixels.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
    d_->app = std::make_unique<QApplication>(argc, argv);
  }
  d_->root = new QObject();
  QGuiApplication::setWindowIcon(ProgramIcon());
  QGuiApplication::setDesktopFileName("kestrel");
}

QtUi::~QtUi() {
#ifdef KESTREL_HAVE_PULSE
  d_->sound_open = false;
  d_->EndSound(false);
  if (d_->sound_thread.joinable()) d_->sound_thread.join();
#endif
  if (d_->key_filter) {
    qApp->removeEventFilter(d_->key_filter);
    delete d_->key_filter;
  }
  for (auto& [id, w] : d_->windows)
    if (id != kMainWindow) delete w.widget;
  d_->timers.clear();
  delete d_->main;
  delete d_->root;
}

bool QtUi::CreateMainWindow(const UiMainWindowDesc& window_desc, UiWindowHandler* handler) {
  Impl& d = *d_;
  d.handler = handler;
  d.background = window_desc.background_rgb;
  d.main = new Impl::MainWin(&d);
  d.main->setWindowTitle(Q(window_desc.caption));
  auto* central = new ClientArea(d.main, [this] { d_->ClientResized(); });
  d.main->setCentralWidget(central);
  d.canvas = new Canvas(central);
  d.canvas->background = Colour(window_desc.background_rgb);
  central->setAutoFillBackground(true);
  QPalette pal = central->palette();
  pal.setColor(QPalette::Window, Colour(window_desc.background_rgb));
  central->setPalette(pal);

  // Menus from the flat resource list.
  std::vector<QMenu*> stack;
  for (const UiMenuEntry& e : window_desc.menu) {
    switch (e.kind) {
      case UiMenuKind::kPopup: {
        QMenu* m = stack.empty() ? d.main->menuBar()->addMenu(Q(e.text)) : stack.back()->addMenu(Q(e.text));
        if (stack.empty()) d.top_menus.push_back(m);
        stack.push_back(m);
        break;
      }
      case UiMenuKind::kEnd:
        if (!stack.empty()) stack.pop_back();
        break;
      case UiMenuKind::kSeparator:
        if (!stack.empty()) stack.back()->addSeparator();
        break;
      case UiMenuKind::kItem: {
        if (stack.empty()) break;
        QAction* a = stack.back()->addAction(Q(e.text));
        a->setEnabled(!e.grayed);
        const int id = e.id;
        QObject::connect(a, &QAction::triggered, [this, id, a](bool checked) {
          // A checkable item toggles itself; the program owns the mark.
          if (a->isCheckable()) a->setChecked(!checked);
          d_->Command(id);
        });
        d.menu[id] = a;
        break;
      }
    }
  }
  d.accelerators.assign(window_desc.accelerators.begin(), window_desc.accelerators.end());
  if (!d.key_filter) {
    d.key_filter = new Impl::KeyFilter(&d);
    qApp->installEventFilter(d.key_filter);
  }
  {
    Impl::Window& w = d.windows[kMainWindow];
    w.widget = d.main;
    d.main_x = d.main_y = 0;
    d.shown_w = d.client_w = std::max(1, window_desc.width);
    d.shown_h = d.client_h = std::max(1, window_desc.height);
    d.fitted = true;
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    d.work_area = screen->availableGeometry();
  }
  d.ApplyMainGeometry();
  if (handler) handler->OnCreate();
  return true;
}

void QtUi::ShowMainWindow() {
  {
    if (!d_->main) return;
    d_->main->show();
    d_->ApplyMainGeometry();
    // Let the desktop frame the window before the program measures it.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2000 && d_->main && !(d_->main->windowHandle() && d_->main->windowHandle()->isExposed()))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    d_->MeasureFrame();
  }
}

void QtUi::DestroyMainWindow() {
  Impl& d = *d_;
  if (!d.main) return;
  if (d.handler) d.handler->OnDestroy();
  std::vector<QWidget*> dialogs;
  {
    for (auto& [id, w] : d.windows)
      if (id != kMainWindow && !w.modal) dialogs.push_back(w.widget);
    d.windows.clear();
    d.menu.clear();
  }
  for (QWidget* w : dialogs) w->deleteLater();
  d.timers.clear();
  d.handler = nullptr;
  d.main->hide();
  d.main->deleteLater();
  d.main = nullptr;
  d.canvas = nullptr;
}

void QtUi::SetCaption(std::string_view text) {
  if (d_->main) d_->main->setWindowTitle(Q(text));
}

void QtUi::SetForeground() {
  {
    if (!d_->main) return;
    d_->main->raise();
    d_->main->activateWindow();
  }
}

void QtUi::TakeFocus() {
  {
    if (d_->main) d_->main->setFocus();
  }
}

void QtUi::AcceptDrops(bool accept) { d_->accept_drops = accept; }

void QtUi::PostTask(std::function<void()> task) {
  QMetaObject::invokeMethod(d_->root, std::move(task), Qt::QueuedConnection);
}

void QtUi::PostCommand(int command) {
  QMetaObject::invokeMethod(
      d_->root, [this, command] { d_->Command(command); }, Qt::QueuedConnection);
}

void QtUi::SetTimer(int timer_id, int period_ms) {
  {
    auto& t = d_->timers[timer_id];
    if (!t) {
      t = std::make_unique<QTimer>();
      QObject::connect(t.get(), &QTimer::timeout, [this, timer_id] {
        if (d_->handler) d_->handler->OnTimer(timer_id);
      });
    }
    t->start(period_ms);
  }
}

void QtUi::KillTimer(int timer_id) {
  {
    auto t = d_->timers.find(timer_id);
    if (t == d_->timers.end()) return;
    // The timer may be the sender of the tick being handled.
    t->second->stop();
    t->second.release()->deleteLater();
    d_->timers.erase(t);
  }
}

int QtUi::RunMessageLoop() { return QApplication::exec(); }

void QtUi::PostQuit(int exit_code) {
  QMetaObject::invokeMethod(
      d_->root, [exit_code] { QCoreApplication::exit(exit_code); }, Qt::QueuedConnection);
}

// --- Geometry ---------------------------------------------------------------------

void QtUi::MoveWindow(int window, int x, int y, int width, int height) {
  {
    auto w = d_->windows.find(window);
    if (w == d_->windows.end()) return;
    if (window == kMainWindow) {
      QSize extras = d_->reported_extras;
      if (extras.width() < 0) extras = d_->Extras();
      d_->main_x = x;
      d_->main_y = y;
      const int w = std::max(1, width - extras.width()), h = std::max(1, height - extras.height());
      // A size the user gave the window stays while the program's own size
      // does not change (every run's first picture sets it again).
      if (w != d_->client_w || h != d_->client_h || d_->fitted) {
        d_->client_w = w;
        d_->client_h = h;
        d_->fitted = true;
        const QSize fit = d_->FittedClient();
        d_->shown_w = fit.width();
        d_->shown_h = fit.height();
      }
      d_->KeepOnWorkArea();
    } else {
      w->second.rect = {x, y, x + width, y + height};
    }
  }
  {
    if (window == kMainWindow) {
      d_->ApplyMainGeometry();
      return;
    }
    auto w = d_->windows.find(window);
    if (w != d_->windows.end() && w->second.widget) {
      const UiRect r = w->second.rect;
      w->second.widget->move(r.left, r.top);
    }
  }
}

UiRect QtUi::WindowRect(int window) {
  auto w = d_->windows.find(window);
  if (w == d_->windows.end()) return {};
  if (window == kMainWindow) {
    const QSize extras = d_->Extras();
    d_->reported_extras = extras;
    return {d_->main_x, d_->main_y, d_->main_x + d_->shown_w + extras.width(),
            d_->main_y + d_->shown_h + extras.height()};
  }
  if (w->second.widget) {
    QRect f = w->second.widget->frameGeometry();
    // Not framed yet (the desktop frames it once shown): it will get the
    // frame the main window has, so a window placed beside it now is not
    // covered then.
    if (f == w->second.widget->geometry()) f.setSize(f.size().grownBy(d_->frame_margins));
    return {f.x(), f.y(), f.x() + f.width(), f.y() + f.height()};
  }
  return w->second.rect;
}

UiRect QtUi::ClientRect(int window) {
  auto w = d_->windows.find(window);
  if (w == d_->windows.end()) return {};
  if (window == kMainWindow) {
    d_->reported_extras = d_->Extras();
    return {0, 0, d_->shown_w, d_->shown_h};
  }
  if (w->second.widget) return {0, 0, w->second.widget->width(), w->second.widget->height()};
  return {0, 0, w->second.rect.Width(), w->second.rect.Height()};
}

UiPoint QtUi::ClientOrigin() {
  return {d_->main_x + d_->frame_margins.left(), d_->main_y + d_->frame_margins.top() + d_->menu_h};
}

int QtUi::ScreenWidth() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 1024;
}

int QtUi::ScreenHeight() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 768;
}

UiRect QtUi::WorkArea() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return {0, 0, ScreenWidth(), ScreenHeight()};
  const QRect a = s->availableGeometry();
  return {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
}

// --- Menus ------------------------------------------------------------------------

void QtUi::CheckMenuItem(int command, bool checked) {
  auto m = d_->menu.find(command);
  if (m == d_->menu.end()) return;
  m->second->setCheckable(true);
  m->second->setChecked(checked);
}

void QtUi::EnableMenuItem(int command, bool enabled) {
  if (auto m = d_->menu.find(command); m != d_->menu.end()) m->second->setEnabled(enabled);
}

void QtUi::EnableTopMenu(int position, bool enabled) {
  if (position >= 0 && position < static_cast<int>(d_->top_menus.size()))
    d_->top_menus[position]->menuAction()->setEnabled(enabled);
}

void QtUi::DeleteMenuItem(int command) {
  if (auto m = d_->menu.find(command); m != d_->menu.end()) m->second->setVisible(false);
}

void QtUi::SetMenuItemText(int command, std::string_view text) {
  if (auto m = d_->menu.find(command); m != d_->menu.end()) m->second->setText(Q(text));
}

void QtUi::DrawMenuBar() {}

void QtUi::MakeRadioGroup(std::span<const int> commands) {
  if (!d_->main) return;
  // Exclusive, so drawn as radio items; the program sets the marks itself.
  auto* group = new QActionGroup(d_->main);
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (int id : commands) {
    auto m = d_->menu.find(id);
    if (m == d_->menu.end()) continue;
    m->second->setCheckable(true);
    group->addAction(m->second);
  }
}

// --- Controls -----------------------------------------------------------------------

void QtUi::CreateControl(int window, int control, UiControlKind kind, std::string_view text, int x, int y, int width,
                         int height) {
  auto w = d_->windows.find(window);
  if (w == d_->windows.end() || w->second.controls.count(control)) return;
  w->second.controls[control] = {kind, {x, y, x + width, y + height}, false, nullptr};
  d_->MakeWidget(window, control, text);
}

void QtUi::MoveControl(int window, int control, int x, int y, int width, int height) {
  Impl::Control* c = d_->Ensure(window, control);
  if (!c) return;
  c->rect = {x, y, x + width, y + height};
  d_->Place(window, control);
}

void QtUi::EnableControl(int window, int control, bool enabled) {
  if (QWidget* w = d_->Widget<QWidget>(window, control)) w->setEnabled(enabled);
}

void QtUi::SetText(int window, int control, std::string_view text) {
  Impl::Control* c = d_->Ensure(window, control);
  if (!c || !c->widget) return;
  const QSignalBlocker block(c->widget);  // programme changes are no user input
  const QString t = Q(text);
  switch (c->kind) {
    case UiControlKind::kStatic: static_cast<QLabel*>(c->widget)->setText(t); break;
    case UiControlKind::kButton:
    case UiControlKind::kCheckBox: static_cast<QAbstractButton*>(c->widget)->setText(t); break;
    case UiControlKind::kEdit:
      if (auto* e = static_cast<QLineEdit*>(c->widget); e->text() != t) e->setText(t);
      break;
    default: return;
  }
  d_->Place(window, control);
}

std::string QtUi::GetText(int window, int control) {
  const Impl::Control* c = d_->Find(window, control);
  if (!c || !c->widget) return {};
  switch (c->kind) {
    case UiControlKind::kStatic: return S(static_cast<QLabel*>(c->widget)->text());
    case UiControlKind::kButton:
    case UiControlKind::kCheckBox: return S(static_cast<QAbstractButton*>(c->widget)->text());
    case UiControlKind::kEdit: return S(static_cast<QLineEdit*>(c->widget)->text());
    default: return {};
  }
}

int QtUi::GetInt(int window, int control, bool* ok) {
  const std::string t = GetText(window, control);
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  const bool good = !t.empty() && end && *end == 0;
  if (ok) *ok = good;
  return good ? static_cast<int>(v) : 0;
}

void QtUi::SetRange(int window, int control, int min, int max) {
  QWidget* w = d_->Widget<QWidget>(window, control);
  const QSignalBlocker block(w);
  if (auto* t = dynamic_cast<QSlider*>(w)) t->setRange(min, max);
  if (auto* b = dynamic_cast<QProgressBar*>(w)) b->setRange(min, max);
}

void QtUi::SetTickFrequency(int window, int control, int frequency) {
  if (auto* t = d_->Widget<QSlider>(window, control)) t->setTickInterval(frequency);
}

// The thumb the user holds stays where the user has it.
void QtUi::SetPosition(int window, int control, int position) {
  QWidget* w = d_->Widget<QWidget>(window, control);
  const QSignalBlocker block(w);
  if (auto* t = dynamic_cast<QSlider*>(w); t && !t->isSliderDown()) t->setValue(position);
  if (auto* b = dynamic_cast<QProgressBar*>(w)) b->setValue(std::clamp(position, b->minimum(), b->maximum()));
}

int QtUi::GetPosition(int window, int control) {
  if (auto* t = d_->Existing<QSlider>(window, control)) return t->value();
  if (auto* b = d_->Existing<QProgressBar>(window, control)) return b->value();
  return 0;
}

void QtUi::SetSelection(int window, int control, int start, int end) {
  if (auto* t = d_->Widget<Trackbar>(window, control)) t->SetSelection(true, start, end);
}

void QtUi::SetMarks(int window, int control, const std::vector<int>& positions) {
  if (auto* t = d_->Widget<Trackbar>(window, control)) t->SetMarks(positions);
}

std::vector<int> QtUi::GetMarks(int window, int control) {
  if (auto* t = d_->Widget<Trackbar>(window, control)) return t->Marks();
  return {};
}

void QtUi::ClearSelection(int window, int control) {
  if (auto* t = d_->Widget<Trackbar>(window, control)) t->SetSelection(false, 0, 0);
}

void QtUi::SetCheck(int window, int control, bool checked) {
  if (auto* b = d_->Widget<QCheckBox>(window, control)) {
    const QSignalBlocker block(b);
    b->setChecked(checked);
  }
}

bool QtUi::GetCheck(int window, int control) {
  auto* b = d_->Existing<QCheckBox>(window, control);
  return b && b->isChecked();
}

// A list's selection stays at its index as items come and go, and is none
// once the index lies beyond the list.
void QtUi::ListAdd(int window, int control, std::string_view text) {
  QWidget* w = d_->Widget<QWidget>(window, control);
  const QSignalBlocker block(w);
  if (auto* l = dynamic_cast<QListWidget*>(w)) {
    const int selected = l->currentRow();
    l->addItem(Q(text));
    l->setCurrentRow(selected);
  } else if (auto* b = dynamic_cast<QComboBox*>(w)) {
    const int selected = b->currentIndex();
    b->addItem(Q(text));
    b->setCurrentIndex(selected);
  }
}

void QtUi::ListDelete(int window, int control, int index) {
  QWidget* w = d_->Widget<QWidget>(window, control);
  const QSignalBlocker block(w);
  if (auto* l = dynamic_cast<QListWidget*>(w)) {
    if (index < 0 || index >= l->count()) return;
    const int selected = l->currentRow();
    delete l->takeItem(index);
    l->setCurrentRow(selected < l->count() ? selected : -1);
  } else if (auto* b = dynamic_cast<QComboBox*>(w)) {
    if (index < 0 || index >= b->count()) return;
    const int selected = b->currentIndex();
    b->removeItem(index);
    b->setCurrentIndex(selected < b->count() ? selected : -1);
  }
}

void QtUi::ListClear(int window, int control) {
  QWidget* w = d_->Widget<QWidget>(window, control);
  const QSignalBlocker block(w);
  if (auto* l = dynamic_cast<QListWidget*>(w)) l->clear();
  if (auto* b = dynamic_cast<QComboBox*>(w)) b->clear();
}

void QtUi::ListSelect(int window, int control, int index) {
  QWidget* w = d_->Widget<QWidget>(window, control);
  const QSignalBlocker block(w);
  if (auto* l = dynamic_cast<QListWidget*>(w)) l->setCurrentRow(index);
  if (auto* b = dynamic_cast<QComboBox*>(w)) b->setCurrentIndex(index);
}

int QtUi::ListSelection(int window, int control) {
  if (auto* l = d_->Existing<QListWidget>(window, control)) return l->currentRow();
  if (auto* b = d_->Existing<QComboBox>(window, control)) return b->currentIndex();
  return -1;
}

int QtUi::ListCount(int window, int control) {
  if (auto* l = d_->Existing<QListWidget>(window, control)) return l->count();
  if (auto* b = d_->Existing<QComboBox>(window, control)) return b->count();
  return 0;
}

// --- Dialogs --------------------------------------------------------------------------

bool QtUi::CreateModeless(int dialog, UiDialogHandler* handler) {
  if (DialogExists(dialog)) DestroyDialog(dialog);
  auto* w = new Impl::Dialog(d_.get(), dialog, d_->main);
  w->setModal(false);
  d_->BuildDialog(dialog, w, handler, false);
  if (handler) handler->OnInit(dialog);
  // Shown once the caller has placed it (MoveWindow right after this call
  // comes before the show), so the desktop maps it where it belongs.
  QPointer<QWidget> shown(w);
  QMetaObject::invokeMethod(
      d_->root,
      [shown] {
        if (shown) shown->show();
      },
      Qt::QueuedConnection);
  return true;
}

void QtUi::DestroyDialog(int dialog) {
  QWidget* widget = nullptr;
  bool modal = false;
  {
    auto w = d_->windows.find(dialog);
    if (w == d_->windows.end() || dialog == kMainWindow) return;
    modal = w->second.modal;
    if (modal) {
      w->second.ended = true;
      w->second.end_code = kIdCancel;
    } else {
      widget = w->second.widget;
      d_->windows.erase(w);
    }
  }
  if (modal) {
    EndDialog(dialog, kIdCancel);
    return;
  }
  if (widget) {
    widget->deleteLater();
  }
}

bool QtUi::DialogExists(int dialog) { return dialog != kMainWindow && d_->windows.count(dialog) > 0; }

int QtUi::RunModal(int dialog, UiDialogHandler* handler) {
  Impl::Dialog w(d_.get(), dialog, d_->main);
  d_->BuildDialog(dialog, &w, handler, true);
  if (handler) handler->OnInit(dialog);
  bool ended;
  int code;
  {
    ended = d_->windows[dialog].ended;
    code = d_->windows[dialog].end_code;
  }
  if (!ended) {
    d_->FocusFirstControl(dialog);
    code = w.exec();
  }
  d_->windows.erase(dialog);
  return code;
}

void QtUi::EndDialog(int dialog, int code) {
  QDialog* widget = nullptr;
  {
    auto w = d_->windows.find(dialog);
    if (w == d_->windows.end()) return;
    w->second.ended = true;
    w->second.end_code = code;
    if (w->second.modal) widget = static_cast<QDialog*>(w->second.widget);
  }
  if (widget) {
    { widget->done(code); }
  } else {
    DestroyDialog(dialog);
  }
}

namespace {
// A file dialog that takes an existing file as well as a folder: the
// folder mode's Choose accepts a file selected or typed too.
class FileOrFolderDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && QFileInfo(chosen.front()).isFile()) {
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }
};

}  // namespace

bool QtUi::FileDialog(UiFileDialogKind kind, std::span<const UiFileFilter> filters, std::string_view default_extension,
                      std::string& path) {
  QStringList list;
  for (const UiFileFilter& f : filters) {
    // The description names its patterns already ("AVI File (*.avi)"):
    // they are said once, as the patterns the dialog matches.
    QString description = Q(f.description);
    if (const qsizetype open = description.lastIndexOf(" ("); open > 0 && description.endsWith(')'))
      description.truncate(open);
    QString pattern = Q(f.pattern);
    pattern.replace(';', ' ');
    list << description + " (" + pattern.simplified() + ")";
  }
  FileOrFolderDialog dialog(d_->main, QString(), Q(path));
  dialog.setNameFilters(list);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (kind == UiFileDialogKind::kOpenFileOrFolder) {
    // The desktop's own dialog would choose folders only.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowTitle("Open");
  } else if (kind == UiFileDialogKind::kOpen) {
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
  } else {
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!default_extension.empty()) dialog.setDefaultSuffix(Q(default_extension));
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  path = S(dialog.selectedFiles().front());
  return true;
}

// --- Messages -------------------------------------------------------------------------

void QtUi::ShowMessage(std::string_view title, std::string_view text, UiIcon icon) {
  const QMessageBox::Icon i = icon == UiIcon::kError     ? QMessageBox::Critical
                              : icon == UiIcon::kWarning ? QMessageBox::Warning
                                                         : QMessageBox::Information;
  const QString t = Q(title), m = Q(text);
  {
    QMessageBox box(i, t, m, QMessageBox::Ok, d_->main);
    box.exec();
  }
}

bool QtUi::AskYesNo(std::string_view title, std::string_view text) {
  QMessageBox box(QMessageBox::Question, Q(title), Q(text), QMessageBox::Yes | QMessageBox::No, d_->main);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void QtUi::Beep() {
  { QApplication::beep(); }
}

void QtUi::ShellOpen(std::string_view url) {
  const QUrl u(Q(url));
  { QDesktopServices::openUrl(u); }
}

// --- Sound ----------------------------------------------------------------------------

bool QtUi::OpenSound(int sample_rate) {
#ifdef KESTREL_HAVE_PULSE
  Impl& d = *d_;
  d.EndSound(false);
  std::lock_guard life(d.sound_life);
  if (d.sound_thread.joinable()) d.sound_thread.join();  // a stream still playing out
  const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(sample_rate), 2};
  // A tenth of a second in the server: the sound follows a pause at once.
  const uint32_t tenth = static_cast<uint32_t>(sample_rate) * 4 / 10;
  const pa_buffer_attr buffer{static_cast<uint32_t>(-1), tenth, static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                              static_cast<uint32_t>(-1)};
  int error = 0;
  pa_simple* stream = pa_simple_new(nullptr, kProgramName.data(), PA_STREAM_PLAYBACK, nullptr, "Preview", &format,
                                    nullptr, &buffer, &error);
  if (!stream) return false;  // no sound server: a silent preview
  if (!d.sound_ring) d.sound_ring = std::make_unique<SoundRing>(static_cast<size_t>(sample_rate) * 4 * 4);
  d.sound_ring->Clear();
  {
    std::lock_guard lock(d.sound_mutex);
    d.sound_quit = d.sound_playing = d.sound_draining = false;
  }
  d.sound_thread = std::thread([&d, stream] { d.PlayQueuedSound(stream); });
  d.sound_open = true;
  return true;
#else
  (void)sample_rate;
  return false;
#endif
}

void QtUi::QueueSound(const int16_t* pairs, size_t frames) {
  if (!d_->sound_open.load()) return;
  d_->sound_ring->Put(reinterpret_cast<const uint8_t*>(pairs), frames * 4);
#ifdef KESTREL_HAVE_PULSE
  d_->sound_cv.notify_all();
#endif
}

void QtUi::PlaySound(bool play) {
#ifdef KESTREL_HAVE_PULSE
  {
    std::lock_guard lock(d_->sound_mutex);
    d_->sound_playing = play;
  }
  d_->sound_cv.notify_all();
#else
  (void)play;
#endif
}

void QtUi::CloseSound() {
  d_->sound_open = false;
#ifdef KESTREL_HAVE_PULSE
  d_->EndSound(true);
#endif
}

// --- Drawing --------------------------------------------------------------------------

void QtUi::DrawBgr24(const uint8_t* rows, int width, int height, int stride) {
  if (!rows || width <= 0 || height <= 0) return;
  // Copied now: the caller reuses its buffer at once.
  QImage img(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = rows + static_cast<ptrdiff_t>(height - 1 - y) * stride;
    uint8_t* dst = img.scanLine(y);
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  d_->frames.fetch_add(1);
  {
    if (!d_->canvas) return;
    QImage& pic = d_->canvas->picture;
    const QSize client = d_->LogicalClient();
    if (pic.size() != client) {
      QImage grown(client.expandedTo(img.size()), QImage::Format_RGB888);
      grown.fill(d_->canvas->background);
      pic = grown;
    }
    QPainter painter(&pic);
    painter.drawImage(0, 0, img);
    painter.end();
    d_->canvas->update();
  }
}

void QtUi::FillRect(const UiRect& rect, uint32_t rgb) {
  {
    if (!d_->canvas) return;
    QImage& pic = d_->canvas->picture;
    if (pic.isNull()) {
      pic = QImage(d_->LogicalClient(), QImage::Format_RGB888);
      pic.fill(d_->canvas->background);
    }
    QPainter painter(&pic);
    painter.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), Colour(rgb));
    painter.end();
    d_->canvas->update();
  }
}

// The overlay is drawn by us over the picture area, converted to RGB with
// the ITU-R BT.601 studio range that overlay hardware applies.
bool QtUi::CreateOverlay(int width, int height) {
  d_->overlay_exists = true;
  d_->overlay_w = width;
  d_->overlay_h = height;
  return true;
}

void QtUi::DestroyOverlay() {
  { d_->overlay_exists = false; }
  HideOverlay();
}

bool QtUi::DrawYuy2(const uint8_t* rows, int width, int height, int stride) {
  int ow, oh;
  {
    if (!d_->overlay_exists) return false;
    ow = d_->overlay_w;
    oh = d_->overlay_h;
  }
  const int w = std::min(width, ow) & ~1, h = std::min(height, oh);
  if (!rows || w <= 0 || h <= 0) return true;
  QImage img(w, h, QImage::Format_RGB888);
  auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rows + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* dst = img.scanLine(y);
    for (int x = 0; x < w; x += 2) {
      const int u = src[2 * x + 1] - 128, v = src[2 * x + 3] - 128;
      for (int k = 0; k < 2; ++k) {
        const int c = 298 * (src[2 * (x + k)] - 16);
        dst[3 * (x + k)] = clamp((c + 409 * v + 128) >> 8);
        dst[3 * (x + k) + 1] = clamp((c - 100 * u - 208 * v + 128) >> 8);
        dst[3 * (x + k) + 2] = clamp((c + 516 * u + 128) >> 8);
      }
    }
  }
  d_->frames.fetch_add(1);
  if (d_->canvas) {
    d_->canvas->overlay = img;
    d_->canvas->update();
  }
  return true;
}

void QtUi::PlaceOverlay(const UiRect& source, const UiRect& destination, uint32_t) {
  const UiPoint origin = ClientOrigin();
  const QRect src(source.left, source.top, source.Width(), source.Height());
  const QRect dst(destination.left - origin.x, destination.top - origin.y, destination.Width(), destination.Height());
  {
    if (!d_->canvas) return;
    d_->canvas->overlay_source = src;
    d_->canvas->overlay_target = dst;
    d_->canvas->overlay_shown = true;
    d_->canvas->update();
  }
}

void QtUi::HideOverlay() {
  {
    if (!d_->canvas) return;
    d_->canvas->overlay_shown = false;
    d_->canvas->update();
  }
}

int QtUi::FramesDrawn() const { return d_->frames.load(); }

uint32_t QtUi::ShownPixel(int x, int y) const {
  if (!d_->canvas) return 0;
  const QImage shot = d_->canvas->grab().toImage();
  if (!shot.valid(x, y)) return 0;
  return shot.pixel(x, y) & 0xFFFFFF;
}

void QtUi::ProcessEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

uint64_t QtUi::MainWindowNativeId() const { return d_->main ? static_cast<uint64_t>(d_->main->winId()) : 0; }

UiRect QtUi::ClientAreaOnScreen() const {
  if (!d_->canvas) return {};
  const QWidget* central = d_->canvas->parentWidget();
  const QPoint at = central->mapToGlobal(QPoint(0, 0));
  return {at.x(), at.y(), at.x() + central->width(), at.y() + central->height()};
}

}  // namespace kestrel
