#pragma once

namespace kestrel {

struct Program;

// Recomputes the top and bottom clip and the height reduction of
// Picture_Size from the Clip & Resize aspect choice and the sequence's
// aspect_ratio_information; "Free" changes nothing.
void AutoSizeForAspect(Program& p);

}  // namespace kestrel
