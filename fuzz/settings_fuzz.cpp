// Feeds arbitrary bytes to the settings readers: the file KESTREL.ini is
// read with, and each line as a --set assignment. What the file reader
// takes, written out and read again, reads the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings_file.h"
#include "fuzz_files.h"
#include "run/settings.h"

using namespace kestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::ScratchDir() + "/KESTREL.ini";
  if (!fuzz::WriteScratch(path, data, size)) return 0;
  Settings settings = SettingsBeforeLoading(1);
  LoadSettingsFile(path, settings, 1, 1920, 1080);
  const std::string written = FormatSettingsFile(settings);
  const std::string again = fuzz::ScratchDir() + "/again.ini";
  if (!fuzz::WriteScratch(again, reinterpret_cast<const uint8_t*>(written.data()), written.size())) return 0;
  Settings reread = SettingsBeforeLoading(1);
  LoadSettingsFile(again, reread, 1, 1920, 1080);
  if (FormatSettingsFile(reread) != written) __builtin_trap();

  const std::string_view all(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string error;
    ParseSettingAssignment(all.substr(at, end - at), settings, &error);
    at = end + 1;
  }
  return 0;
}
