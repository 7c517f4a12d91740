/*
 * Turns timed sub-picture units into a VobSub pair. The whole .sub is built in memory first, each
 * unit split into 2048-byte packs while the offset where it begins is noted. Those offsets then go
 * into the .idx text beside the times, so both files must come from the same event list in the
 * same order. Only after that are the two files created, written and committed.
 */
#include "subtitle/vobsub_writer.h"

#include <algorithm>
#include <cstdio>

#include "platform/output_file.h"

namespace kestrel::subtitle {

namespace {

constexpr int kPack = 2048;
constexpr uint8_t kPackHeader[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                     0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};

// Spreads a 33-bit time stamp over five bytes as 3, 15 and 15 bits, each group closed by a marker
// bit of 1. One second, 90000 ticks, becomes 21 00 05 BF 21.
void PutPts(uint8_t* p, uint64_t pts) {
  p[0] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
  p[1] = static_cast<uint8_t>(pts >> 22);
  p[2] = static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE));
  p[3] = static_cast<uint8_t>(pts >> 7);
  p[4] = static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE));
}

// The cast truncates, so the added 0.5 makes it round to nearest; clamping comes before the cast
// because studio-range input can land outside 0..255.
uint8_t Clip(double v) { return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

}  // namespace

// Black, white, greys and the usual text colours.
const YcrcbPalette kDefaultPalette = {0x108080, 0xEB8080, 0x7E8080, 0x3A8080, 0x51F05A, 0x9022A6, 0x286EF0, 0xD29210,
                                      0xAA10A6, 0x6ADECA, 0xA0F02C, 0x5AB4B4, 0x3D7A8D, 0xC08080, 0x608080, 0x208080};

uint32_t RgbOfYcrcb(uint32_t ycrcb) {
  // The bytes are cast to int before the offset is taken off, since an unsigned difference would
  // wrap below 16 or 128. 0xEB8080 gives y = 254.9 and so 0xFFFFFF.
  const double y = 1.164 * (static_cast<int>((ycrcb >> 16) & 0xFF) - 16);
  const double cr = static_cast<int>((ycrcb >> 8) & 0xFF) - 128;
  const double cb = static_cast<int>(ycrcb & 0xFF) - 128;
  const uint32_t r = Clip(y + 1.596 * cr), g = Clip(y - 0.392 * cb - 0.813 * cr), b = Clip(y + 2.017 * cb);
  return (r << 16) | (g << 8) | b;
}

// Needs one entry in `file_positions` for each event, as both are read with the same index.
std::string VobSubIndexText(const VobSubTrack& track, const std::vector<VobSubEvent>& events,
                            const std::vector<int64_t>& file_positions) {
  std::string s = "# VobSub index file, v7 (do not modify this line!)\n";
  char line[160];
  std::snprintf(line, sizeof line, "size: %dx%d\n", track.width, track.height);
  s += line;
  s += "org: 0, 0\nscale: 100%, 100%\nalpha: 100%\nsmooth: OFF\nfadein/out: 0, 0\nalign: OFF at LEFT TOP\n";
  s += "time offset: 0\nforced subs: OFF\npalette: ";
  for (int k = 0; k < 16; ++k) {
    std::snprintf(line, sizeof line, "%s%06x", k ? ", " : "", RgbOfYcrcb(track.palette[k]));
    s += line;
  }
  s += "\ncustom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\nlangidx: 0\n\n";
  std::snprintf(line, sizeof line, "id: %s, index: %d\n", track.language.c_str(), track.id);
  s += line;
  for (size_t k = 0; k < events.size(); ++k) {
    // Times before the first output frame are listed as 0, the same clamp the PTS gets. 3723004 ms
    // prints as 01:02:03:004.
    int64_t t = std::max<int64_t>(events[k].time_ms, 0);
    std::snprintf(line, sizeof line, "timestamp: %02d:%02d:%02d:%03d, filepos: %09llx\n", static_cast<int>(t / 3600000),
                  static_cast<int>(t / 60000 % 60), static_cast<int>(t / 1000 % 60), static_cast<int>(t % 1000),
                  static_cast<unsigned long long>(file_positions[k]));
    s += line;
  }
  return s;
}

