/*
 * Describes a disc's titles as text or JSON, opens a chosen title as the program's input, and
 * finds and prints chapter marks. A title is opened in one of two ways: as the plain VOBs of its
 * title set with a range, when its cells lie in storage order, or as a list of pieces in playback
 * order. TitleInVobRange makes that choice for OpenDiscTitle, ChapterInputOffsets and
 * ProjectChapters alike, so their positions agree. Under Forced FILM, frame numbers are scaled by
 * 4/5 to match the served frames. Functions that return int give an exit code, or -1 when the
 * caller should go on with plain files.
 */
#include "app/disc_info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kestrel {

namespace {

// Pads to two digits, so 5 gives "0x05" and 0xBD gives "0xBD".
std::string Hex(int id) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", id);
  return b;
}

// Seconds as H:MM:SS.mmm.
std::string Clock(double s) {
  // Rounding happens once, on the total, so it carries into every field: 59.9996 s becomes 60000
  // ms and prints as 0:01:00.000, not as 60 seconds.
  const long long ms = static_cast<long long>(s * 1000 + 0.5);
  char b[32];
  std::snprintf(b, sizeof b, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return b;
}

std::string Number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

// A JSON string: quotes and backslashes are escaped, and control characters, which JSON forbids in
// raw form, are dropped. The cast matters for UTF-8 text, whose bytes from 0x80 up would compare
// as negative where char is signed.
std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) q += c;
  }
  return q + "\"";
}

std::string OrNone(const std::string& s) { return s.empty() ? "--" : s; }

}  // namespace

// The title must be an element of disc.titles and not a copy, because "(longest)" is decided by
// comparing addresses. The disc must have at least one title.
std::string DiscTitleLine(const Disc& disc, const DiscTitle& t) {
  // Generic so that it serves both the audio and the subtitle list. A stream without a language
  // shows as "--", and so does an empty list.
  auto languages = [](const auto& streams) {
    std::string s;
    for (const auto& a : streams) s += (s.empty() ? "" : " ") + OrNone(a.language);
    return s.empty() ? std::string("--") : s;
  };
  const size_t chapters = t.chapters.size();
  return "Title " + std::to_string(t.number) + " (set " + std::to_string(t.title_set) +
         "): " + Clock(t.duration_seconds) + ", " + std::to_string(chapters) +
         (chapters == 1 ? " chapter" : " chapters") +
         (t.angles > 1 ? ", " + std::to_string(t.angles) + " angles" : "") + ", audio " + languages(t.audio) +
         ", subtitles " + languages(t.subtitles) + (&t == &disc.titles[disc.longest] ? " (longest)" : "");
}

// Needs at least one title, since the second line already reads the longest one.
void PrintDiscText(const Disc& disc) {
  std::printf("disc:        %s (%s)\n", disc.path.c_str(), disc.image ? "image" : "folder");
  std::printf("titles:      %zu, the longest is title %d\n", disc.titles.size(), disc.titles[disc.longest].number);
  for (const DiscTitle& t : disc.titles) {
    std::printf("title %d:     title set %d, %s, %lld frames, %s, %d angle%s%s\n", t.number, t.title_set,
                Clock(t.duration_seconds).c_str(), static_cast<long long>(t.frames), t.display_aspect.c_str(), t.angles,
                t.angles == 1 ? "" : "s", &t == &disc.titles[disc.longest] ? " (longest)" : "");
    for (const DiscChapter& c : t.chapters)
      std::printf("  chapter %d: frame %lld, %lld frames, at %s\n", c.number, static_cast<long long>(c.start_frame),
                  static_cast<long long>(c.frames), Clock(c.start_seconds).c_str());
    for (const DiscAudio& a : t.audio)
      std::printf("  audio %d:   %s, %s, %d ch, %d Hz, stream %s (--audio-track %d)\n", a.number,
                  OrNone(a.language).c_str(), a.format.c_str(), a.channels, a.sample_rate, Hex(a.stream_id).c_str(),
                  a.number);
    for (const DiscSubtitle& s : t.subtitles)
      std::printf("  subtitle %d: %s, stream %s\n", s.number, OrNone(s.language).c_str(), Hex(s.stream_id).c_str());
  }
}

