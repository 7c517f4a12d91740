#pragma once

#include <string>

#include "app/settings_file.h"
#include "run/settings.h"

namespace kestrel {

// Settings from the file; a missing file or one of another version gives
// the defaults, with the transform chosen from this processor.
SettingsLoadResult LoadSettingsIfPresent(const std::string& path, Settings& s);
// One KEY=VALUE as the settings file writes it.
bool ApplySettingText(Settings& s, const std::string& key, const std::string& value, std::string* error);

}  // namespace kestrel
