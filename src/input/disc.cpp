/*
 * Reads a DVD-Video folder or image into a Disc: its titles with their chapters, cells and
 * streams, and where the VOBs of each title set lie as byte extents. OpenDisc fills it from the
 * IFO tables through libdvdread. Cells are given in sectors of a title set's VOBs laid end to end,
 * and AppendSectors and SectorReader turn those into file offsets. TitleCellExtents lists the
 * bytes of a run of cells, following the navigation packs through interleaved ones; OpenDisc uses
 * it too, once the VOBs and titles are in place, to look for scrambling. TitleAngle puts another
 * angle's cells into a copy of a title.
 */
#include "input/disc.h"

#include <dirent.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kestrel {

namespace {

constexpr int64_t kSector = 2048;

bool IsDirectory(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// -1 stands for a missing path and for anything but a regular file, which keeps 0 for an empty
// file: LooksLikeDisc accepts that size, OpenDisc does not.
int64_t FileSize(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

std::string Upper(std::string s) {
  // The inner cast matters: toupper is undefined for the negative values a plain char can hold,
  // such as bytes of UTF-8 names.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The entry of `dir` whose name is `name` in any case; empty when none.
std::string FindEntry(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return {};
  const std::string want = Upper(name);
  // Where names differ only in case, the first one readdir gives wins.
  while (dirent* e = ::readdir(d.get()))
    if (Upper(e->d_name) == want) return dir + "/" + e->d_name;
  return {};
}

std::string TwoDigits(int n) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

// libdvdread's messages, kept to say what was wrong; its notice that it
// cannot decrypt is no news for a program that never does.
struct DvdLog {
  std::vector<std::string> lines;
  // priv is the DvdLog that was passed to DVDOpen2. Lower levels are the graver ones, so errors
  // and warnings are kept; vsnprintf cuts a message at 511 characters.
  static void Log(void* priv, dvd_logger_level_t level, const char* fmt, va_list args) {
    if (level > DVD_LOGGER_LEVEL_WARN) return;
    char b[512];
    std::vsnprintf(b, sizeof b, fmt, args);
    std::string s = b;
    if (s.find("Encrypted DVD support unavailable") != std::string::npos || s.find("css") != std::string::npos) return;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (!s.empty()) static_cast<DvdLog*>(priv)->lines.push_back(s);
  }
  std::string Said() const {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : "; ") + l;
    return s.empty() ? "its tables do not parse" : s;
  }
};

// What is wrong with the IFO of title set n (0: the disc's) and its backup,
// briefly: libdvdread's own lines say only that it is invalid.
std::string IfoFault(dvd_reader_t* dvd, int n) {
  // Both ids are 12 characters long, the size of b below, so the comparison leaves out the
  // terminating zero.
  const char* id = n == 0 ? "DVDVIDEO-VMG" : "DVDVIDEO-VTS";
  bool readable = false, begins = false;
  // The flags gather over both copies: one that opens, or one that begins correctly, is enough to
  // rule out the matching "neither" message.
  for (const dvd_read_domain_t domain : {DVD_READ_INFO_FILE, DVD_READ_INFO_BACKUP_FILE}) {
    dvd_file_t* f = DVDOpenFile(dvd, n, domain);
    if (!f) continue;
    readable = true;
    unsigned char b[12];
    if (DVDReadBytes(f, b, sizeof b) == static_cast<ssize_t>(sizeof b) && std::memcmp(b, id, sizeof b) == 0)
      begins = true;
    DVDCloseFile(f);
  }
  if (!readable) return "neither can be read";
  if (!begins) return std::string("neither begins with ") + id;
  return "their tables do not parse";
}

struct DvdCloser {
  void operator()(dvd_reader_t* d) const { DVDClose(d); }
};
struct IfoCloser {
  void operator()(ifo_handle_t* h) const { ifoClose(h); }
};
using IfoPtr = std::unique_ptr<ifo_handle_t, IfoCloser>;

// Each half byte is a decimal digit: 0x59 gives 5 * 10 + 9 = 59.
int Bcd(uint8_t v) { return (v >> 4) * 10 + (v & 15); }

// A playback time in frames of its own rate (the two top bits of the frame
// byte: 1 is 25, 3 is 30 frames a second).
int64_t TimeFrames(const dvd_time_t& t) {
  // Any rate code but 1 counts as 30. With minute 0x01, second 0x02 and frame byte 0x52, the top
  // bits are 1, so the result is 62 * 25 + 12 = 1562 frames.
  const int fps = (t.frame_u >> 6) == 1 ? 25 : 30;
  return ((static_cast<int64_t>(Bcd(t.hour)) * 60 + Bcd(t.minute)) * 60 + Bcd(t.second)) * fps + Bcd(t.frame_u & 0x3F);
}

// The code packs two letters, the first in the high byte: 0x656E gives "en". The result is empty
// unless the type is 1 and both bytes are letters.
std::string Language(int type, uint16_t code) {
  const char a = static_cast<char>(code >> 8), b = static_cast<char>(code & 0xFF);
  if (type != 1 || !std::isalpha(static_cast<unsigned char>(a)) || !std::isalpha(static_cast<unsigned char>(b)))
    return {};
  return {static_cast<char>(std::tolower(a)), static_cast<char>(std::tolower(b))};
}

// *base is the id of the format's stream 0; OpenDisc adds the physical stream number to it, so DTS
// stream 2 becomes 0x8A.
void AudioFormat(int f, std::string* name, int* base) {
  switch (f) {
    case 0: *name = "ac3", *base = 0x80; break;
    case 2:
    case 3: *name = "mpeg", *base = 0xC0; break;
    case 4: *name = "lpcm", *base = 0xA0; break;
    case 5: *name = "sdds", *base = 0x88; break;
    case 6: *name = "dts", *base = 0x88; break;
    default: *name = "unknown", *base = 0x80; break;
  }
}

// True when a PES packet in the first blocks of the extent says its payload
// is scrambled.
bool Scrambled(const DiscExtent& e, int64_t sector) {
  const int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t b[kSector];
  bool scrambled = false;
  // Looks at up to 16 sectors from the given one, which counts from the start of the extent. The
  // extent's end or a short read ends the search without a finding.
  for (int k = 0; k < 16 && !scrambled; ++k) {
    const int64_t at = (sector + k) * kSector;
    if (at + kSector > e.size || ::pread(fd, b, kSector, e.offset + at) != kSector) break;
    // Only sectors that open with an MPEG-2 pack header are examined: start code 0x000001BA, then
    // the bits 01.
    if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA || (b[4] >> 6) != 1) continue;
    // The pack header takes 14 bytes plus the stuffing counted in the low three bits of its last
    // byte.
    int pos = 14 + (b[13] & 7);
    // The bound keeps the flags byte at pos + 6 inside the sector. Each step adds at least 6, so
    // the walk ends even on a zero length: a packet at 14 with length 2028 leads to 2048 and stops
    // it.
    while (pos + 9 <= kSector && b[pos] == 0 && b[pos + 1] == 0 && b[pos + 2] == 1) {
      const int id = b[pos + 3];
      const int len = (b[pos + 4] << 8) | b[pos + 5];
      // Bits 0x30 of that byte are the PES scrambling control. Only video, private stream 1 and
      // audio packets are asked, since other streams need not have this header.
      if ((id == 0xE0 || id == 0xBD || (id >= 0xC0 && id <= 0xDF)) && (b[pos + 6] & 0x30) != 0) scrambled = true;
      pos += 6 + len;
    }
  }
  ::close(fd);
  return scrambled;
}

// Each chapter's cells and frames, and the title's, from the cells' times.
void CountChapterFrames(DiscTitle* t) {
  t->frames = 0;
  for (size_t k = 0; k < t->chapters.size(); ++k) {
    DiscChapter& ch = t->chapters[k];
    // A chapter runs to the next one's first cell, the last to the end of the title: first cells
    // 0, 2 and 5 of 7 cells give counts 2, 3 and 2. First cells must therefore not decrease, which
    // OpenDisc checks before it calls this.
    const int end = k + 1 < t->chapters.size() ? t->chapters[k + 1].first_cell : static_cast<int>(t->cells.size());
    ch.cell_count = end - ch.first_cell;
    ch.start_frame = t->frames;
    ch.frames = 0;
    for (int c = ch.first_cell; c < end; ++c) ch.frames += t->cells[c].frames;
    // Seconds are frames * rate_den / rate_num: at 25/1, 1500 frames are 60 seconds. The cast
    // comes first so that the division is not an integer one.
    ch.start_seconds = static_cast<double>(ch.start_frame) * t->rate_den / t->rate_num;
    t->frames += ch.frames;
  }
  t->duration_seconds = static_cast<double>(t->frames) * t->rate_den / t->rate_num;
}

std::string TitleSetIfoName(int n) { return n == 0 ? "VIDEO_TS.IFO" : "VTS_" + TwoDigits(n) + "_0.IFO"; }

}  // namespace

// The pointer leads into titles and holds only as long as that vector is unchanged; nullptr when
// no title has the number.
const DiscTitle* Disc::Title(int number) const {
  for (const DiscTitle& t : titles)
    if (t.number == number) return &t;
  return nullptr;
}

// A cheap test by kind and name: every folder passes, and so does a regular file with a name
// before ".iso" in any case. What is inside is left to OpenDisc.
bool LooksLikeDisc(const std::string& path) {
  if (IsDirectory(path)) return true;
  return path.size() > 4 && Upper(path.substr(path.size() - 4)) == ".ISO" && FileSize(path) >= 0;
}

std::string DiscTitleNumbers(const Disc& disc) {
  std::string s;
  for (const DiscTitle& t : disc.titles) s += (s.empty() ? "" : ", ") + std::to_string(t.number);
  return s;
}

namespace {

// Appends bytes [from, to) of the title set's sectors, cut into its VOBs.
void AppendSectors(const std::vector<DiscExtent>& vobs, int64_t from, int64_t to, std::vector<DiscExtent>* out) {
  // base is where the current VOB begins in the joined set. With two VOBs of 4096 bytes, the range
  // 2048 to 6144 becomes 2048 bytes at offset 2048 of the first and 2048 at offset 0 of the
  // second. Bytes past the last VOB yield nothing.
  int64_t base = 0;
  for (const DiscExtent& v : vobs) {
    const int64_t a = std::max(from, base), b = std::min(to, base + v.size);
    if (a < b) {
      DiscExtent piece{v.path, v.offset + (a - base), b - a};
      // A piece that continues the last one in the same file extends it, so neighbouring cells,
      // and VOBs lying back to back in an image, come out as one extent.
      if (!out->empty() && out->back().path == piece.path && out->back().offset + out->back().size == piece.offset)
        out->back().size += piece.size;
      else
        out->push_back(piece);
      from = b;
    }
    base += v.size;
  }
}

// Sectors of a title set's VOBs, keeping the last file it read open.
class SectorReader {
 public:
  explicit SectorReader(const std::vector<DiscExtent>& vobs) : vobs_(vobs) {}
  ~SectorReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  SectorReader(const SectorReader&) = delete;
  SectorReader& operator=(const SectorReader&) = delete;

