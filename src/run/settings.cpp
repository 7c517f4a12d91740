/*
 * Builds the default settings and folds the normalisation switch into the stored ratio.
 */
#include "run/settings.h"

namespace kestrel {

Settings DefaultSettings(int idct_default) {
  Settings s;
  s.iDCT_Algorithm = idct_default;
  return s;
}

int32_t CombinedNormRatio(const Settings& s) { return s.Norm_Ratio + (s.Norm_Enabled ? 100 : 0); }

void SetCombinedNormRatio(Settings& s, int32_t stored) {
  // 190 loads as on with 90, 90 as off.
  s.Norm_Enabled = stored > 100 ? 1 : 0;
  s.Norm_Ratio = stored > 100 ? stored - 100 : stored;
}

}  // namespace kestrel
