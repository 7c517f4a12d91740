#pragma once

// The layouts and texts of the program's dialogs: statistics, file list,
// about, normalization, delay, luminance, clip and resize, compression and
// the WAV format refusal. Labels have negative ids.

#include <vector>

#include "app/ui_services.h"

namespace kestrel {

// What a dialog resource holds, in pixels: the shell names the controls, the
// layout is ours. An interface toolkit builds each dialog from its layout.
struct TemplateControl {
  int id;
  UiControlKind kind;
  const char* text;
  int x, y, w, h;
  bool centred = false;  // labels (negative ids) are left-aligned unless centred
};
struct DialogTemplate {
  int dialog;
  const char* caption;
  int width, height;
  std::vector<TemplateControl> controls;
};

// The layout of a dialog resource; null for an id that has none.
const DialogTemplate* FindTemplate(int dialog);

}  // namespace kestrel