  bool Read(int64_t sector, uint8_t* b) {
    int64_t base = 0;
    for (const DiscExtent& v : vobs_) {
      // The sector must lie whole within one VOB; otherwise, or past the last VOB, Read fails.
      if (sector * kSector >= base && (sector + 1) * kSector <= base + v.size) {
        // The VOBs of an image share one path, so moving between them opens nothing. After a
        // failed open the path is kept with fd_ at -1, and further reads from that file fail
        // without another try.
        if (v.path != path_) {
          if (fd_ >= 0) ::close(fd_);
          path_ = v.path;
          fd_ = ::open(v.path.c_str(), O_RDONLY | O_CLOEXEC);
        }
        return fd_ >= 0 && ::pread(fd_, b, kSector, v.offset + sector * kSector - base) == kSector;
      }
      base += v.size;
    }
    return false;
  }

 private:
  // Held by reference: the list must outlive the reader.
  const std::vector<DiscExtent>& vobs_;
  std::string path_;
  int fd_ = -1;
};

// The two high bytes are widened first, because shifting a byte of 0x80 or more by 24 would
// overflow int.
uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (p[2] << 8) | p[3];
}

// The seamless playback fields of a navigation pack's DSI packet.
struct UnitLink {
  uint16_t category = 0;  // 0x4000: in an ILVU (0x2000 its first VOBU, 0x1000 its last)
  uint32_t vobu_end = 0;  // this VOBU's last sector, from this pack
  uint32_t unit_end = 0;  // the unit's last sector, from this pack
  uint32_t next = 0;      // the next unit of the same angle, from this pack
  // Length of that next unit in sectors; AppendUnits takes 0 to mean that none is named.
  uint16_t next_size = 0;
};

// Walks the packets of one sector to the DSI packet, which is private stream 2 with substream byte
// 1; the PCI packet before it has the same stream id but substream 0. On false, *l is left as it
// was.
bool ParseUnitLink(const uint8_t* b, UnitLink* l) {
  if (b[0] != 0 || b[1] != 0 || b[2] != 1 || b[3] != 0xBA || (b[4] >> 6) != 1) return false;
  int pos = 14 + (b[13] & 7);
  while (pos + 7 <= kSector && b[pos] == 0 && b[pos + 1] == 0 && b[pos + 2] == 1) {
    const int len = (b[pos + 4] << 8) | b[pos + 5];
    if (b[pos + 3] == 0xBF && b[pos + 6] == 0x01) {
      // DSI_GI (32 bytes, the VOBU's end at 8); SML_PBI follows: category,
      // ILVU end, next ILVU start and size.
      const int gi = pos + 7, sml = gi + 32;
      // 45 bytes are the least needed: the substream byte, the 32 of DSI_GI and the 12 read from
      // SML_PBI. The second test keeps those reads inside the sector.
      if (len < 1 + 32 + 12 || sml + 12 > kSector) return false;
      l->vobu_end = Be32(b + gi + 8);
      l->category = static_cast<uint16_t>((b[sml] << 8) | b[sml + 1]);
      l->unit_end = Be32(b + sml + 2);
      l->next = Be32(b + sml + 6);
      l->next_size = static_cast<uint16_t>((b[sml + 10] << 8) | b[sml + 11]);
      return true;
    }
    pos += 6 + len;
  }
  return false;
}

// An interleaved cell's units, from its first sector on: a unit's first
// navigation pack says where the unit ends, and where the angle's next unit
// begins (a player takes that from the unit's last VOBU: when the first
// does not say it, the unit's VOBUs are walked to the last), up to the
// cell's last sector.
bool AppendUnits(const std::vector<DiscExtent>& vobs, const DiscCell& cell, std::vector<DiscExtent>* out,
                 std::string* error) {
  uint8_t b[kSector];
  SectorReader sectors(vobs);
  // Returns false so that a failing step can report and leave in one statement; error may be null.
  auto bad = [&](const std::string& why) {
    if (error)
      *error = "the interleaved cell " + std::to_string(cell.cell_id) + " of VOB " + std::to_string(cell.vob_id) +
               " (sectors " + std::to_string(cell.first_sector) + "-" + std::to_string(cell.last_sector) + "): " + why;
    return false;
  };
  auto read = [&](int64_t sector, UnitLink* l) {
    if (!sectors.Read(sector, b)) return bad("cannot read sector " + std::to_string(sector));
    if (!ParseUnitLink(b, l)) return bad("sector " + std::to_string(sector) + " is no navigation pack");
    return true;
  };
  int64_t at = cell.first_sector;
  // names_next accepts only a start beyond the current unit's end, so each round moves forward and
  // the cell's sector count is enough rounds.
  for (int64_t units = 0; units <= cell.last_sector - cell.first_sector; ++units) {
    UnitLink l;
    if (!read(at, &l)) return false;
    if (!(l.category & 0x4000))
      return bad("the navigation pack at sector " + std::to_string(at) + " does not begin an interleaved unit");
    // Links count from the pack that holds them: a pack at 1000 with unit_end 99 ends its unit at
    // 1099. The 64-bit sum cannot wrap.
    const int64_t end = at + l.unit_end;
    if (end > cell.last_sector)
      return bad("the unit at sector " + std::to_string(at) + " ends at " + std::to_string(end) +
                 ", past the cell's end");
    AppendSectors(vobs, at * kSector, (end + 1) * kSector, out);
    // A unit that ends on the cell's last sector is the final one, so no next unit is asked of it.
    if (end == cell.last_sector) return true;
    // The sector of the pack that l was read from; the two must change together, as the offsets in
    // l are relative to it.
    int64_t from = at;
    auto names_next = [&] {
      // From a pack at 1000, next 300 with size 100 names sectors 1300 to 1399: 1300 must lie past
      // this unit and 1399 within the cell.
      const int64_t next = from + l.next;
      return l.next_size != 0 && l.next <= 0x3FFFFFFF && next > end && next + l.next_size - 1 <= cell.last_sector;
    };
    while (!names_next()) {
      const int64_t vobu = from + l.vobu_end + 1;
      // Gives up on a VOBU end that is zero or too large, or on a next VOBU outside the unit, so
      // the walk cannot leave the unit or stand still. A successful read replaces l.
      if (l.vobu_end == 0 || l.vobu_end > 0x3FFFFFFF || vobu > end || !read(vobu, &l))
        return bad("the unit at sector " + std::to_string(at) + " names no next unit inside the cell");
      from = vobu;
    }
    at = from + l.next;
  }
  return bad("its units do not reach its end");
}

}  // namespace

