#include "app/settings_adapter.h"

#include "app/settings_file.h"
#include "platform/cpu_features.h"

namespace kestrel {

SettingsLoadResult LoadSettingsIfPresent(const std::string& path, Settings& s) {
  // The loader applies the defaults itself when the file is missing or of
  // another version. No screen here: the window position is kept as read.
  const int idct = DefaultIdctAlgorithm(DetectCpuFeatures());
  s = SettingsBeforeLoading(idct);
  return LoadSettingsFile(path, s, idct, 1 << 20, 1 << 20);
}

bool ApplySettingText(Settings& s, const std::string& key, const std::string& value, std::string* error) {
  return ParseSettingAssignment(key + "=" + value, s, error);
}

}  // namespace kestrel
