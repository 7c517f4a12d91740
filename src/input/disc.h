#pragma once

// A DVD-Video disc (a VIDEO_TS folder, the folder above it, or an image of
// the disc) as its titles: libdvdread reads the file system and the IFO
// tables, the rest is ours. Nothing here decrypts: an encrypted disc is
// refused.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// One contiguous piece of the bytes of a title set's VOBs: `size` bytes at
// `offset` of the file at `path` (a VOB of a folder, or the image).
struct DiscExtent {
  std::string path;
  int64_t offset = 0;
  int64_t size = 0;
};

struct DiscAudio {
  int number = 0;        // logical, from 1 as the disc's menus count
  std::string language;  // the two letters the disc holds; empty when none
  std::string format;    // ac3, lpcm, mpeg, dts, sdds
  int channels = 0;
  int sample_rate = 0;
  int stream_id = 0;  // physical: 0x80+n AC-3, 0x88+n DTS, 0xA0+n LPCM, 0xC0+n MPEG
};

struct DiscSubtitle {
  int number = 0;  // logical, from 1
  std::string language;
  int stream_id = 0;  // 0x20 + n, for the title's display aspect
};

// A cell in playback order: sectors of the title set's VOBs, its length in
// frames from its playback time.
// A cell of an angle block is stored interleaved with the block's other
// angles: its sectors are its interleaved units (ILVUs) from the first to
// the last, which the navigation packs chain.
struct DiscCell {
  int64_t first_sector = 0, last_sector = 0;  // inclusive
  int64_t frames = 0;
  int vob_id = 0, cell_id = 0;
  bool interleaved = false;
};

// A cell of an angle block other than the first angle's: angle `angle`
// (from 2) plays it in place of DiscTitle::cells[replaces].
struct DiscAngleCell {
  int replaces = 0;
  int angle = 0;
  DiscCell cell;
};

struct DiscChapter {
  int number = 0;
  int first_cell = 0, cell_count = 0;  // indexes into DiscTitle::cells
  int64_t start_frame = 0, frames = 0;
  double start_seconds = 0;
};

struct DiscTitle {
  int number = 0;  // as the disc numbers them, from 1
  int title_set = 0;
  int angles = 1;
  std::string display_aspect;  // "4:3" or "16:9"
  int rate_num = 30000, rate_den = 1001;
  int64_t frames = 0;
  double duration_seconds = 0;
  std::vector<DiscCell> cells;  // as angle 1 plays them
  std::vector<DiscAngleCell> angle_cells;
  std::vector<DiscChapter> chapters;
  std::vector<DiscAudio> audio;
  std::vector<DiscSubtitle> subtitles;
  uint32_t palette[16] = {};  // the program chain's sub-picture colours, 0x00YYCrCb
  // Closed captions: "dvd" when the title set's video attributes declare
  // line 21 data (EIA-608 in GOP user data), else "none"; a plain input
  // says what its first pictures carry ("dvd", "atsc").
  std::string captions = "none";
  bool multi_angle_cells = false;  // some cells lie in an angle block
  int block_angles = 1;            // the fewest angles an angle block of it has
};

struct Disc {
  std::string path;      // as given
  std::string video_ts;  // the VIDEO_TS folder, or the image
  bool image = false;
  std::vector<DiscTitle> titles;
  // Per title set (index = title set number), its VOBs' bytes in order.
  std::vector<std::vector<DiscExtent>> title_set_vobs;
  int longest = 0;  // index into titles

  const DiscTitle* Title(int number) const;
};

enum class DiscStatus {
  kOk,
  kNotDisc,    // not a folder or an image: a plain input
  kVobsOnly,   // a folder with VOBs and no IFO: `vobs` lists them
  kDamaged,    // an IFO or its backup cannot be used: the error says which and why
  kEncrypted,  // the VOBs are scrambled
  kError,      // cannot be read at all
};

// True when the path names something OpenDisc reads: a directory, or a
// regular file whose name ends in .iso (any case).
bool LooksLikeDisc(const std::string& path);

// Reads the disc's IFO tables and a few blocks of each title set (to see
// whether it is scrambled). For kVobsOnly, `vobs` holds the folder's title
// VOBs in their order.
DiscStatus OpenDisc(const std::string& path, Disc* disc, std::vector<std::string>* vobs, std::string* error);

// The title as angle `angle` (from 1, at most block_angles) plays it: each
// angle block's cell of that angle, the chapters' frames counted again.
DiscTitle TitleAngle(const DiscTitle& title, int angle);

// The pieces of bytes of cells [first, first + count) of a title in
// playback order, each cell's sectors cut into the VOBs (or the image) that
// hold them; an interleaved cell's units are found through their
// navigation packs. Empty, with *error saying why, when a navigation pack
// does not chain its units (without `error`, such a cell gives nothing).
std::vector<DiscExtent> TitleCellExtents(const Disc& disc, const DiscTitle& title, int first, int count,
                                         std::string* error = nullptr);

// "1-3, 5" style list of the title numbers, for errors.
std::string DiscTitleNumbers(const Disc& disc);

}  // namespace kestrel
