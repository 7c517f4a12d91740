#include "platform/process_priority.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>

namespace kestrel {

bool ApplyProcessPriority(int priority) {
  int nice;
  switch (priority) {
    case 1: nice = kNiceHigh; break;
    case 2: nice = kNiceNormal; break;
    case 3: nice = kNiceIdle; break;
    default: return false;
  }
  // Linux keeps the nice value per thread, so a priority class for the whole
  // process means setting it on each of its threads.
  bool ok = setpriority(PRIO_PROCESS, 0, nice) == 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) {
      char* end;
      long tid = std::strtol(e->d_name, &end, 10);
      if (*end != '\0' || tid <= 0) continue;
      // A thread may end while the list is read.
      if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH) ok = false;
    }
    closedir(tasks);
  }
  return ok;
}

}  // namespace kestrel
