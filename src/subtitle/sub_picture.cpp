/*
 * Turns packet payloads into whole sub-picture units, reads their control sequences and unpacks
 * their pixels. A unit begins with its size and the offset of its control part, both 16-bit
 * big-endian, and the field data lies between this header and the control part.
 * SpuAssembler::Packet gathers the bytes, ParseSubPicture checks them and fills an SpuInfo, and
 * DecodeSubPictureBitmap uses the area and field offsets from that SpuInfo. Decoding therefore
 * needs the same unit and a parse that returned kNone.
 */
#include "subtitle/sub_picture.h"

namespace kestrel::subtitle {

namespace {

// Does no range check: the caller must know that at + 1 lies inside the unit.
int Be16(std::span<const uint8_t> u, size_t at) { return (u[at] << 8) | u[at + 1]; }

// Nibbles of one field's run-length data, never past `end` (in bytes).
class NibbleReader {
 public:
  // Positions count nibbles, so byte 4 is nibble 8. An even position reads the high half of its
  // byte, an odd one the low half.
  NibbleReader(std::span<const uint8_t> u, size_t start, size_t end) : u_(u), pos_(start * 2), end_(end * 2) {}
  bool Get(int* v) {
    if (pos_ >= end_) return false;
    const uint8_t b = u_[pos_ / 2];
    *v = (pos_ & 1) ? (b & 15) : (b >> 4);
    ++pos_;
    return true;
  }
  // Rounds up to an even nibble: 9 becomes 10, and 10 stays.
  void AlignToByte() { pos_ = (pos_ + 1) & ~size_t{1}; }