// Cells past the title's last are left out; first must not be negative. The result is also empty
// when the title set is out of range, without an error text, and when an interleaved cell cannot
// be followed, with one; units already gathered are then dropped.
std::vector<DiscExtent> TitleCellExtents(const Disc& disc, const DiscTitle& title, int first, int count,
                                         std::string* error) {
  std::vector<DiscExtent> out;
  if (title.title_set <= 0 || title.title_set >= static_cast<int>(disc.title_set_vobs.size())) return out;
  const std::vector<DiscExtent>& vobs = disc.title_set_vobs[title.title_set];
  for (int c = first; c < first + count && c < static_cast<int>(title.cells.size()); ++c) {
    const DiscCell& cell = title.cells[c];
    if (!cell.interleaved)
      AppendSectors(vobs, cell.first_sector * kSector, (cell.last_sector + 1) * kSector, &out);
    else if (!AppendUnits(vobs, cell, &out, error))
      return {};
  }
  return out;
}

// angle_cells holds angles 2 and up, so angle 1, or an angle some block lacks, keeps the first
// angle's cell there. Cells are exchanged one for one, which leaves the chapters' first_cell
// valid; only the times need counting again.
DiscTitle TitleAngle(const DiscTitle& title, int angle) {
  DiscTitle t = title;
  for (const DiscAngleCell& a : title.angle_cells)
    if (a.angle == angle && a.replaces >= 0 && a.replaces < static_cast<int>(t.cells.size()))
      t.cells[a.replaces] = a.cell;
  CountChapterFrames(&t);
  return t;
}

