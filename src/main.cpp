#include "app/command_line.h"
#ifdef KESTREL_HAVE_QT
#include "app/qt_main.h"
#endif

int main(int argc, char** argv) {
#ifdef KESTREL_HAVE_QT
  kestrel::SetGuiEntry(kestrel::RunQtGui);
#endif
  return kestrel::RunCommandLine(argc, argv);
}
