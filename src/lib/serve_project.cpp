#include "lib/serve_project.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "input/block_reader.h"
#include "output/frame_output.h"
#include "platform/input_text.h"

namespace kestrel {

int ServeProject::GopOfPicture(int64_t picture) const {
  auto it = std::upper_bound(gops.begin(), gops.end(), picture,
                             [](int64_t v, const ServeGop& g) { return v < g.first_picture; });
  return static_cast<int>(it - gops.begin()) - 1;
}

namespace {

// Splits the text into lines without their CR LF, remembering whether the
// last one ended in a line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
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
      if (end == s || errno != 0 || v < INT32_MIN || v > UINT32_MAX || (conv[i] == 'd' && v > INT32_MAX) ||
          (conv[i] == 'X' && (*s == '-' || *s == '+')))
        return Fail(std::string("damaged ") + key + " line");
      values[i] = static_cast<int32_t>(static_cast<uint32_t>(v));
      s = end;
    }
    if (*s != 0) return Fail(std::string("damaged ") + key + " line");
    return true;
  }
};

bool IsHexToken(const std::string& t) {
  return !t.empty() && t.size() <= 8 &&
         std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool IsDecimalToken(const std::string& t) {
  return !t.empty() && t.size() <= 9 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ProjectReadResult ParseServeProject(const std::string& text, const std::string& base_dir, ServeProject* out) {
  ServeProject& pr = *out;
  pr = ServeProject{};
  const std::vector<std::string> lines = Lines(text);
  Cursor c{lines, 0, {}};
  auto format_error = [&]() { return ProjectReadResult{ProjectError::kFormat, c.error}; };
  std::string line;
  if (!c.Take(&line) || line != "KESTRELProjectFile")
    return {ProjectError::kFormat, "not a KESTREL project file (no KESTRELProjectFile tag)"};
  if (!c.Take(&line) || !IsDecimalToken(line)) return c.Fail("damaged file count"), format_error();
  const int count = std::atoi(line.c_str());
  if (count < 1 || count > InputFileList::kMaxFiles) return c.Fail("file count out of range"), format_error();
  for (int i = 0; i < count; ++i) {
    if (!c.Take(&line)) return format_error();
    const size_t blank = line.find(' ');
    const std::string len_text = line.substr(0, blank);
    if (blank == std::string::npos || !IsDecimalToken(len_text))
      return c.Fail("damaged input file line"), format_error();
    const size_t len = std::strtoul(len_text.c_str(), nullptr, 10);
    if (len == 0 || line.size() - blank - 1 != len)
      return c.Fail("the input path does not have the length written before it"), format_error();
    std::string path = line.substr(blank + 1);
    if (path[0] != '/' && !base_dir.empty()) path = base_dir + "/" + path;
    pr.inputs.push_back(path);
  }
  if (!c.Take(&line)) return format_error();
  if (!line.empty()) return c.Fail("expected an empty line after the input files"), format_error();
  int32_t st[3];
  if (!c.Key("Stream_Type", "dXX", st)) return format_error();
  if (st[0] < 0 || st[0] > 2) return c.Fail("unknown Stream_Type"), format_error();
  pr.stream_kind = st[0];
  if (pr.stream_kind == kTransportStream) {
    if (!c.Key("MPEG2_Transport_PID", "XX", pr.transport_pid)) return format_error();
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
  pr.range_start = {loc[0], static_cast<uint32_t>(loc[1])};
  pr.range_end = {loc[2], static_cast<uint32_t>(loc[3])};
  if (!c.Take(&line)) return format_error();
  if (line.rfind("Frames=", 0) == 0) {
    long long first = 0, n = 0;
    char tail = 0;
    if (std::sscanf(line.c_str() + 7, "%lld,%lld%c", &first, &n, &tail) != 2 || first < 0 || n < -1)
      return c.Fail("damaged Frames line"), format_error();
    pr.window.first = first;
    pr.window.count = n;
    if (!c.Take(&line)) return format_error();
  }
  if (line.rfind("Chapters=", 0) == 0) {
    std::istringstream marks(line.substr(9));
    std::string m;
    while (std::getline(marks, m, ','))
      if (IsDecimalToken(m))
        pr.window.chapters.push_back(std::strtoll(m.c_str(), nullptr, 10));
      else
        return c.Fail("damaged Chapters line"), format_error();
    if (!c.Take(&line)) return format_error();
  }
  if (line == " 9") return c.Fail("the project lists no pictures"), format_error();
  if (!line.empty()) return c.Fail("expected an empty line before the GOP lines"), format_error();

  // GOP lines: "7 FILE BLOCK CODE...", the last one ended by " 9", then an
  // empty line and FINISHED or INTERRUPTED.
  bool ended = false;
  while (!ended) {
    if (!c.Take(&line)) return c.Fail("the GOP lines end without the closing 9"), format_error();
    std::istringstream words(line);
    std::string w;
    if (!(words >> w) || w != "7") return c.Fail("a GOP line must begin with 7"), format_error();
    std::string file_text, block_text;
    if (!(words >> file_text >> block_text) || !IsDecimalToken(file_text) || !IsHexToken(block_text))
      return c.Fail("damaged GOP position"), format_error();
    ServeGop g;
    g.location.file = std::atoi(file_text.c_str());
    g.location.block = static_cast<int64_t>(std::strtoull(block_text.c_str(), nullptr, 16));
    if (g.location.file >= count) return c.Fail("a GOP line names a file the project does not list"), format_error();
    if (!pr.gops.empty() && g.location < pr.gops.back().location)
      return c.Fail("GOP positions go backwards"), format_error();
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
    if (g.pictures == 0) return c.Fail("a GOP line without pictures"), format_error();
    pr.gops.push_back(g);
  }
  if (!c.Take(&line) || !line.empty()) return c.Fail("expected an empty line after the GOP lines"), format_error();
  if (!c.Take(&line) || (line != "FINISHED" && line != "INTERRUPTED"))
    return c.Fail("expected FINISHED or INTERRUPTED"), format_error();
  pr.interrupted = line == "INTERRUPTED";
  if (c.next != lines.size()) return c.Fail("text after the end of the project"), format_error();
  pr.frames = ServedFrames(pr);
  return {};
}

ProjectReadResult ReadServeProject(const std::string& path, ServeProject* out) {
  std::string text, why;
  if (ReadTextFile(path, kMaxProjectFileBytes, &text, &why) != TextRead::kOk) return {ProjectError::kIo, why};
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  ProjectReadResult r = ParseServeProject(text, dir, out);
  if (r.error != ProjectError::kNone) {
    r.message = path + ": " + r.message;
    return r;
  }
  // Every position must lie inside its file as it is now; one that does not
  // means the file was cut or replaced since the project was written.
  std::vector<int64_t> sizes;
  for (const std::string& name : out->inputs) {
    struct stat st;
    std::string f = name;
    int64_t offset = 0, extent = -1;
    if (::stat(f.c_str(), &st) != 0 && !ParsePieceName(name, &f, &offset, &extent)) f = name;
    if (::stat(f.c_str(), &st) != 0)
      return {ProjectError::kInput, "cannot open input " + f + ": " + std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return {ProjectError::kInput, "input " + f + " is not a regular file"};
    const int64_t size = static_cast<int64_t>(st.st_size);
    sizes.push_back(extent < 0 ? size : std::clamp<int64_t>(size - offset, 0, extent));
  }
  auto inside = [&](const StreamLocation& l, bool end) {
    const int64_t blocks = (sizes[l.file] + kBlockSize - 1) / kBlockSize;
    return end ? l.block <= blocks : l.block < blocks;
  };
  for (const ServeGop& g : out->gops)
    if (!inside(g.location, false))
      return {ProjectError::kInputChanged,
              "input " + out->inputs[g.location.file] +
                  " is shorter than when the project was written (a GOP lies beyond its end)"};
  if (!inside(out->range_end, true) || !inside(out->range_start, true))
    return {ProjectError::kInputChanged,
            "input " + out->inputs[out->range_end.file] + " is shorter than when the project was written"};
  return {};
}

std::vector<FramePair> ServedFrames(const ServeProject& pr) {
  std::vector<FramePair> frames = PairFields(pr.field_codes, pr.field_operation);
  const ProjectFrames& w = pr.window;
  if (!w.Set()) return frames;
  const size_t first = static_cast<size_t>(std::min<int64_t>(w.first, static_cast<int64_t>(frames.size())));
  frames.erase(frames.begin(), frames.begin() + static_cast<ptrdiff_t>(first));
  if (w.count >= 0 && static_cast<size_t>(w.count) < frames.size()) frames.resize(static_cast<size_t>(w.count));
  return frames;
}

std::vector<FramePair> PairFields(const std::vector<uint8_t>& field_codes, int32_t field_operation) {
  const FieldOperation op = FieldOperationFromCode(field_operation);
  std::vector<FramePair> frames;
  frames.reserve(field_codes.size() * 5 / 4 + 2);
  // The field pairing of frame output, with picture numbers for the fields.
  bool top_ready = false, bottom_ready = false;
  int64_t top = 0, bottom = 0;
  auto emit = [&] {
    if (!top_ready || !bottom_ready) return;
    frames.push_back({top, bottom});
    top_ready = bottom_ready = false;
  };
  FilmDetector film;
  for (size_t i = 0; i < field_codes.size(); ++i) {
    const int code = field_codes[i];
    const bool tff = (code >> 1) != 0, rff = (code & 1) != 0;
    const int64_t pic = static_cast<int64_t>(i);
    if (i == 0 && op == FieldOperation::kSwapFieldOrder) {
      if (tff)
        bottom_ready = true, bottom = FramePair::kBlackField;
      else
        top_ready = true, top = FramePair::kBlackField;
    }
    int times = film.Step(static_cast<int>(i), code);
    if (op != FieldOperation::kForcedFilm) times = 1;
    for (int t = 0; t < times; ++t) {
      if (bottom_ready) {
        top = pic, top_ready = true;
        emit();
        bottom = pic, bottom_ready = true;
      } else {
        bottom = pic, bottom_ready = true;
        emit();
        top = pic, top_ready = true;
      }
      emit();
      if (op != FieldOperation::kForcedFilm && rff) {
        // The first field is still in the frame buffer: shown again.
        if (tff)
          top_ready = true;
        else
          bottom_ready = true;
        emit();
      }
    }
  }
  return frames;
}

int64_t FirstFrameFrom(const ServeProject& project, int64_t picture) {
  const std::vector<FramePair>& f = project.frames;
  // Fields of one frame come from pictures that only grow from frame to
  // frame; the black field counts as no picture.
  auto earliest = [](const FramePair& fp) {
    if (fp.top == FramePair::kBlackField) return fp.bottom;
    if (fp.bottom == FramePair::kBlackField) return fp.top;
    return std::min(fp.top, fp.bottom);
  };
  auto it = std::partition_point(f.begin(), f.end(), [&](const FramePair& fp) { return earliest(fp) < picture; });
  return it - f.begin();
}

std::vector<std::pair<int64_t, int64_t>> GopAlignedChunks(const ServeProject& project, int count) {
  std::vector<std::pair<int64_t, int64_t>> chunks;
  const int64_t total = static_cast<int64_t>(project.frames.size());
  if (count < 1 || total == 0) return chunks;
  // Frame numbers where a GOP's pictures begin.
  std::vector<int64_t> starts;
  for (const ServeGop& g : project.gops) {
    const int64_t f = FirstFrameFrom(project, g.first_picture);
    if (f < total && (starts.empty() || f > starts.back())) starts.push_back(f);
  }
  if (starts.empty() || starts[0] != 0) starts.insert(starts.begin(), 0);
  int64_t first = 0;
  for (int i = 1; i <= count && first < total; ++i) {
    int64_t end = total;  // exclusive
    if (i < count) {
      const int64_t ideal = total * i / count;
      auto it = std::lower_bound(starts.begin(), starts.end(), ideal);
      int64_t best = it == starts.end() ? total : *it;
      if (it != starts.begin() && ideal - *(it - 1) < best - ideal) best = *(it - 1);
      if (best <= first) {
        auto nx = std::upper_bound(starts.begin(), starts.end(), first);
        best = nx == starts.end() ? total : *nx;
      }
      end = best;
    }
    chunks.push_back({first, end - 1});
    first = end;
  }
  return chunks;
}

}  // namespace kestrel
