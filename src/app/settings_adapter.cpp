#include "app/settings_adapter.h"

#include <fstream>

#include "app/settings_file.h"
#include "platform/cpu_features.h"

namespace kestrel {

Settings DefaultSettingsForCpu() { return SettingsBeforeLoading(DefaultIdctAlgorithm(DetectCpuFeatures())); }

void LoadSettingsIfPresent(const std::string& path, Settings& s) {
  if (!std::ifstream(path)) return;
  // No screen here: the window position is kept as read.
  LoadSettingsFile(path, s, DefaultIdctAlgorithm(DetectCpuFeatures()), 1 << 20, 1 << 20);
}

bool ApplySettingText(Settings& s, const std::string& key, const std::string& value, std::string* error) {
  return ParseSettingAssignment(key + "=" + value, s, error);
}

}  // namespace kestrel
