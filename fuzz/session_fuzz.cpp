// Feeds arbitrary session files to Load Session as the command line's jobs
// use it, beside a small stream that the session's AddFile lines can name
// as "@IN@" (see fuzz_files.h): the session's files, range and options are
// taken, the first-picture run made, and the session written out again.
#include <cstdint>
#include <string>

#include "app/session_file.h"
#include "fuzz_files.h"
#include "run/program.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path;
  if (!fuzz::WriteFileBesideStream(data, size, "s.ksf", &path)) return 0;
  Program p;
  std::string error;
  if (LoadSessionForJob(p, path, &error)) FormatSession(p);
  return 0;
}
