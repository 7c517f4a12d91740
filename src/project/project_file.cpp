/*
 * Turns a project's text into a ProjectIndex and writes the same layout back out. Reading takes
 * the text one line at a time in a fixed order and stops at the first line that does not fit, with
 * its number in the message. Writing sends the header, the GOP lines with their field codes and
 * the trailer to an OutputFile, to an index in memory, or to both, so the index can be used
 * without parsing the text. The calls go Open, WriteHeader, then each WriteGopLine followed by its
 * WriteFieldCode calls, WriteTrailer, Close. A change of the layout has to be made in the parser,
 * the text output and the index filling together.
 */
#include "project/project_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "input/block_reader.h"
#include "platform/input_text.h"

namespace kestrel {

namespace {

// Writes text with every "\n" as CR LF.
void Put(OutputFile* f, const char* text) { f->PutCrLf(text); }

// Formats into a fixed buffer: text past 1023 characters is cut, so strings of unbounded length
// such as paths and the chapter list go through Put instead.
void Putf(OutputFile* f, const char* fmt, auto... args) {
  char line[1024];
  std::snprintf(line, sizeof line, fmt, args...);
  Put(f, line);
}

}  // namespace

// Finds the first GOP that starts after the picture and steps back one. With GOPs starting at 0,
// 12 and 27, picture 12 gives 1 and picture 11 gives 0. The result is -1 when there are no GOPs or
// the picture lies before the first; a picture past the end gives the last GOP. Needs
// first_picture in ascending order.
int ProjectIndex::GopOfPicture(int64_t picture) const {
  auto it = std::upper_bound(gops.begin(), gops.end(), picture,
                             [](int64_t v, const ProjectGop& g) { return v < g.first_picture; });
  return static_cast<int>(it - gops.begin()) - 1;
}

namespace {

// Splits the text into lines without their CR LF, remembering whether the
// last one ended in a line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // The test is <=, so text ending in a line end yields one more, empty line: "a\n" gives "a" and
  // "". The parser relies on this to tell whether anything follows the last word.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Walks the lines for the parser. It only refers to the vector, which must outlive it. Since
// `next` is already past the line just taken, it equals that line's number counted from 1, which
// is what Fail prints.
struct Cursor {
  const std::vector<std::string>& lines;
  size_t next = 0;
  std::string error;