// Assembles the object by hand, putting a comma before each element except the first. Unlike the
// text form it accepts a disc without titles: the list is then empty and longest_title is 0.
std::string DiscJson(const Disc& disc) {
  std::string j = "{\"titles\":[";
  for (size_t i = 0; i < disc.titles.size(); ++i) {
    const DiscTitle& t = disc.titles[i];
    j += i ? "," : "";
    j += "{\"number\":" + std::to_string(t.number) + ",\"title_set\":" + std::to_string(t.title_set) +
         ",\"duration_seconds\":" + Number(t.duration_seconds) + ",\"frames\":" + std::to_string(t.frames) +
         ",\"angles\":" + std::to_string(t.angles) + ",\"display_aspect\":" + Quoted(t.display_aspect) +
         ",\"chapters\":[";
    for (size_t k = 0; k < t.chapters.size(); ++k) {
      const DiscChapter& c = t.chapters[k];
      // The std::string is needed: the conditional yields a char pointer, and two pointers cannot
      // be added.
      j += (k ? "," : "") + std::string("{\"number\":") + std::to_string(c.number) +
           ",\"start_frame\":" + std::to_string(c.start_frame) + ",\"frames\":" + std::to_string(c.frames) +
           ",\"start_seconds\":" + Number(c.start_seconds) + "}";
    }
    j += "],\"audio\":[";
    for (size_t k = 0; k < t.audio.size(); ++k) {
      const DiscAudio& a = t.audio[k];
      j += (k ? "," : "") + std::string("{\"number\":") + std::to_string(a.number) +
           ",\"language\":" + Quoted(a.language) + ",\"format\":" + Quoted(a.format) +
           ",\"channels\":" + std::to_string(a.channels) + ",\"sample_rate\":" + std::to_string(a.sample_rate) +
           ",\"stream_id\":" + Quoted(Hex(a.stream_id)) + "}";
    }
    j += "],\"subtitles\":[";
    for (size_t k = 0; k < t.subtitles.size(); ++k) {
      const DiscSubtitle& s = t.subtitles[k];
      j += (k ? "," : "") + std::string("{\"number\":") + std::to_string(s.number) +
           ",\"language\":" + Quoted(s.language) + ",\"stream_id\":" + Quoted(Hex(s.stream_id)) + "}";
    }
    j += "],\"captions\":" + Quoted(t.captions) + "}";
  }
  j += "],\"longest_title\":" + std::to_string(disc.titles.empty() ? 0 : disc.titles[disc.longest].number) + "}";
  return j;
}

}  // namespace kestrel

#include "app/jobs.h"
#include "app/subtitle_output.h"
#include "app/threaded_jobs.h"
#include "input/stream_scan.h"
#include "lib/frame_source.h"
#include "lib/serve_project.h"
#include "output/frame_output.h"
#include "run/audio_extract.h"
#include "run/program.h"

