#pragma once

#include <string>

#include "app/settings.h"

namespace kestrel {

// Defaults with the transform chosen from this processor.
Settings DefaultSettingsForCpu();
// Reads the settings file when it exists; a missing file leaves the defaults.
void LoadSettingsIfPresent(const std::string& path, Settings& s);
// One KEY=VALUE as the settings file writes it.
bool ApplySettingText(Settings& s, const std::string& key, const std::string& value, std::string* error);

}  // namespace kestrel
