#include "audio/ac3_imdct.h"

namespace kestrel::ac3 {

void ImdctLongAvx2(const double* coef, double* pcm, double* delay) { ImdctLongC(coef, pcm, delay); }
void ImdctShortAvx2(const double* coef, double* pcm, double* delay) { ImdctShortC(coef, pcm, delay); }

}  // namespace kestrel::ac3
