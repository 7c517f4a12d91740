#include "input/bit_reader.h"
#include "run/program.h"
#include "video/picture.h"

namespace kestrel {

// Placeholder macroblock layer: slices are passed over, pictures keep the
// store's previous content.
struct MacroblockState {};

MacroblockState* CreateMacroblockState(Program&) { return new MacroblockState; }
void DestroyMacroblockState(MacroblockState* s) { delete s; }
int ReadFirstAddressIncrement(Program&) { return 1; }
int DecodeSliceMacroblocks(Program&, int address, int, int, int) { return address; }

}  // namespace kestrel
