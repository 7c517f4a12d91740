#pragma once

// DVD sub-picture units: the units gathered from their packets, the control
// sequences parsed (display times, forced start, colours, contrast, area,
// field offsets) and the run-length coded fields decoded into a bitmap of
// 2-bit pixel codes. A damaged unit is refused with a reason; nothing in it
// is trusted before it is checked against the unit's own size.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrel::subtitle {

enum class SpuError : int32_t {
  kNone = 0,
  kTooShort,       // shorter than its header or its stated size
  kBadOffsets,     // a control sequence or field offset outside the unit
  kControlLoop,    // control sequences that do not move forward
  kBadCommand,     // an unknown command or one running past the unit
  kBadRle,         // a run past the line, or a field that ends early
  kNoDisplayArea,  // no area, or one the data cannot fill
};
const char* SpuErrorText(SpuError e);

// One control sequence: when it takes effect after the unit's time stamp (in
// 90 kHz ticks, a multiple of 1024) and where its date lies in the unit.
struct SpuSequence {
  int32_t delay = 0;
  int32_t date_offset = 0;
  bool start = false;  // STA_DSP or FSTA_DSP
  bool stop = false;
};

struct SpuInfo {
  bool forced = false;
  int32_t start_delay = 0;  // ticks after the time stamp
  int32_t stop_delay = -1;  // -1: shown until the next unit
  uint8_t colour[4] = {};   // palette index of pixel codes 0..3
  uint8_t alpha[4] = {};    // contrast 0 (transparent) .. 15 (opaque)
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t field_offset[2] = {};  // top, bottom
  std::vector<SpuSequence> sequences;
};

// Parses the control sequences of a whole unit.
SpuError ParseSubPicture(std::span<const uint8_t> unit, SpuInfo* info);

// The unit's area as pixel codes (0..3), width x height, rows top-down.
struct SpuBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> codes;
};
SpuError DecodeSubPictureBitmap(std::span<const uint8_t> unit, const SpuInfo& info, SpuBitmap* out);

// Rewrites each control sequence's date: `delay(old)` gives the new delay
// in ticks, stored rounded down to the 1024-tick unit.
template <class DelayMap>
void RetimeSubPicture(std::vector<uint8_t>& unit, const SpuInfo& info, DelayMap delay) {
  for (const SpuSequence& s : info.sequences) {
    int64_t d = delay(s.delay);
    if (d < 0) d = 0;
    int64_t date = d / 1024;
    if (date > 0xFFFF) date = 0xFFFF;
    unit[s.date_offset] = static_cast<uint8_t>(date >> 8);
    unit[s.date_offset + 1] = static_cast<uint8_t>(date);
  }
}

// Gathers the units of one sub-picture stream from its packets' payloads.
// A packet with a time stamp starts a unit; the unit is complete when its
// stated size has arrived. A unit cut short by the next one is damaged.
struct SpuUnit {
  uint32_t pts = 0;
  std::vector<uint8_t> bytes;
};

class SpuAssembler {
 public:
  // Returns true when a unit completed (taken with Take).
  bool Packet(std::span<const uint8_t> payload, bool has_pts, uint32_t pts);
  SpuUnit Take() { return std::move(done_); }
  int32_t damaged() const { return damaged_; }

 private:
  SpuUnit current_;
  SpuUnit done_;
  int32_t size_ = 0;  // stated size of the unit being gathered, 0 for none
  bool gathering_ = false;
  int32_t damaged_ = 0;
};

}  // namespace kestrel::subtitle