namespace kestrel {

std::string VobListWarning(const std::string& reason, size_t count) {
  return reason + ": opening its " + std::to_string(count) + " VOB" + (count == 1 ? "" : "s") + " as one list of files";
}

// Returns 0 when the disc was printed, 1 when it could not be read, and -1 when the input is to be
// handled as ordinary files.
int InfoOfDisc(const std::string& input, bool json, std::vector<std::string>* inputs) {
  if (!LooksLikeDisc(input)) return -1;
  Disc disc;
  std::vector<std::string> vobs;
  std::string error;
  switch (OpenDisc(input, &disc, &vobs, &error)) {
    case DiscStatus::kOk:
      if (json)
        std::printf("%s\n", DiscJson(disc).c_str());
      else
        PrintDiscText(disc);
      return 0;
    case DiscStatus::kNotDisc: return -1;
    case DiscStatus::kVobsOnly:
      std::fprintf(stderr, "kestrel: warning: %s\n", VobListWarning(error, vobs.size()).c_str());
      *inputs = vobs;
      // The same -1 as for no disc, but the inputs have been replaced by the VOBs found, so the
      // caller describes those.
      return -1;
    case DiscStatus::kDamaged:
    case DiscStatus::kEncrypted:
    case DiscStatus::kError: break;
  }
  std::fprintf(stderr, "kestrel: %s\n", error.c_str());
  return 1;
}

namespace {

// These are the same words OpenDiscTitle compares a disc's audio formats with, so plain files and
// discs report alike.
const char* FormatName(TrackFormat f) {
  switch (f) {
    case kTrackAc3: return "ac3";
    case kTrackLpcm: return "lpcm";
    case kTrackMpa: return "mpeg";
    case kTrackDts: return "dts";
    default: return "unknown";
  }
}

}  // namespace

namespace {

std::string Span(int first, int last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// The file and block of a title set's sector in a list of pieces laid end
// to end; the end of the last piece for a sector past them.
StreamLocation Locate(const std::vector<DiscExtent>& pieces, int64_t sector) {
  // Blocks in the pieces before this one. With pieces of 100 and 50 blocks, sector 120 is file 1,
  // block 20, and sector 100 is file 1, block 0. Sector 200 lies past the end and is held at file
  // 1, block 50.
  int64_t base = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const int64_t blocks = pieces[i].size / 2048;
    if (sector < base + blocks || i + 1 == pieces.size())
      return {static_cast<int32_t>(i), std::min(sector - base, blocks)};
    base += blocks;
  }
  return {};
}

// A title of a folder whose cells lie in storage order: its range over the
// title set's VOBs.
bool TitleInVobRange(const Disc& disc, const DiscTitle& t, StreamLocation* start, StreamLocation* end) {
  // An image has no VOB files of its own to open, so its titles go the way of the pieces.
  if (disc.image || t.cells.empty() || disc.title_set_vobs[t.title_set].empty()) return false;
  // One gap, step backwards or interleaved cell is enough to refuse: a single range would then
  // play sectors that are not the title's, or play them in the wrong order. The end is exclusive,
  // hence the + 1 on the last sector below.
  for (size_t c = 0; c < t.cells.size(); ++c)
    if (t.cells[c].interleaved || (c > 0 && t.cells[c].first_sector != t.cells[c - 1].last_sector + 1)) return false;
  const std::vector<DiscExtent>& vob_files = disc.title_set_vobs[t.title_set];
  *start = Locate(vob_files, t.cells.front().first_sector);
  *end = Locate(vob_files, t.cells.back().last_sector + 1);
  return true;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// Takes the marks stored in the project if it has some, and otherwise opens the disc again and
// looks for the title the project was made from. False means no chapters were found.
bool ProjectChapters(const ServeProject& pr, std::vector<int64_t>* starts) {
  *starts = pr.window.chapters;
  if (!starts->empty()) return true;
  // A project of a title's VOBs: the disc's title over the same range.
  if (pr.inputs.empty() || pr.window.Set()) return false;
  const std::string& first = pr.inputs[0];
  const std::string name = BaseName(first);
  // Twelve characters as in VTS_01_1.VOB, with the prefix in upper or lower case. Other names are
  // turned away before a disc is opened for them.
  if (name.size() != 12 || (name.compare(0, 4, "VTS_") != 0 && name.compare(0, 4, "vts_") != 0)) return false;
  const size_t slash = first.rfind('/');
  Disc disc;
  std::vector<std::string> vobs;
  std::string error;
  if (OpenDisc(slash == std::string::npos ? "." : first.substr(0, slash), &disc, &vobs, &error) != DiscStatus::kOk)
    return false;
  for (const DiscTitle& t : disc.titles) {
    StreamLocation start, end;
    // A title matches when its set begins with the project's first file and both ends of the range
    // are equal, file and block. Comparing the start alone could pick another title that begins at
    // the same cell.
    if (!TitleInVobRange(disc, t, &start, &end) || BaseName(disc.title_set_vobs[t.title_set][0].path) != name ||
        start.file != pr.range_start.file || start.block != pr.range_start.block || end.file != pr.range_end.file ||
        end.block != pr.range_end.block)
      continue;
    // The same integer scaling as in OpenDiscTitle, so marks found later equal those that would
    // have been stored: frame 1003 becomes 4012 / 5 = 802.
    const bool film = FieldOperationFromCode(pr.field_operation) == FieldOperation::kForcedFilm;
    for (const DiscChapter& c : t.chapters) starts->push_back(film ? c.start_frame * 4 / 5 : c.start_frame);
    return true;
  }
  return false;
}

// Returns 0 with the title opened, -1 to go on with plain files, 1 for a disc that cannot be used
// and 2 for a choice that does not fit it. Title, angle and chapters are checked before the files
// open so far are closed, so those errors leave the program's input untouched.
int OpenDiscTitle(Program& p, const JobOptions& o, DiscSelection* out, std::vector<std::string>* inputs,
                  std::string* error) {
  const std::string& path = o.inputs[0];
  Disc disc;
  std::vector<std::string> vobs;
  switch (OpenDisc(path, &disc, &vobs, error)) {
    case DiscStatus::kOk: break;
    case DiscStatus::kNotDisc: return -1;
    case DiscStatus::kVobsOnly:
      // A bare list of VOBs cannot honour a title, chapter or angle, so asking for one is an error
      // here and not a warning.
      if (o.title || o.first_chapter || o.angle) return *error += ": it has no titles to choose", 1;
      TellJob(o, "warning: " + VobListWarning(*error, vobs.size()));
      error->clear();
      *inputs = vobs;
      return -1;
    default: return 1;
  }
  if (o.has_range) return *error = "--range does not apply to a DISC: choose with --title and --chapters", 2;
  // 0 stands for no choice and selects the longest title; a number the disc lacks gives null.
  const DiscTitle* t = o.title ? disc.Title(o.title) : &disc.titles[disc.longest];
  if (!t)
    return *error =
               "title " + std::to_string(o.title) + " is not on " + path + ": its titles are " + DiscTitleNumbers(disc),
           2;
  const std::string name = "title " + std::to_string(t->number);
  if (!o.title) TellJob(o, "note: " + name + " of " + path + " (the longest; choose another with --title)");
  if (o.angle < 0 || o.angle > t->angles)
    return *error =
               "angle " + std::to_string(o.angle) + " is not in " + name + ": its angles are " + Span(1, t->angles),
           2;
  // Angle K reads the K-th cell of every angle block, through its
  // interleaved units.
  const int angle = o.angle ? o.angle : 1;
  // The title's stated angle count and the number its angle blocks hold are separate values, and
  // an angle has to pass both. A title without multi-angle cells skips this check.
  if (t->multi_angle_cells && angle > t->block_angles)
    return *error = name + " of " + path + " says it has " + std::to_string(t->angles) +
                    " angles, but its angle blocks hold " + std::to_string(t->block_angles),
           1;
  if (t->angles > 1 && !o.angle)
    std::fprintf(stderr, "kestrel: note: angle 1 of the %d of %s (choose another with --angle)\n", t->angles,
                 name.c_str());
  // From here on t points at this local copy, reduced to the chosen angle. Nothing that outlives
  // the function may keep a pointer into it.
  const DiscTitle angled = TitleAngle(*t, angle);
  t = &angled;
  const int chapters = static_cast<int>(t->chapters.size());
  // A first chapter without a last means that chapter alone: 3 gives 3 to 3. Neither given means 1
  // to the number of chapters.
  const int first = o.first_chapter ? o.first_chapter : 1;
  const int last = o.first_chapter ? (o.last_chapter ? o.last_chapter : first) : chapters;
  if (first < 1 || last > chapters || first > last)
    return *error = "chapter " + Span(first, last) + " is not in " + name + ": its chapters are " + Span(1, chapters),
           2;
  if (t->cells.empty() || t->frames == 0) return *error = name + " of " + path + " has no cells to play", 1;

  // The whole title is read; the chapters are its frames from the first
  // frame shown from their first cell (the open GOP's leading pictures,
  // decoded from the cell before, belong to it).
  const std::vector<DiscExtent> pieces = TitleCellExtents(disc, *t, 0, static_cast<int>(t->cells.size()), error);
  if (pieces.empty()) return *error = name + " of " + path + " cannot be read: " + *error, 1;
  // The new files are appended to the list, so it has to be emptied first.
  CloseAll(p.files);
  bool opened = true;
  const bool plain_files = TitleInVobRange(disc, *t, &out->start, &out->end);
  if (plain_files) {
    // The title set's VOBs and a range over them, as for the files alone.
    for (const DiscExtent& v : disc.title_set_vobs[t->title_set]) opened &= AppendFile(p.files, AbsolutePath(v.path));
  } else {
    // The cells in playback order, each run of them a piece of its file (of
    // the image: so the stream starts with the title's own sequence header).
    if (pieces.size() > static_cast<size_t>(InputFileList::kMaxPieces))
      return *error = name + " plays " + std::to_string(pieces.size()) + " separate runs of cells, more than " +
                      std::to_string(InputFileList::kMaxPieces),
             1;
    for (const DiscExtent& e : pieces) opened &= AppendFilePiece(p.files, AbsolutePath(e.path), e.offset, e.size);
    out->start = {0, 0};
    // Exclusive end: the block count of the last piece, at 2048 bytes a block.
    out->end = {static_cast<int32_t>(pieces.size() - 1), pieces.back().size / 2048};
  }
  // One failed file spoils the whole title, so those that did open are closed again. If errno is
  // 0, EIO stands in to keep the message from reporting success.
  if (!opened) {
    CloseAll(p.files);
    return *error = "cannot open the VOBs of " + name + " of " + path + ": " + std::strerror(errno ? errno : EIO), 1;
  }
  // The chapters' first frames in the served numbering (Forced FILM serves
  // four of every five: the marks are scaled, so they still join); the last
  // chapter runs to the title's end, whatever its cells' times say.
  const bool film = FieldOperationFromCode(p.settings.Field_Operation) == FieldOperation::kForcedFilm;
  // Starts of all the title's chapters, not just the chosen ones, because a count needs the start
  // of the chapter after the last. Under Forced FILM starts of 0, 1001 and 2003 become 0, 800 and
  // 1602: chapter 2 is 802 frames from 800, and chapter 3 follows without a gap.
  std::vector<int64_t> starts;
  for (const DiscChapter& c : t->chapters) starts.push_back(film ? c.start_frame * 4 / 5 : c.start_frame);
  ProjectFrames& f = out->frames;
  // The window is left unset for a whole title. A count of -1 runs to the end.
  if (first > 1 || last < chapters) {
    f.first = starts[first - 1];
    f.count = last < chapters ? starts[last] - f.first : -1;
  }
  // A whole title in its VOBs keeps the project as it is for the files
  // alone: `kestrel chapters` finds its chapters on the disc again.
  if (!plain_files || f.Set())
    for (int c = first; c <= last; ++c) f.chapters.push_back(starts[c - 1] - f.first);
  // The unscaled length by the disc's own cell times, for DiscFramesNote to compare with the
  // index. Under Forced FILM it is -1, which makes that comparison stay silent.
  out->cell_frames =
      film ? -1 : (last < chapters ? t->chapters[last].start_frame : t->frames) - t->chapters[first - 1].start_frame;
  // The first stream that fits the number or the language wins, so of two tracks in the same
  // language the earlier is taken.
  const DiscAudio* audio = nullptr;
  for (const DiscAudio& a : t->audio)
    if (!audio &&
        ((o.audio_track && a.number == o.audio_track) || (!o.audio_language.empty() && a.language == o.audio_language)))
      audio = &a;
  if ((o.audio_track || !o.audio_language.empty()) && !audio) {
    std::string valid;
    for (const DiscAudio& a : t->audio)
      valid += (valid.empty() ? "" : ", ") + std::to_string(a.number) + " " + (a.language.empty() ? "--" : a.language);
    return *error =
               (o.audio_track ? "audio track " + std::to_string(o.audio_track) : "audio language " + o.audio_language) +
               " is not in " + name + ": its audio tracks are " + (valid.empty() ? "none" : valid),
           2;
  }
  if (audio && audio->format != "ac3" && audio->format != "lpcm" && audio->format != "mpeg" && audio->format != "dts")
    return *error = "audio track " + std::to_string(audio->number) + " of " + name + " is " + audio->format +
                    ", which is not extracted",
           1;
  // audio points into the local copy, which ends with this function. The track is therefore looked
  // up again in out->title, and out->audio is good only as long as that list is left alone.
  out->title = *t;
  if (audio)
    for (const DiscAudio& a : out->title.audio)
      if (a.number == audio->number) out->audio = &a;
  // Reads like "chapters 2-4 of title 1 angle 2"; the chapter part is left out when none was asked
  // for, the angle when the title has one.
  out->what = (o.first_chapter ? (first == last ? "chapter " : "chapters ") + Span(first, last) + " of " : "") + name +
              (t->angles > 1 ? " angle " + std::to_string(angle) : "");
  out->opened = true;
  return 0;
}

// The byte position of each chapter in the input as OpenDiscTitle lays it out, so it has to follow
// the same two ways.
std::vector<int64_t> ChapterInputOffsets(const Disc& disc, const DiscTitle& t) {
  std::vector<int64_t> at;
  StreamLocation start, end;
  const bool plain_files = TitleInVobRange(disc, t, &start, &end);
  // Bytes before each cell in the pieces (an angle's cells read their
  // navigation packs once).
  std::vector<int64_t> before_cell(1, 0);
  if (!plain_files)
    for (int c = 0; c < static_cast<int>(t.cells.size()); ++c) {
      // Running sums with one entry more than there are cells: cells of 10 and 30 bytes give 0,
      // 10, 40. The last entry is the total.
      before_cell.push_back(before_cell.back());
      for (const DiscExtent& e : TitleCellExtents(disc, t, c, 1)) before_cell.back() += e.size;
    }
  for (const DiscChapter& c : t.chapters) {
    int64_t offset = 0;
    if (plain_files) {
      const std::vector<DiscExtent>& vobs = disc.title_set_vobs[t.title_set];
      const StreamLocation l = Locate(vobs, t.cells[c.first_cell].first_sector);
      // Whole files are added by their size in bytes, and the block within the last one is added
      // after the loop.
      for (int f = 0; f < l.file; ++f) offset += vobs[f].size;
      offset += static_cast<int64_t>(l.block) * 2048;
    } else {
      // The clamp keeps a cell number beyond the list at the total size.
      offset = before_cell[std::clamp<size_t>(c.first_cell, 0, t.cells.size())];
    }
    at.push_back(offset);
  }
  return at;
}

// Trims the extracted audio to the project's frame window, converting frames to seconds at the
// served rate. Without a window nothing is cut.
void CutAudioToFrames(Program& p) {
  const ProjectFrames& f = p.project.frames;
  if (!f.Set()) return;
  // The served rate, exactly: NTSC rates are 1000/1001 of the nominal ones.
  static const double kRates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  const int code = p.video.sequence().frame_rate_code;
  // The table serves codes 1 to 8; other codes fall back on the rate the sequence carries.
  double fps = code >= 1 && code <= 8 ? kRates[code] : p.video.sequence().frame_rate;
  // Four of five frames are served, and the window counts served frames: 30000/1001 becomes
  // 24000/1001.
  if (FieldOperationFromCode(p.settings.Field_Operation) == FieldOperation::kForcedFilm) fps *= 0.8;
  // Written as a negation so that a NaN rate is turned away as well as zero and negative ones.
  if (!(fps > 0)) return;
  // Both times count from the start of the title, so the tail goes first, while the head is still
  // there. At 25 fps, 1500 frames from frame 750 cut the end at 90 s and then the start at 30 s.
  if (f.count >= 0) CutAudioFilesAt(p, static_cast<double>(f.first + f.count) / fps);
  CutAudioFilesBefore(p, static_cast<double>(f.first) / fps);
}

// Returns a note when the disc's count and the index differ. It is empty when they agree, when the
// disc's count is negative or when the project cannot be read.
std::string DiscFramesNote(const std::string& project, int64_t disc_frames, const std::string& what) {
  ServeProject listed;
  if (disc_frames < 0 || ReadServeProject(project, &listed).error != ProjectError::kNone) return {};
  const int64_t frames = static_cast<int64_t>(listed.frames.size());
  if (frames == disc_frames) return {};
  return what + ": its cells' playback times say " + std::to_string(disc_frames) + " frames, the index lists " +
         std::to_string(frames);
}

// Works out the title set from the first file's name and asks the disc in that file's folder. The
// result is empty whenever the name, the disc or the set does not fit.
std::vector<DiscSubtitle> TitleSetSubtitles(const InputFileList& files) {
  if (files.count() == 0) return {};
  const std::string& path = files.files[0].path;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  int set = 0, part = 0;
  char rest = 0;
  // The starred fields are matched but not counted, so set and part make 2. The last %c catches a
  // surplus character: VTS_1_1.VOBx has twelve characters too, but gives 3 and is refused.
  if (name.size() != 12 ||
      std::sscanf(name.c_str(), "%*1[Vv]%*1[Tt]%*1[Ss]_%2d_%1d.%*1[Vv]%*1[Oo]%*1[Bb]%c", &set, &part, &rest) != 2 ||
      set < 1 || part < 1)
    return {};
  Disc disc;
  std::vector<std::string> vobs;
  std::string error;
  if (OpenDisc(dir, &disc, &vobs, &error) != DiscStatus::kOk) return {};
  // The first title of the set answers for the whole set.
  for (const DiscTitle& t : disc.titles)
    if (t.title_set == set) return t.subtitles;
  return {};
}

// Describes ordinary files in the disc's JSON form, as one title with one chapter. The frame count
// comes from indexing the whole input in memory, so this takes a full pass over it.
bool PlainInputJson(Program& p, std::string* json, std::string* error) {
  DiscTitle t;
  t.number = 1;
  const int ar = p.video.sequence().aspect_ratio_information;
  // Codes other than 1, 3 and 4 are reported as 4:3.
  t.display_aspect = ar == 3 ? "16:9" : ar == 4 ? "2.21:1" : ar == 1 ? "1:1" : "4:3";
  {
    // An index in memory; the pass writes no audio.
    IndexingRun indexing;
    indexing.Prepare(p, "");
    p.run.display_on.store(0);
    const bool audio_wanted = !p.audio.none_wanted;
    p.audio.none_wanted = true;
    JobOptions whole;
    const bool ran = RunRangeJob(p, whole);
    // Restored before the result is looked at, so a stopped pass does not leave the audio switched
    // off.
    p.audio.none_wanted = !audio_wanted;
    if (!ran) return *error = "the indexing pass stopped", false;
    const std::shared_ptr<const ProjectIndex> index = indexing.Take(p, error);
    if (!index) return false;
    FrameSource source;
    if (source.Open(*index, ServeTuning{}) != kServeOk) return *error = source.error(), false;
    // Frames and rate are taken from the opened source, so they are those served and not those
    // coded.
    t.frames = source.info().frame_count;
    t.rate_num = source.info().fps_num;
    t.rate_den = source.info().fps_den;
  }
  // 900 frames at 30000/1001 give 900 * 1001 / 30000 = 30.03 s. A rate of zero gives a duration of
  // 0 instead of a division by it.
  t.duration_seconds = t.rate_num > 0 ? static_cast<double>(t.frames) * t.rate_den / t.rate_num : 0;
  DiscChapter whole;
  whole.number = 1;
  whole.frames = t.frames;
  t.chapters.push_back(whole);
  if (p.stream_kind == kProgramStream) {
    // The audio list comes from the first kScanBytes of the input, so a stream that begins later
    // is not in it.
    const std::vector<uint8_t> start = ReadInputStart(p.files, kScanBytes);
    for (const AudioStreamInfo& a : ScanProgramStream(start.data(), start.size()).audio) {
      // The number is the track plus one, so an entry without a track cannot be given one.
      if (a.track < 0) continue;
      DiscAudio d;
      d.number = a.track + 1;
      d.format = FormatName(a.format);
      d.channels = a.channels;
      d.sample_rate = a.sample_rate;
      // A substream tells apart streams that share one stream id, so it is preferred when there is
      // one.
      d.stream_id = a.substream >= 0 ? a.substream : a.stream_id;
      t.audio.push_back(d);
    }
  }
  // The sub-picture streams found, numbered as the audio: stream id 0x20 + n is number n + 1.
  const SubtitleContents found = ScanSubtitleContents(p);
  // Bit n of the mask stands for stream n: a mask of 5 gives numbers 1 and 3, with ids 0x20 and
  // 0x22.
  for (int id = 0; id < 32; ++id)
    if ((found.streams >> id) & 1) {
      DiscSubtitle s;
      s.number = id + 1;
      s.stream_id = 0x20 + id;
      t.subtitles.push_back(s);
    }
  t.captions = CaptionLayoutName(found.captions);
  Disc disc;
  disc.titles.push_back(t);
  *json = DiscJson(disc);
  return true;
}

namespace {

const char* const kChaptersUsage =
    "usage: kestrel chapters PROJECT.kpf [--format ffmetadata|matroska|ogm]\n"
    "\n"
    "Prints the chapter marks of a disc title's project at the times of the\n"
    "frames it serves: ffmetadata (default) for ffmpeg -i - -i FILE -map_metadata 1,\n"
    "matroska for mkvmerge --chapters FILE, ogm (CHAPTER01=00:00:00.000).\n";

// H:MM:SS.fff of a frame.
std::string FrameClock(int64_t frame, int num, int den, int digits) {
  // Seconds are frame * den / num. Frame 900 at 30000/1001 is 30.03 s, which with three digits is
  // 30030 units and prints as 00:00:30.030.
  const long double s = static_cast<long double>(frame) * den / num;
  // Rounded on the total so that a carry reaches the seconds and minutes. A digit count other than
  // 9 is counted in milliseconds, so callers pass 9 or 3.
  const int64_t units = static_cast<int64_t>(std::llround(s * (digits == 9 ? 1e9L : 1e3L)));
  const int64_t per_s = digits == 9 ? 1000000000 : 1000, secs = units / per_s;
  char b[48];
  std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld.%0*lld", static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60), digits,
                static_cast<long long>(units % per_s));
  return b;
}

}  // namespace

// Builds the whole output as one string before printing, so an error on the way leaves standard
// output empty. Returns 2 for wrong arguments and 1 for a project that cannot be opened, has no
// chapters or cannot be printed.
int CmdChapters(int argc, char** argv) {
  std::string project, format = "ffmetadata";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return std::fputs(kChaptersUsage, stdout), 0;
    // With no value after it, --format falls through to the next branch and is refused there as an
    // unknown option.
    if (arg == "--format" && i + 1 < argc) {
      format = argv[++i];
      if (format != "ffmetadata" && format != "matroska" && format != "ogm")
        return std::fprintf(stderr, "kestrel: --format needs ffmetadata, matroska or ogm\n"), 2;
    } else if (arg.empty() || arg[0] == '-' || !project.empty()) {
      return std::fprintf(stderr, "kestrel: chapters needs PROJECT.kpf (see kestrel chapters --help)\n"), 2;
    } else {
      project = arg;
    }
  }
  if (project.empty())
    return std::fprintf(stderr, "kestrel: chapters needs PROJECT.kpf (see kestrel chapters --help)\n"), 2;
  FrameSource source;
  if (source.Open(project) != kServeOk) return std::fprintf(stderr, "kestrel: %s\n", source.error().c_str()), 1;
  std::vector<int64_t> starts;
  if (!ProjectChapters(source.project(), &starts))
    return std::fprintf(stderr, "kestrel: %s has no chapters (it is no disc title's project)\n", project.c_str()), 1;
  const ServeInfo& info = source.info();
  const int num = info.fps_num, den = info.fps_den;
  const int64_t total = info.frame_count;
  std::string out =
      format == "ffmetadata" ? ";FFMETADATA1\n"
      : format == "matroska"
          ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Chapters SYSTEM \"matroskachapters.dtd\">\n"
            "<Chapters>\n  <EditionEntry>\n"
          : "";
  for (size_t k = 0; k < starts.size(); ++k) {
    const int64_t a = starts[k], b = k + 1 < starts.size() ? starts[k + 1] : total;
    // Marks at or past the end are dropped. Stopping here relies on the starts being in ascending
    // order.
    if (a >= total) break;
    char n[24];
    std::snprintf(n, sizeof n, "%02zu", k + 1);
    const std::string title = "Chapter " + std::string(n);
    // The time base is the length of one frame, so start and end are plain frame numbers and
    // nothing is rounded.
    if (format == "ffmetadata") {
      out += "[CHAPTER]\nTIMEBASE=" + std::to_string(den) + "/" + std::to_string(num) + "\nSTART=" + std::to_string(a) +
             "\nEND=" + std::to_string(b) + "\ntitle=" + title + "\n";
    } else if (format == "matroska") {
      out += "    <ChapterAtom>\n      <ChapterTimeStart>" + FrameClock(a, num, den, 9) +
             "</ChapterTimeStart>\n      <ChapterTimeEnd>" + FrameClock(b, num, den, 9) +
             "</ChapterTimeEnd>\n      <ChapterDisplay>\n        <ChapterString>" + title +
             "</ChapterString>\n      </ChapterDisplay>\n    </ChapterAtom>\n";
    } else {
      // This format has a start time and a name per chapter but no end.
      out += "CHAPTER" + std::string(n) + "=" + FrameClock(a, num, den, 3) + "\nCHAPTER" + n + "NAME=" + title + "\n";
    }
  }
  if (format == "matroska") out += "  </EditionEntry>\n</Chapters>\n";
  std::fputs(out.c_str(), stdout);
  // Flushing brings out a write error still hidden in the buffer, such as a full disk, so that the
  // exit code can report it.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace kestrel
