// Feeds arbitrary bytes to the whole input side and the video decoder: the
// first byte picks the stream kind the file is named for, the rest is the
// file. A first-picture run, then an indexing run and a decoding range run.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "app/run_events.h"
#include "common/ui_headless.h"
#include "platform/output_file.h"
#include "project/project_file.h"
#include "run/program.h"
#include "run/run_driver.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int fd = memfd_create("stream", 0);
  if (fd < 0) return 0;
  if (::write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
    ::close(fd);
    return 0;
  }
  // The kind is detected from the name and the bytes; a ".ts" name forces 2.
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  std::string link = std::string("/tmp/kestrel-fuzz-") + std::to_string(::getpid()) + ((data[0] & 1) ? ".ts" : ".vob");
  ::unlink(link.c_str());
  if (::symlink(name.c_str(), link.c_str()) != 0) {
    ::close(fd);
    return 0;
  }
  {
    HeadlessUi ui;
    Program p;
    FollowRuns follow_p{p, ui};
    p.settings.iDCT_Algorithm = 1 + data[0] % 5;
    if (AppendFile(p.files, link)) {
      ResetForNewFileList(p);
      SelectWholeInput(p);
      RunOnThisThread(p, kModeFirstPicture);
      if (p.run.decoder_ready.load()) {
        p.project.file = std::make_unique<OutputFile>();
        if (!p.project.file->Create("/dev/null")) __builtin_trap();
        p.run.project_output_active.store(1);
        RunOnThisThread(p, kModeRange);
        RunOnThisThread(p, kModeRange);  // decoding, no outputs
      }
    }
  }
  ::unlink(link.c_str());
  ::close(fd);
  return 0;
}