  bool Fail(const std::string& why) {
    error = "line " + std::to_string(next) + ": " + why;
    return false;
  }
  bool Take(std::string* line) {
    if (next >= lines.size()) {
      ++next;
      return Fail("the project header ends early");
    }
    *line = lines[next++];
    return true;
  }
  // "Key=" followed by `count` numbers in the formats of `conv` ('d' or 'X').
  bool Key(const char* key, const char* conv, int32_t* values) {
    // `conv` has one letter per expected number, and `values` needs room for that many. The
    // numbers must be separated by single commas and fill the rest of the line.
    std::string line;
    if (!Take(&line)) return false;
    const size_t n = std::strlen(key);
    if (line.compare(0, n, key) != 0 || line.size() <= n || line[n] != '=')
      return Fail(std::string("expected ") + key + "=, found '" + line.substr(0, 40) + "'");
    const char* s = line.c_str() + n + 1;
    for (size_t i = 0; conv[i]; ++i) {
      if (i > 0) {
        if (*s != ',') return Fail(std::string("damaged ") + key + " line");
        ++s;
      }
      char* end = nullptr;
      errno = 0;
      const long long v =
          conv[i] == 'X' ? static_cast<long long>(std::strtoull(s, &end, 16)) : std::strtoll(s, &end, 10);
      // Hex numbers may use all 32 bits, while decimal ones must fit a signed int32.
      if (end == s || errno != 0 || v < INT32_MIN || v > UINT32_MAX || (conv[i] == 'd' && v > INT32_MAX) ||
          (conv[i] == 'X' && (*s == '-' || *s == '+')))
        return Fail(std::string("damaged ") + key + " line");
      // Keeps the bit pattern: hex FFFFFFFE is stored as -2, and a caller that wants the unsigned
      // value casts it back to uint32_t.
      values[i] = static_cast<int32_t>(static_cast<uint32_t>(v));
      s = end;
    }
    if (*s != 0) return Fail(std::string("damaged ") + key + " line");
    return true;
  }
};

// At most 8 digits, so the value fits 32 bits.
bool IsHexToken(const std::string& t) {
  return !t.empty() && t.size() <= 8 &&
         std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// At most 9 digits, so the largest value, 999999999, fits an int and the atoi calls on accepted
// tokens cannot overflow. Signs and blanks are refused.
bool IsDecimalToken(const std::string& t) {
  return !t.empty() && t.size() <= 9 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Resets *out first and fills it while reading, so after an error it holds whatever was parsed up
// to that point and should not be used.
ProjectReadResult ParseProjectText(const std::string& text, const std::string& base_dir, ProjectIndex* out,
                                   bool header_only) {
  ProjectIndex& pr = *out;
  pr = ProjectIndex{};
  const std::vector<std::string> lines = Lines(text);
  Cursor c{lines, 0, {}};
  // Copies c.error at the time it is called. That is why the failures below are written as
  // "c.Fail(...), format_error()": the comma operator sets the message first and then builds the
  // result from it.
  auto format_error = [&]() { return ProjectReadResult{ProjectError::kFormat, c.error}; };
  std::string line;
  if (!c.Take(&line) || line != "KESTRELProjectFile")
    return {ProjectError::kFormat, "not a KESTREL project file (no KESTRELProjectFile tag)"};
  if (!c.Take(&line) || !IsDecimalToken(line)) return c.Fail("damaged file count"), format_error();
  const int count = std::atoi(line.c_str());
  if (count < 1 || count > InputFileList::kMaxPieces) return c.Fail("file count out of range"), format_error();
  for (int i = 0; i < count; ++i) {
    if (!c.Take(&line)) return format_error();
    // Only the first blank separates length and path, so a path may itself contain blanks: "11
    // /video/a.ts" has length 11 and path "/video/a.ts".
    const size_t blank = line.find(' ');
    const std::string len_text = line.substr(0, blank);
    if (blank == std::string::npos || !IsDecimalToken(len_text))
      return c.Fail("damaged input file line"), format_error();
    const size_t len = std::strtoul(len_text.c_str(), nullptr, 10);
    // The length counts bytes. Refusing 0 also guarantees that path[0] below is a real character.
    if (len == 0 || line.size() - blank - 1 != len)
      return c.Fail("the input path does not have the length written before it"), format_error();
    std::string path = line.substr(blank + 1);
    if (path[0] != '/' && !base_dir.empty()) path = base_dir + "/" + path;
    pr.inputs.push_back(path);
  }
  if (!c.Take(&line)) return format_error();
  if (!line.empty()) return c.Fail("expected an empty line after the input files"), format_error();
  // The two hex numbers must be present but are not kept; WriteHeader writes them as 0.
  int32_t st[3];
  if (!c.Key("Stream_Type", "dXX", st)) return format_error();
  if (st[0] < 0 || st[0] > 2) return c.Fail("unknown Stream_Type"), format_error();
  pr.stream_kind = st[0];
  if (pr.stream_kind == kTransportStream) {
    if (!c.Key("MPEG2_Transport_PID", "XX", pr.transport_pid)) return format_error();
    // A transport stream PID has 13 bits; higher bits are dropped, so 2100 hex becomes 100 hex.
    pr.transport_pid[0] &= 0x1FFF;
    pr.transport_pid[1] &= 0x1FFF;
  }
  if (!c.Key("iDCT_Algorithm", "d", &pr.idct_algorithm)) return format_error();
  if (!c.Key("YUVRGB_Scale", "d", &pr.yuvrgb_scale)) return format_error();
  if (!c.Key("Luminance", "dd", pr.luminance)) return format_error();
  if (!c.Key("Picture_Size", "dddddd", pr.picture_size)) return format_error();
  if (!c.Key("Field_Operation", "d", &pr.field_operation)) return format_error();
  if (pr.field_operation < 0 || pr.field_operation > 2) return c.Fail("unknown Field_Operation"), format_error();
  if (!c.Key("Frame_Rate", "d", &pr.frame_rate_x1000)) return format_error();
  int32_t loc[4];
  if (!c.Key("Location", "dXdX", loc)) return format_error();
  if (loc[0] < 0 || loc[0] >= count || loc[2] < 0 || loc[2] >= count)
    return c.Fail("Location names a file the project does not list"), format_error();
  // The cast to uint32_t comes before widening, otherwise a block such as 80000000 hex would turn
  // negative.
  pr.range_start = {loc[0], static_cast<uint32_t>(loc[1])};
  pr.range_end = {loc[2], static_cast<uint32_t>(loc[3])};
  // From here on `line` holds the next line not yet dealt with: each optional line that is
  // recognised takes its successor. A header-only read may find the text ending here without that
  // being an error.
  if (!c.Take(&line)) return header_only ? ProjectReadResult{} : format_error();
  if (line.rfind("Frames=", 0) == 0) {
    long long first = 0, n = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "0,250" converts two items, "0,250x" three, and anything
    // but two is refused. A count of -1 means all frames from the first on.
    if (std::sscanf(line.c_str() + 7, "%lld,%lld%c", &first, &n, &tail) != 2 || first < 0 || n < -1)
      return c.Fail("damaged Frames line"), format_error();
    pr.window.first = first;
    pr.window.count = n;
    if (!c.Take(&line)) return header_only ? ProjectReadResult{} : format_error();
  }
  if (line.rfind("Chapters=", 0) == 0) {
    std::istringstream marks(line.substr(9));
    std::string m;
    // An empty list gives no marks, but an empty item between two commas is refused.
    while (std::getline(marks, m, ','))
      if (IsDecimalToken(m))
        pr.window.chapters.push_back(std::strtoll(m.c_str(), nullptr, 10));
      else
        return c.Fail("damaged Chapters line"), format_error();
    if (!c.Take(&line)) return header_only ? ProjectReadResult{} : format_error();
  }
  if (header_only) return {};
  // This is what the writer leaves when no GOP line was written: the trailer's " 9" then directly
  // follows the header.
  if (line == " 9") return c.Fail("the project lists no pictures"), format_error();
  if (!line.empty()) return c.Fail("expected an empty line before the GOP lines"), format_error();

  // GOP lines: "7 FILE BLOCK CODE...", the last one ended by " 9", then an
  // empty line and FINISHED or INTERRUPTED.
  bool ended = false;
  // Each pass handles one GOP line, for example "7 0 1A 0 0 1 9": file 0, block 1A hex, three
  // field codes, and the 9 that ends the list.
  while (!ended) {
    if (!c.Take(&line)) return c.Fail("the GOP lines end without the closing 9"), format_error();
    std::istringstream words(line);
    std::string w;
    if (!(words >> w) || w != "7") return c.Fail("a GOP line must begin with 7"), format_error();
    std::string file_text, block_text;
    if (!(words >> file_text >> block_text) || !IsDecimalToken(file_text) || !IsHexToken(block_text))
      return c.Fail("damaged GOP position"), format_error();
    ProjectGop g;
    g.location.file = std::atoi(file_text.c_str());
    g.location.block = static_cast<int64_t>(std::strtoull(block_text.c_str(), nullptr, 16));
    if (g.location.file >= count) return c.Fail("a GOP line names a file the project does not list"), format_error();
    // Equal positions are accepted; only a step backwards is refused.
    if (!pr.gops.empty() && g.location < pr.gops.back().location)
      return c.Fail("GOP positions go backwards"), format_error();
    // The codes of all GOPs share one array, so its size before this line's codes are added is the
    // GOP's first picture. If the first GOP lists 12 codes, the second starts at picture 12.
    g.first_picture = static_cast<int64_t>(pr.field_codes.size());
    while (words >> w) {
      if (w == "9") {
        ended = true;
        break;
      }
      if (w.size() != 1 || w[0] < '0' || w[0] > '3')
        return c.Fail("damaged field code '" + w.substr(0, 12) + "'"), format_error();
      pr.field_codes.push_back(static_cast<uint8_t>(w[0] - '0'));
    }
    if (ended && (words >> w)) return c.Fail("text after the closing 9"), format_error();
    g.pictures = static_cast<int32_t>(static_cast<int64_t>(pr.field_codes.size()) - g.first_picture);
    // Without empty GOPs each first_picture is larger than the one before, which gives
    // GopOfPicture a single answer.
    if (g.pictures == 0) return c.Fail("a GOP line without pictures"), format_error();
    pr.gops.push_back(g);
  }
  if (!c.Take(&line) || !line.empty()) return c.Fail("expected an empty line after the GOP lines"), format_error();
  if (!c.Take(&line) || (line != "FINISHED" && line != "INTERRUPTED"))
    return c.Fail("expected FINISHED or INTERRUPTED"), format_error();
  pr.interrupted = line == "INTERRUPTED";
  // Even a line end after the last word is refused, as it adds an empty line; WriteTrailer writes
  // none.
  if (c.next != lines.size()) return c.Fail("text after the end of the project"), format_error();
  return {};
}

// Relative input paths are resolved against the project file's own folder. When the file cannot be
// read, *out is left untouched.
ProjectReadResult ReadProjectFile(const std::string& path, ProjectIndex* out, bool header_only) {
  std::string text, why;
  if (ReadTextFile(path, kMaxProjectFileBytes, &text, &why) != TextRead::kOk) return {ProjectError::kIo, why};
  const size_t slash = path.find_last_of('/');
  // "a.kpf" gives ".", "/a.kpf" gives "/" and "dir/a.kpf" gives "dir".
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  ProjectReadResult r = ParseProjectText(text, dir, out, header_only);
  if (r.error != ProjectError::kNone) r.message = path + ": " + r.message;
  return r;
}

// The ending is compared without regard to case, so "Movie.KPF" gives "Movie"; any other name
// comes back unchanged.
std::string ProjectBaseName(const std::string& chosen) {
  if (chosen.size() >= 4) {
    std::string ext = chosen.substr(chosen.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".kpf") return chosen.substr(0, chosen.size() - 4);
  }
  return chosen;
}

// Clears `index` and `vet`, so a caller that wants them must set them after Open and before
// WriteHeader. `base` changes only when the file was created.
bool ProjectOutput::Open(const std::string& name_base) {
  auto f = std::make_unique<OutputFile>();
  error.clear();
  gop_lines = 0;
  index = nullptr;
  vet = nullptr;
  if (!f->Create(name_base + ".kpf")) return error = f->error(), false;
  file = std::move(f);
  base = name_base;
  return true;
}

void ProjectOutput::WriteHeader(const ProjectHeader& h) {
  if (index) IndexHeader(h);
  OutputFile* f = file.get();
  if (!f) return;
  Putf(f, "KESTRELProjectFile\n%d\n", static_cast<int>(h.inputs.size()));
  for (const std::string& in : h.inputs) {
    Putf(f, "%d ", static_cast<int>(in.size()));
    // Written without Putf: a path cut by its buffer would no longer match the length in front of
    // it.
    Put(f, in.c_str());
    Put(f, "\n");
  }
  Putf(f, "\nStream_Type=%d,0,0\n", h.stream_kind);
  // The parser expects this line by the Stream_Type value, not by this flag, so the caller must
  // keep `transport_stream` and `stream_kind` in step.
  if (h.transport_stream) Putf(f, "MPEG2_Transport_PID=%X,%X\n", h.transport_pid[0], h.transport_pid[1]);
  Putf(f, "iDCT_Algorithm=%d\n", h.idct_algorithm);
  Putf(f, "YUVRGB_Scale=%d\n", h.yuvrgb_scale);
  Putf(f, "Luminance=%d,%d\n", h.luminance[0], h.luminance[1]);
  Putf(f, "Picture_Size=%d,%d,%d,%d,%d,%d\n", h.picture_size[0], h.picture_size[1], h.picture_size[2],
       h.picture_size[3], h.picture_size[4], h.picture_size[5]);
  Putf(f, "Field_Operation=%d\n", h.field_operation);
  Putf(f, "Frame_Rate=%d\n", h.frame_rate_x1000);
  // Only the low 32 bits of a block are written; IndexHeader cuts them the same way, so text and
  // index agree.
  Putf(f, "Location=%d,%X,%d,%X\n", h.start_file, static_cast<uint32_t>(h.start_block), h.end_file,
       static_cast<uint32_t>(h.end_block));
  if (h.frames.Set())
    Putf(f, "Frames=%lld,%lld\n", static_cast<long long>(h.frames.first), static_cast<long long>(h.frames.count));
  if (!h.frames.chapters.empty()) {
    std::string marks;
    for (int64_t c : h.frames.chapters) marks += (marks.empty() ? "" : ",") + std::to_string(c);
    Put(f, ("Chapters=" + marks + "\n").c_str());
  }
}

// The header as the reader takes it from the text, and what it would refuse.
void ProjectOutput::IndexHeader(const ProjectHeader& h) {
  // Resetting the index also clears `served`, so the Note calls have effect only when they come
  // after WriteHeader.
  ProjectIndex& x = *index;
  x = ProjectIndex{};
  index_error.clear();
  x.inputs = h.inputs;
  x.stream_kind = h.stream_kind;
  if (h.transport_stream) {
    x.transport_pid[0] = h.transport_pid[0] & 0x1FFF;
    x.transport_pid[1] = h.transport_pid[1] & 0x1FFF;
  }
  x.idct_algorithm = h.idct_algorithm;
  x.yuvrgb_scale = h.yuvrgb_scale;
  x.luminance[0] = h.luminance[0];
  x.luminance[1] = h.luminance[1];
  std::copy(std::begin(h.picture_size), std::end(h.picture_size), x.picture_size);
  x.field_operation = h.field_operation;
  x.frame_rate_x1000 = h.frame_rate_x1000;
  x.range_start = {h.start_file, static_cast<uint32_t>(h.start_block)};
  x.range_end = {h.end_file, static_cast<uint32_t>(h.end_block)};
  x.window = h.frames;
  const int count = static_cast<int>(h.inputs.size());
  // Unlike the parser, these checks do not stop at the first problem; a later one replaces the
  // message of an earlier one.
  if (count < 1 || count > InputFileList::kMaxPieces) index_error = "file count out of range";
  if (h.stream_kind < 0 || h.stream_kind > 2) index_error = "unknown Stream_Type";
  if (h.field_operation < 0 || h.field_operation > 2) index_error = "unknown Field_Operation";
  if (h.start_file < 0 || h.start_file >= count || h.end_file < 0 || h.end_file >= count)
    index_error = "Location names a file the project does not list";
}

void ProjectOutput::WriteGopLine(int32_t gop_file, int32_t block_low) {
  if (index) {
    ProjectIndex& x = *index;
    ProjectGop g;
    g.location = {gop_file, static_cast<uint32_t>(block_low)};
    g.first_picture = static_cast<int64_t>(x.field_codes.size());
    // A GOP's pictures are only complete once the next one starts, so the previous GOP is checked
    // here and the last one in WriteTrailer.
    if (!x.gops.empty() && x.gops.back().pictures == 0) index_error = "a GOP line without pictures";
    if (gop_file < 0 || gop_file >= static_cast<int>(x.inputs.size()))
      index_error = "a GOP line names a file the project does not list";
    if (!x.gops.empty() && g.location < x.gops.back().location) index_error = "GOP positions go backwards";
    x.gops.push_back(g);
    ++gop_lines;
  }
  if (!file) return;
  // The line end comes first and none follows, so the field codes can be appended. For the first
  // GOP it produces the empty line the parser wants after the header.
  Putf(file.get(), "\n7 %d %X", gop_file, static_cast<uint32_t>(block_low));
  // With an index the line was counted above; this keeps it from being counted twice.
  if (!index) ++gop_lines;
}

void ProjectOutput::WriteFieldCode(int32_t field_code) {
  if (index) {
    if (index->gops.empty() || field_code < 0 || field_code > 3) index_error = "damaged field code";
    // Masked to 0..3 even when it was just refused, so the array keeps one entry per picture
    // written.
    index->field_codes.push_back(static_cast<uint8_t>(field_code & 3));
    if (!index->gops.empty()) ++index->gops.back().pictures;
  }
  if (file) Putf(file.get(), " %d", field_code);
}

void ProjectOutput::NoteUnservedEntry() {
  // Counts only before the first field code; later calls change nothing.
  if (index && index->field_codes.empty()) index->served.first_unserved = true;
}

void ProjectOutput::NoteHeldBackUnlisted(int64_t pictures) {
  if (index) index->served.appended = pictures;
}

void ProjectOutput::WriteTrailer(bool interrupted) {
  if (index) {
    index->interrupted = interrupted;
    // A stopped run's project serves what it lists.
    index->served.known = true;
    // Overrides an earlier NoteHeldBackUnlisted.
    if (interrupted) index->served.appended = 0;
    if (index->gops.empty()) index_error = "the project lists no pictures";
    if (!index->gops.empty() && index->gops.back().pictures == 0) index_error = "a GOP line without pictures";
  }
  // The 9 goes on the last GOP line, behind its field codes.
  if (file) Put(file.get(), interrupted ? " 9\n\nINTERRUPTED" : " 9\n\nFINISHED");
}

void ProjectOutput::Close() {
  // A project that lists no GOP is none the reader serves: it never replaces
  // the file of that name.
  const std::string refused = file && gop_lines > 0 && index && vet ? vet(*index) : std::string();
  // Discarding leaves an existing project of that name as it was. `vet` has to run before this,
  // while the index is still attached and the file can still be dropped.
  if (file && (gop_lines == 0 || !refused.empty()))
    file->Discard();
  else if (file && !file->Commit())
    error = file->error();
  if (!refused.empty()) error = refused;
  // Released only after its error text has been copied.
  file.reset();
  index = nullptr;
  vet = nullptr;
}

}  // namespace kestrel
