#include "app/qt_main.h"

#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/qt_ui.h"
#include "run/program.h"

namespace kestrel {

int RunQtGui(int argc, char** argv) {
  QtUi ui(argc, argv);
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