// A 3000-byte unit takes two packs: 2019 bytes, then 981 with a padding packet over the remaining
// 1043. An empty unit still gets one pack, as the loop tests at its end.
void AppendVobSubPacks(std::vector<uint8_t>* sub, std::span<const uint8_t> unit, int32_t id, int64_t time_ms) {
  size_t done = 0;
  bool first = true;
  do {
    const size_t start = sub->size();
    // The 0xFF fill also serves as the stuffing and padding bytes, which are never written
    // separately. Resizing may move the buffer, so the pointer is taken afresh for each pack.
    sub->resize(start + kPack, 0xFF);
    uint8_t* p = sub->data() + start;
    std::copy(kPackHeader, kPackHeader + 14, p);
    uint8_t* pes = p + 14;
    const int header_data = first ? 5 : 0;
    const int fixed = 14 + 6 + 3 + header_data + 1;  // pack, PES start and length, flags, PTS, sub-stream id
    size_t payload = std::min(unit.size() - done, static_cast<size_t>(kPack - fixed));
    int left = kPack - fixed - static_cast<int>(payload);
    // Less than a padding packet's header left: stuffing bytes in the PES header instead.
    const int stuffing = left > 0 && left < 6 ? left : 0;
    // From here `left` is either 0 or at least 6, enough for a padding header. A 2016-byte unit
    // leaves 3, all of which become stuffing.
    left -= stuffing;
    // Counts only what follows the length field itself.
    const int pes_length = 3 + header_data + stuffing + 1 + static_cast<int>(payload);
    pes[0] = 0x00, pes[1] = 0x00, pes[2] = 0x01, pes[3] = 0xBD;
    pes[4] = static_cast<uint8_t>(pes_length >> 8), pes[5] = static_cast<uint8_t>(pes_length);
    pes[6] = 0x81;
    pes[7] = first ? 0x80 : 0x00;
    pes[8] = static_cast<uint8_t>(header_data + stuffing);
    uint8_t* q = pes + 9;
    if (first) {
      PutPts(q, static_cast<uint64_t>(std::max<int64_t>(time_ms, 0)) * 90);
      q += 5;
    }
    q += stuffing;  // already 0xFF
    *q++ = static_cast<uint8_t>(0x20 + id);
    std::copy(unit.begin() + static_cast<ptrdiff_t>(done), unit.begin() + static_cast<ptrdiff_t>(done + payload), q);
    q += payload;
    done += payload;
    if (left > 0) {
      const int pad = left - 6;
      q[0] = 0x00, q[1] = 0x00, q[2] = 0x01, q[3] = 0xBE;
      q[4] = static_cast<uint8_t>(pad >> 8), q[5] = static_cast<uint8_t>(pad);
    }
    first = false;
  } while (done < unit.size());
}

bool WriteVobSub(const std::string& base, const VobSubTrack& track, const std::vector<VobSubEvent>& events,
                 std::string* error) {
  std::vector<uint8_t> sub;
  std::vector<int64_t> positions;
  for (const VobSubEvent& e : events) {
    // Must be taken before the append, while the size is still this unit's start.
    positions.push_back(static_cast<int64_t>(sub.size()));
    AppendVobSubPacks(&sub, e.unit, track.id, e.time_ms);
  }
  OutputFile idx_file, sub_file;
  if (!sub_file.Create(base + ".sub") || !idx_file.Create(base + ".idx")) {
    *error = !sub_file.ok() ? sub_file.error() : idx_file.error();
    return false;
  }
  sub_file.Write(sub.data(), sub.size());
  idx_file.Put(VobSubIndexText(track, events, positions));
  // The .sub is committed first, so an .idx is committed only once the packs it points into are.
  if (!sub_file.Commit()) {
    *error = sub_file.error();
    return false;
  }
  if (!idx_file.Commit()) {
    *error = idx_file.error();
    return false;
  }
  return true;
}

}  // namespace kestrel::subtitle
