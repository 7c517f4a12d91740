/*
 * Derives equal top and bottom clips and a height reduction from the aspect choice, and applies
 * that to the program's own settings.
 */
#include "output/aspect.h"

#include "run/program.h"

namespace kestrel {

void AutoSizeValues(int choice, int a, int w, int h, int32_t ps[6]) {
  if (choice == 0 || w <= 0 || h <= 0) return;
  const double W = w, H = h;
  double pr = (W - ps[4] - ps[3] - ps[2]) / W * 4.0 / 3.0;
  double r = a == 2 ? 4.0 / 3.0 : a == 3 ? 16.0 / 9.0 : a == 4 ? 2.21 : 0.0;
  double d = r != 0.0 ? (W - ps[3] - ps[2]) / W * r : 1.0;
  double t = choice == 1 ? 4.0 / 3.0 : choice == 2 ? 1.85 : choice == 3 ? 2.35 : 1.0;
  double x = H - H * d / t;
  if (x < 0) x = 0;
  // Multiples of 16 keep each half a multiple of 8. For 720x480, a = 2, choice 3 and no side
  // clips, x is 207.66, each clip 96, out_h 272 and ps[5] 16.
  int x16 = static_cast<int>(x) & ~15;
  ps[0] = ps[1] = x16 / 2;
  double y = (H - x) * pr / d;
  int out_h = static_cast<int>(y) & ~7;
  ps[5] = h - 2 * ps[0] - out_h;
}

void AutoSizeForAspect(Program& p) {
  AutoSizeValues(p.out.aspect_choice, p.video.seq.aspect_ratio_information, p.video.coded_width,
                 p.video.coded_height, p.settings.Picture_Size);
}

}  // namespace kestrel
