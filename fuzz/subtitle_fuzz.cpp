// libFuzzer target for the sub-picture and caption decoders. The first byte
// picks what the rest drives: a sub-picture unit (parsed, decoded, blended
// onto a frame, retimed), packets of units for the assembler (their lengths
// and time stamp flags from the input), or caption user data and byte pairs
// for the 608 decoder and the SRT and SCC writers.
//   ./build-fuzz/fuzz/subtitle_fuzz -max_total_time=600 fuzz/corpus-subtitle fuzz/corpus/subtitle

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "subtitle/blend.h"
#include "subtitle/cc608.h"
#include "subtitle/sub_picture.h"

using namespace kestrel::subtitle;

namespace {

void Unit(std::span<const uint8_t> u) {
  SpuInfo info;
  if (ParseSubPicture(u, &info) != SpuError::kNone) return;
  std::vector<uint8_t> copy(u.begin(), u.end());
  RetimeSubPicture(copy, info, [](int32_t d) { return int64_t{d} * 5 / 4; });
  if (static_cast<int64_t>(info.width) * info.height > (1 << 20)) return;
  SpuBitmap bm;
  if (DecodeSubPictureBitmap(u, info, &bm) != SpuError::kNone) return;
  static uint8_t y[720 * 576], cb[360 * 288], cr[360 * 288];
  PlanarFrame f;
  f.plane[0] = y, f.plane[1] = cb, f.plane[2] = cr;
  f.stride[0] = 720, f.stride[1] = f.stride[2] = 360;
  f.width = 720, f.height = 576;
  uint32_t palette[16];
  for (int k = 0; k < 16; ++k) palette[k] = 0x108080u + 0x0B0000u * static_cast<uint32_t>(k);
  BlendSubPicture(bm, info, palette, f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Unit(rest); break;
    case 1: {
      // [length, flags] then the payload, again and again.
      SpuAssembler as;
      for (size_t at = 0; at + 2 <= rest.size();) {
        const size_t n = std::min<size_t>(rest[at], rest.size() - at - 2);
        const bool has_pts = rest[at + 1] & 1;
        if (as.Packet(rest.subspan(at + 2, n), has_pts, rest[at + 1] * 90u)) Unit(as.Take().bytes);
        at += 2 + n;
      }
      break;
    }
    default: {
      std::vector<CcBytes> cc;
      ParseCcUserData(rest, &cc);
      Cc608Decoder dec(1 + (data[0] & 1));
      std::vector<TimedCcBytes> pairs;
      for (size_t k = 0; k + 1 < rest.size(); k += 2) {
        dec.Pair(rest[k], rest[k + 1], static_cast<int64_t>(k));
        pairs.push_back({static_cast<int64_t>(k) * 33, rest[k], rest[k + 1]});
      }
      for (const CcBytes& c : cc) dec.Pair(c.b1, c.b2, static_cast<int64_t>(size + c.slot));
      dec.Finish(static_cast<int64_t>(size * 2));
      (void)SrtText(dec.captions);
      (void)SccText(pairs);
      break;
    }
  }
  return 0;
}
