#include "app/qt_main.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/qt_ui.h"
#include "run/program.h"

namespace kestrel {

namespace {

// A screen that cannot be reached is fatal inside Qt's start (an abort):
// said as the command line says it, with its exit status.
void NoScreenAtStart(QtMsgType type, const QMessageLogContext&, const QString& text) {
  std::fprintf(stderr, "%s\n", qPrintable(text));
  if (type != QtFatalMsg) return;
  std::fprintf(stderr, "kestrel: %s\n", kNoDisplay);
  std::fflush(stderr);
  ::_exit(2);
}

}  // namespace

int RunQtGui(int argc, char** argv) {
  const QtMessageHandler previous = qInstallMessageHandler(NoScreenAtStart);
  QtUi ui(argc, argv);
  qInstallMessageHandler(previous);
  Program p;
  MainWindow window(p, ui);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!window.Start(args)) return 1;
  return window.Run();
}

}  // namespace kestrel

// The module's entry, found by name when kestrel opens its window.
extern "C" __attribute__((visibility("default"))) int kestrel_gui_main(int argc, char** argv) {
  return kestrel::RunQtGui(argc, argv);
}
