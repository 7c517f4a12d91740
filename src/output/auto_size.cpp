/*
 * Passes the program's coded size, aspect code and aspect choice to the plain-value overload,
 * which rewrites Picture_Size in place.
 */
#include "output/auto_size.h"

#include "output/clip_geometry.h"
#include "run/program.h"

namespace kestrel {

void AutoSizeForAspect(Program& p) {
  AutoSizeForAspect(p.video.coded_width, p.video.coded_height, p.video.seq.aspect_ratio_information,
                    p.out.aspect_choice, p.settings.Picture_Size);
}

}  // namespace kestrel