// *vobs is written only when the folder has no VIDEO_TS.IFO or backup, and is the useful result
// with kVobsOnly. Every failure sets *error, which must not be null, and may leave *disc partly
// filled.
DiscStatus OpenDisc(const std::string& path, Disc* disc, std::vector<std::string>* vobs, std::string* error) {
  *disc = Disc{};
  disc->path = path;
  auto fail = [&](DiscStatus s, const std::string& why) {
    *error = why;
    return s;
  };
  std::string open_path = path;
  if (IsDirectory(path)) {
    std::string vts = FindEntry(path, "VIDEO_TS");
    // The path may be the disc's root or the folder with the files itself.
    if (vts.empty() || !IsDirectory(vts)) vts = path;
    while (vts.size() > 1 && vts.back() == '/') vts.pop_back();
    disc->video_ts = vts;
    if (FindEntry(vts, "VIDEO_TS.IFO").empty() && FindEntry(vts, "VIDEO_TS.BUP").empty()) {
      // Title VOBs alone: VTS_nn_1.VOB and its successors, title set by title set.
      vobs->clear();
      // A missing part ends its title set, but a missing title set does not end the search. Part 0
      // holds menus and is not listed.
      for (int n = 1; n <= 99; ++n)
        for (int part = 1; part <= 9; ++part) {
          const std::string f = FindEntry(vts, "VTS_" + TwoDigits(n) + "_" + std::to_string(part) + ".VOB");
          if (f.empty()) break;
          vobs->push_back(f);
        }
      if (vobs->empty()) return fail(DiscStatus::kError, path + " holds no VIDEO_TS.IFO and no title VOBs");
      return fail(DiscStatus::kVobsOnly, path + " holds no IFO files");
    }
    // libdvdread takes the folder above VIDEO_TS.
    const size_t slash = vts.rfind('/');
    // "VIDEO_TS" gives ".", "/VIDEO_TS" gives "/" and "/media/disc/VIDEO_TS" gives "/media/disc".
    // A folder with another name is passed as it is by the next line.
    open_path = slash == std::string::npos ? "." : slash == 0 ? "/" : vts.substr(0, slash);
    if (Upper(vts.substr(slash + 1)) != "VIDEO_TS") open_path = vts;
  } else {
    disc->image = true;
    disc->video_ts = path;
  }

  // Declared before the reader and so destroyed after it: libdvdread may log through this object
  // until the reader is closed.
  DvdLog log;
  const dvd_logger_cb cb{&DvdLog::Log};
  std::unique_ptr<dvd_reader_t, DvdCloser> dvd(DVDOpen2(&log, &cb, open_path.c_str()));
  if (!dvd) return fail(DiscStatus::kError, "cannot read " + path + " as a DVD: " + log.Said());
  IfoPtr vmg(ifoOpen(dvd.get(), 0));
  if (!vmg)
    return fail(DiscStatus::kDamaged,
                "VIDEO_TS.IFO of " + path + " is damaged (its backup too): " + IfoFault(dvd.get(), 0));
  const tt_srpt_t* tt = vmg->tt_srpt;
  if (!tt || tt->nr_of_srpts == 0) return fail(DiscStatus::kDamaged, "VIDEO_TS.IFO of " + path + " lists no title");

  const int sets = vmg->vmgi_mat ? vmg->vmgi_mat->vmg_nr_of_title_sets : 0;
  // One slot more than there are title sets, so their numbers index directly; slot 0 stays empty.
  disc->title_set_vobs.assign(static_cast<size_t>(sets) + 1, {});
  // Each IFO is opened at the first title that needs it and shared by the others of its set. Being
  // declared after dvd, the handles close before the reader does.
  std::vector<IfoPtr> vts(static_cast<size_t>(sets) + 1);
  for (int n = 1; n <= sets; ++n) {
    std::vector<DiscExtent>& parts = disc->title_set_vobs[n];
    for (int part = 1; part <= 9; ++part) {
      const std::string name = "VTS_" + TwoDigits(n) + "_" + std::to_string(part) + ".VOB";
      if (disc->image) {
        uint32_t size = 0;
        const uint32_t lba = UDFFindFile(dvd.get(), ("/VIDEO_TS/" + name).c_str(), &size);
        // Stops at the first missing or empty part: sectors count through the parts in sequence,
        // so a later part placed after a gap would be found at the wrong position.
        if (lba == 0 || size == 0) break;
        parts.push_back({path, static_cast<int64_t>(lba) * kSector, static_cast<int64_t>(size)});
      } else {
        const std::string f = FindEntry(disc->video_ts, name);
        const int64_t size = f.empty() ? -1 : FileSize(f);
        if (size <= 0) break;
        parts.push_back({f, 0, size});
      }
    }
  }

  for (int i = 0; i < tt->nr_of_srpts; ++i) {
    const title_info_t& ti = tt->title[i];
    DiscTitle t;
    t.number = i + 1;
    t.title_set = ti.title_set_nr;
    t.angles = std::max<int>(1, ti.nr_of_angles);
    const std::string where = "title " + std::to_string(t.number);
    // Checked before the number is used as an index into vts and title_set_vobs.
    if (t.title_set < 1 || t.title_set > sets)
      return fail(DiscStatus::kDamaged, "VIDEO_TS.IFO of " + path + ": " + where + " names title set " +
                                            std::to_string(t.title_set) + " of " + std::to_string(sets));
    const std::string ifo_name = TitleSetIfoName(t.title_set);
    if (!vts[t.title_set]) {
      log.lines.clear();
      vts[t.title_set].reset(ifoOpen(dvd.get(), t.title_set));
      if (!vts[t.title_set])
        return fail(DiscStatus::kDamaged,
                    ifo_name + " of " + path + " is damaged (its backup too): " + IfoFault(dvd.get(), t.title_set));
    }
    const ifo_handle_t* h = vts[t.title_set].get();
    auto damaged = [&](const std::string& what) {
      return fail(DiscStatus::kDamaged, ifo_name + " of " + path + " is damaged: " + what);
    };
    if (!h->vtsi_mat || !h->vts_ptt_srpt || !h->vts_pgcit) return damaged("it lacks its title or program chain table");
    if (ti.vts_ttn < 1 || ti.vts_ttn > h->vts_ptt_srpt->nr_of_srpts)
      return damaged(where + " is its title " + std::to_string(ti.vts_ttn) + " of " +
                     std::to_string(h->vts_ptt_srpt->nr_of_srpts));
    const video_attr_t& va = h->vtsi_mat->vts_video_attr;
    t.display_aspect = va.display_aspect_ratio == 3 ? "16:9" : "4:3";
    if (va.video_format == 1) t.rate_num = 25, t.rate_den = 1;
    if (va.line21_cc_1 || va.line21_cc_2) t.captions = "dvd";
    const ttu_t& tu = h->vts_ptt_srpt->title[ti.vts_ttn - 1];
    if (tu.nr_of_ptts < 1) return damaged(where + " has no chapter");

    int64_t set_sectors = 0;
    for (const DiscExtent& e : disc->title_set_vobs[t.title_set]) set_sectors += e.size / kSector;
    // The cells of each program chain the chapters name, in their order;
    // of an angle block only the first angle's cell.
    std::vector<int> pgcs;
    std::vector<std::vector<int>> cell_index;  // per pgcs entry: pgc cell (from 0) -> title cell or -1
    const pgc_t* first_pgc = nullptr;
    for (int k = 0; k < tu.nr_of_ptts; ++k) {
      const int pgcn = tu.ptt[k].pgcn;
      if (pgcn < 1 || pgcn > h->vts_pgcit->nr_of_pgci_srp || !h->vts_pgcit->pgci_srp[pgcn - 1].pgc)
        return damaged("chapter " + std::to_string(k + 1) + " of " + where + " names program chain " +
                       std::to_string(pgcn) + " of " + std::to_string(h->vts_pgcit->nr_of_pgci_srp));
      // Chapters often share a program chain; its cells are taken once, at the first chapter that
      // names it.
      if (std::find(pgcs.begin(), pgcs.end(), pgcn) != pgcs.end()) continue;
      const pgc_t* pgc = h->vts_pgcit->pgci_srp[pgcn - 1].pgc;
      // Always set after this loop, as there is at least one chapter and a bad chain returns; the
      // stream tables below rely on it.
      if (!first_pgc) first_pgc = pgc;
      if (pgc->nr_of_cells == 0 || !pgc->cell_playback)
        return damaged("program chain " + std::to_string(pgcn) + " of " + where + " has no cell");
      pgcs.push_back(pgcn);
      cell_index.emplace_back(pgc->nr_of_cells, -1);
      int block_first = -1, block_angle = 0;  // the angle block being read: its first cell in t.cells
      for (int c = 0; c < pgc->nr_of_cells; ++c) {
        const cell_playback_t& cp = pgc->cell_playback[c];
        // last_sector is inclusive: with 1000 sectors of VOBs, 999 is the highest allowed.
        if (cp.first_sector > cp.last_sector || static_cast<int64_t>(cp.last_sector) >= set_sectors)
          return damaged("cell " + std::to_string(c + 1) + " of " + where + " lies at sectors " +
                         std::to_string(cp.first_sector) + "-" + std::to_string(cp.last_sector) +
                         ", beyond the title set's " + std::to_string(set_sectors) + " sectors of VOBs");
        DiscCell cell;
        cell.first_sector = cp.first_sector;
        cell.last_sector = cp.last_sector;
        cell.frames = TimeFrames(cp.playback_time);
        cell.interleaved = cp.interleaved != 0;
        if (pgc->cell_position) {
          cell.vob_id = pgc->cell_position[c].vob_id_nr;
          cell.cell_id = pgc->cell_position[c].cell_nr;
        }
        // Block mode 1 is an angle block's first cell, 2 a middle one and 3 the last. Cells with
        // modes 0, 1, 2, 3, 0 store three title cells and the index 0, 1, -1, -1, 2; the two
        // skipped ones go to angle_cells as angles 2 and 3, both replacing cell 1.
        if (cp.block_type == 1 && cp.block_mode != 0) {
          t.multi_angle_cells = true;
          // The block's first cell is angle 1's; the others follow it.
          if (cp.block_mode != 1) {
            if (block_first < 0)
              return damaged("cell " + std::to_string(c + 1) + " of " + where +
                             " is in an angle block without a first cell");
            t.angle_cells.push_back({block_first, ++block_angle, cell});
            if (cp.block_mode == 3) {
              // Keeps the smallest block's angle count, with 1 meaning no block counted yet:
              // blocks of 3 and 2 angles give 2, the number that all of them have.
              t.block_angles = t.block_angles == 1 ? block_angle : std::min(t.block_angles, block_angle);
              block_first = -1;
            }
            continue;
          }
          block_first = static_cast<int>(t.cells.size());
          block_angle = 1;
        } else if (block_first >= 0) {
          return damaged("the angle block before cell " + std::to_string(c + 1) + " of " + where + " has no last cell");
        }
        cell_index.back()[c] = static_cast<int>(t.cells.size());
        t.cells.push_back(cell);
      }
      if (block_first >= 0) return damaged("the last angle block of " + where + " has no last cell");
    }
    // Chapters: each program's entry cell up to the next chapter's.
    for (int k = 0; k < tu.nr_of_ptts; ++k) {
      const int pgcn = tu.ptt[k].pgcn, pgn = tu.ptt[k].pgn;
      // Always found, since the loop above stored the chain of every chapter.
      const size_t slot = std::find(pgcs.begin(), pgcs.end(), pgcn) - pgcs.begin();
      const pgc_t* pgc = h->vts_pgcit->pgci_srp[pgcn - 1].pgc;
      if (pgn < 1 || pgn > pgc->nr_of_programs || !pgc->program_map)
        return damaged("chapter " + std::to_string(k + 1) + " of " + where + " names program " + std::to_string(pgn) +
                       " of " + std::to_string(pgc->nr_of_programs));
      const int entry = pgc->program_map[pgn - 1];
      if (entry < 1 || entry > pgc->nr_of_cells)
        return damaged("program " + std::to_string(pgn) + " of " + where + " starts at cell " + std::to_string(entry) +
                       " of " + std::to_string(pgc->nr_of_cells));
      int first = -1;
      // An entry that is another angle's cell has index -1, so the chapter starts at the next
      // stored cell: with index 0, 1, -1, -1, 2, entry 3 leads to title cell 2. When none follows,
      // the chapter starts at the end of the cells gathered.
      for (int c = entry - 1; c < pgc->nr_of_cells && first < 0; ++c) first = cell_index[slot][c];
      if (first < 0) first = static_cast<int>(t.cells.size());
      DiscChapter ch;
      ch.number = k + 1;
      ch.first_cell = first;
      t.chapters.push_back(ch);
    }
    // Equal starts are allowed and give a chapter without cells; a decrease would make
    // CountChapterFrames compute a negative count.
    for (size_t k = 0; k + 1 < t.chapters.size(); ++k)
      if (t.chapters[k + 1].first_cell < t.chapters[k].first_cell)
        return damaged("chapter " + std::to_string(k + 2) + " of " + where + " starts before chapter " +
                       std::to_string(k + 1));
    CountChapterFrames(&t);

    // Streams by the first program chain's control tables: logical number
    // to physical stream.
    const int na = std::min<int>(8, h->vtsi_mat->nr_of_vts_audio_streams);
    for (int a = 0; a < na; ++a) {
      const uint16_t ctl = first_pgc->audio_control[a];
      // The top bit marks the stream as present in this chain. Absent ones are passed over but
      // keep their place, so au.number can have gaps.
      if (!(ctl & 0x8000)) continue;
      const audio_attr_t& aa = h->vtsi_mat->vts_audio_attr[a];
      DiscAudio au;
      au.number = a + 1;
      au.language = Language(aa.lang_type, aa.lang_code);
      int base = 0x80;
      AudioFormat(aa.audio_format, &au.format, &base);
      au.channels = aa.channels + 1;
      au.sample_rate = aa.sample_frequency == 1 ? 96000 : 48000;
      // The physical stream is in the low three bits of the high byte: for AC-3, 0x8100 gives 0x80
      // + 1 = 0x81.
      au.stream_id = base + ((ctl >> 8) & 7);
      t.audio.push_back(au);
    }
    const int ns = std::min<int>(32, h->vtsi_mat->nr_of_vts_subp_streams);
    for (int s = 0; s < ns; ++s) {
      const uint32_t ctl = first_pgc->subp_control[s];
      if (!(ctl & 0x80000000u)) continue;
      DiscSubtitle su;
      su.number = s + 1;
      su.language = Language(h->vtsi_mat->vts_subp_attr[s].type, h->vtsi_mat->vts_subp_attr[s].lang_code);
      // Each display mode has its own stream number, in bits 16 to 20 for widescreen and 24 to 28
      // for 4:3. 0x80010000 gives 0x21 in a 16:9 title and 0x20 in a 4:3 one.
      su.stream_id = 0x20 + static_cast<int>(t.display_aspect == "16:9" ? (ctl >> 16) & 0x1F : (ctl >> 24) & 0x1F);
      t.subtitles.push_back(su);
    }
    for (int k = 0; k < 16; ++k) t.palette[k] = first_pgc->palette[k];
    disc->titles.push_back(std::move(t));
  }

  // A few blocks of each title's first cell tell a scrambled disc.
  std::vector<bool> checked(static_cast<size_t>(sets) + 1, false);
  for (const DiscTitle& t : disc->titles) {
    // One title with cells stands for its whole title set, so each set is sampled at most once.
    if (checked[t.title_set] || t.cells.empty()) continue;
    checked[t.title_set] = true;
    // No error text is asked for: if an interleaved cell cannot be followed, the list is empty and
    // the disc still opens.
    for (const DiscExtent& e : TitleCellExtents(*disc, t, 0, 1))
      if (Scrambled(e, 0))
        return fail(DiscStatus::kEncrypted, path + " is encrypted (its title set " + std::to_string(t.title_set) +
                                                " is scrambled): KESTREL does not decrypt discs");
  }
  // longest is an index into titles, not a title number; on a tie the earlier title stays.
  for (size_t i = 1; i < disc->titles.size(); ++i)
    if (disc->titles[i].frames > disc->titles[disc->longest].frames) disc->longest = static_cast<int>(i);
  return DiscStatus::kOk;
}

}  // namespace kestrel
