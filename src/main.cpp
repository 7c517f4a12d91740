#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "platform/av_module.h"

namespace {

// The window lives in kestrel-gui.so beside the executable, loaded only when
// it is opened: the command line does not pay for loading Qt.
int RunGuiModule(int argc, char** argv) {
  std::string error;
  auto entry =
      reinterpret_cast<int (*)(int, char**)>(kestrel::LoadKestrelModule("kestrel-gui.so", "kestrel_gui_main", &error));
  if (!entry) {
    std::fprintf(stderr, "kestrel: the window is not available: %s\n", error.c_str());
    return 2;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef KESTREL_HAVE_QT
  kestrel::SetGuiEntry(RunGuiModule);
#endif
  return kestrel::RunCommandLine(argc, argv);
}
