#pragma once

// Open Disc's dialog: the disc's titles with their duration, chapters,
// angles and languages, and the chapters and angle of the chosen one to open.

#include "app/ui_services.h"
#include "input/disc.h"

namespace kestrel {

struct DiscChoice {
  int title = 0;                            // as the disc numbers them
  int first_chapter = 0, last_chapter = 0;  // 0: all of the title
  int angle = 1;
};

// Runs the dialog; false on Cancel. The longest title is selected first.
bool ChooseDiscTitle(UiServices& ui, const Disc& disc, DiscChoice* choice);

}  // namespace kestrel
