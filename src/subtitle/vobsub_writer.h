#pragma once

// VobSub pairs as players and mkvmerge read them: NAME.sub holds each unit
// in 2048-byte packs of a program stream (private stream 1, the stream's
// sub-stream id, the unit's time as PTS), NAME.idx the size, palette,
// language and every unit's time and position in the .sub.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrel::subtitle {

// A palette as the program chain stores it: 0x00YYCrCb.
using YcrcbPalette = uint32_t[16];
// Used when no program chain gives one.
extern const YcrcbPalette kDefaultPalette;
// 0xRRGGBB of a 0x00YYCrCb entry (studio range, ITU-R BT.601).
uint32_t RgbOfYcrcb(uint32_t ycrcb);

struct VobSubTrack {
  std::string language = "--";  // two letters
  int32_t id = 0;               // sub-stream number 0..31
  int32_t width = 720;
  int32_t height = 480;
  uint32_t palette[16] = {};  // 0x00YYCrCb
};

struct VobSubEvent {
  int64_t time_ms = 0;  // from the first output frame
  std::vector<uint8_t> unit;
  int64_t first_frame = 0, end_frame = 0;  // the output frames it is shown on, [first, end)
};

// The .idx text for events at `file_positions` in the .sub.
std::string VobSubIndexText(const VobSubTrack& track, const std::vector<VobSubEvent>& events,
                            const std::vector<int64_t>& file_positions);
// Appends the packs of one unit (whole 2048-byte packs) to `sub`.
void AppendVobSubPacks(std::vector<uint8_t>* sub, std::span<const uint8_t> unit, int32_t id, int64_t time_ms);

// Writes BASE.idx and BASE.sub; false with `error` set when a write failed.
bool WriteVobSub(const std::string& base, const VobSubTrack& track, const std::vector<VobSubEvent>& events,
                 std::string* error);

}  // namespace kestrel::subtitle
