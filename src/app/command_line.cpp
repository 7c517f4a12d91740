#include "app/command_line.h"

#include <cstdio>

namespace kestrel {

int RunCommandLine(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "kestrel: no command yet\n");
  return 2;
}

}  // namespace kestrel
