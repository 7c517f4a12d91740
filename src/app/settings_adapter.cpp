#include "app/settings_adapter.h"

#include <cstdio>
#include <cstdlib>

#include "platform/cpu_features.h"

namespace kestrel {

Settings DefaultSettingsForCpu() {
  Settings s;
  s.iDCT_Algorithm = DefaultIdctAlgorithm(DetectCpuFeatures());
  return s;
}

void LoadSettingsIfPresent(const std::string&, Settings&) {}

bool ApplySettingText(Settings& s, const std::string& key, const std::string& value, std::string* error) {
  auto one = [&](int32_t& f) { f = std::atoi(value.c_str()); return true; };
  if (key == "iDCT_Algorithm") return one(s.iDCT_Algorithm);
  if (key == "Field_Operation") return one(s.Field_Operation);
  if (key == "Track_Number") return one(s.Track_Number);
  if (key == "MPEG2_Transport_PID") {
    unsigned a = 0, b = 0;
    if (std::sscanf(value.c_str(), "%X,%X", &a, &b) != 2) {
      *error = "MPEG2_Transport_PID needs two hex values";
      return false;
    }
    s.MPEG2_Transport_PID[0] = static_cast<int32_t>(a);
    s.MPEG2_Transport_PID[1] = static_cast<int32_t>(b);
    return true;
  }
  *error = "unknown settings key " + key;
  return false;
}

}  // namespace kestrel
