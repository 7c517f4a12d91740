#pragma once

#include <cstdint>

namespace kestrel {

struct Program;

// Recomputes the top and bottom clip and the height reduction of
// Picture_Size from the aspect choice (1 TV 4:3, 2 1.85:1, 3 2.35:1) and the
// sequence's aspect_ratio_information; "Free" (0) changes nothing.
void AutoSizeForAspect(Program& p);

// The arithmetic of it on plain values: picture_size is clip top, bottom,
// left, right, width reduction, height reduction.
void AutoSizeValues(int aspect_choice, int aspect_ratio_information, int coded_width, int coded_height,
                    int32_t picture_size[6]);

}  // namespace kestrel