 private:
  std::span<const uint8_t> u_;
  size_t pos_;
  size_t end_;
};

// Takes one command's parameters; false when they run past the unit.
bool Params(size_t* p, size_t n, size_t count) {
  // On success *p moves behind the parameters, which is why callers read them through the position
  // they saved before the call.
  if (*p + count > n) return false;
  *p += count;
  return true;
}

}  // namespace

const char* SpuErrorText(SpuError e) {
  switch (e) {
    case SpuError::kNone: return "none";
    case SpuError::kTooShort: return "unit shorter than its size";
    case SpuError::kBadOffsets: return "offset outside the unit";
    case SpuError::kControlLoop: return "control sequences loop";
    case SpuError::kBadCommand: return "bad control command";
    case SpuError::kBadRle: return "bad run-length data";
    case SpuError::kNoDisplayArea: return "no display area";
  }
  return "?";
}

SpuError ParseSubPicture(std::span<const uint8_t> unit, SpuInfo* info) {
  *info = SpuInfo{};
  if (unit.size() < 4) return SpuError::kTooShort;
  // From here on the stated size is the limit; bytes behind it are ignored.
  const size_t n = static_cast<size_t>(Be16(unit, 0));
  if (n < 4 || n > unit.size()) return SpuError::kTooShort;
  const size_t control = static_cast<size_t>(Be16(unit, 2));
  if (control < 4 || control + 4 > n) return SpuError::kBadOffsets;
  bool area = false, offsets = false, started = false;
  size_t offset = control;
  for (;;) {
    if (offset + 4 > n) return SpuError::kBadOffsets;
    SpuSequence seq;
    // The date counts units of 1024 ticks: 10 means 10240 ticks, about 114 ms at 90 kHz.
    seq.delay = Be16(unit, offset) * 1024;
    seq.date_offset = static_cast<int32_t>(offset);
    const size_t next = static_cast<size_t>(Be16(unit, offset + 2));
    size_t p = offset + 4;
    for (bool end = false; !end;) {
      if (p >= n) return SpuError::kBadCommand;
      const uint8_t cmd = unit[p++];
      const size_t at = p;
      switch (cmd) {
        // A forced start is also a start, so this runs on into the next case.
        case 0x00: info->forced = true; [[fallthrough]];
        case 0x01: seq.start = true; break;
        case 0x02: seq.stop = true; break;
        case 0x03:
        case 0x04: {
          if (!Params(&p, n, 2)) return SpuError::kBadCommand;
          uint8_t* v = cmd == 0x03 ? info->colour : info->alpha;
          // The nibbles come with pixel code 3 first: 32 10 sets entries 3, 2, 1, 0 to the values
          // 3, 2, 1, 0.
          v[3] = unit[at] >> 4, v[2] = unit[at] & 15, v[1] = unit[at + 1] >> 4, v[0] = unit[at + 1] & 15;
          break;
        }
        case 0x05: {
          if (!Params(&p, n, 6)) return SpuError::kBadCommand;
          // Each pair of 12-bit coordinates fills three bytes, and both ends are inclusive: 00 02
          // CF gives x1 = 0 and x2 = 719, a width of 720.
          const int x1 = (unit[at] << 4) | (unit[at + 1] >> 4);
          const int x2 = ((unit[at + 1] & 15) << 8) | unit[at + 2];
          const int y1 = (unit[at + 3] << 4) | (unit[at + 4] >> 4);
          const int y2 = ((unit[at + 4] & 15) << 8) | unit[at + 5];
          if (x2 < x1 || y2 < y1) return SpuError::kNoDisplayArea;
          info->x = x1, info->y = y1, info->width = x2 - x1 + 1, info->height = y2 - y1 + 1;
          area = true;
          break;
        }
        case 0x06:
          if (!Params(&p, n, 4)) return SpuError::kBadCommand;
          info->field_offset[0] = Be16(unit, at);
          info->field_offset[1] = Be16(unit, at + 2);
          offsets = true;
          break;
        case 0x07: {  // colour and contrast changes inside the area: taken as a whole, not applied
          if (p + 2 > n) return SpuError::kBadCommand;
          // The size counts its own two bytes, so p still stands on it when Params skips the
          // block, and a size below 2 is refused.
          const size_t size = static_cast<size_t>(Be16(unit, p));
          if (size < 2 || !Params(&p, n, size)) return SpuError::kBadCommand;
          break;
        }
        case 0xFF: end = true; break;
        default: return SpuError::kBadCommand;
      }
    }
    // With several sequences the first start and the first stop set the display times; later ones
    // are still recorded in sequences for retiming.
    if (seq.start && !started) {
      info->start_delay = seq.delay;
      started = true;
    }
    if (seq.stop && info->stop_delay < 0) info->stop_delay = seq.delay;
    info->sequences.push_back(seq);
    if (next == offset) break;  // the last sequence points at itself
    // A sequence takes at least four bytes, its date and its link. Demanding that much progress
    // makes the offset grow each time, so the loop must end.
    if (next < offset + 4) return SpuError::kControlLoop;
    offset = next;
  }
  if (!area) return SpuError::kNoDisplayArea;
  if (!offsets) return SpuError::kBadOffsets;
  // Both fields must begin behind the four header bytes and before the control part.
  for (int32_t f : info->field_offset)
    if (f < 4 || static_cast<size_t>(f) >= control) return SpuError::kBadOffsets;
  return SpuError::kNone;
}

SpuError DecodeSubPictureBitmap(std::span<const uint8_t> unit, const SpuInfo& info, SpuBitmap* out) {
  if (info.width <= 0 || info.height <= 0) return SpuError::kNoDisplayArea;
  if (unit.size() < 4) return SpuError::kTooShort;
  const size_t control = static_cast<size_t>(Be16(unit, 2));
  if (control > unit.size()) return SpuError::kBadOffsets;
  out->width = info.width;
  out->height = info.height;
  out->codes.assign(static_cast<size_t>(info.width) * static_cast<size_t>(info.height), 0);
  // The fields interlace: the first fills rows 0, 2, 4 and so on, the second rows 1, 3, 5. Each
  // has its own reader, stopped at the control part.
  for (int field = 0; field < 2; ++field) {
    NibbleReader r(unit, static_cast<size_t>(info.field_offset[field]), control);
    for (int row = field; row < info.height; row += 2) {
      uint8_t* line = out->codes.data() + static_cast<size_t>(row) * static_cast<size_t>(info.width);
      int x = 0;
      while (x < info.width) {
        // The low two bits of a code are the pixel value and the rest is the run length. Nibble B
        // alone is 2 pixels of code 3; 1 2 is 0x12, 4 pixels of code 2; 0 0 0 1 has length 0 and
        // fills the rest of the line with code 1.
        int v = 0, nib = 0;
        if (!r.Get(&v)) return SpuError::kBadRle;
        // 1 to 4 nibbles: a value below 4, 0x10, 0x40 takes one more
        for (int limit : {0x4, 0x10, 0x40}) {
          if (v >= limit) break;
          if (!r.Get(&nib)) return SpuError::kBadRle;
          v = (v << 4) | nib;
        }
        int count = v >> 2;
        if (count == 0) count = info.width - x;  // to the end of the line
        // Checked before writing, so a run cannot spill into the next row or past the bitmap.
        if (count > info.width - x) return SpuError::kBadRle;
        for (int k = 0; k < count; ++k) line[x + k] = static_cast<uint8_t>(v & 3);
        x += count;
      }
      // Each line's data begins on a whole byte, so a leftover nibble is skipped.
      r.AlignToByte();
    }
  }
  return SpuError::kNone;
}

bool SpuAssembler::Packet(std::span<const uint8_t> payload, bool has_pts, uint32_t pts) {
  constexpr size_t kMaxUnit = 0xFFFF;
  if (has_pts) {
    // The unit before was still waiting for bytes, so it is counted as damaged and overwritten.
    if (gathering_) ++damaged_;
    current_.pts = pts;
    current_.bytes.assign(payload.begin(), payload.end());
    size_ = 0;
    gathering_ = true;
  } else {
    // A continuation with no unit begun (the reading started inside one) is not used.
    if (!gathering_) return false;
    current_.bytes.insert(current_.bytes.end(), payload.begin(), payload.end());
  }
  std::vector<uint8_t>& b = current_.bytes;
  // The size field may itself be split between packets; size_ stays 0 until both bytes are here.
  if (size_ == 0 && b.size() >= 2) {
    size_ = (b[0] << 8) | b[1];
    if (size_ < 4) {
      ++damaged_;
      gathering_ = false;
      return false;
    }
  }
  if (size_ != 0 && b.size() >= static_cast<size_t>(size_)) {
    // Bytes beyond the stated size are cut off. The finished unit stays in done_ until the next
    // one completes, and continuation packets are ignored until a new time stamp arrives.
    b.resize(static_cast<size_t>(size_));
    done_ = std::move(current_);
    current_ = SpuUnit{};
    gathering_ = false;
    return true;
  }
  if (b.size() > kMaxUnit) {
    ++damaged_;
    gathering_ = false;
  }
  return false;
}

}  // namespace kestrel::subtitle
