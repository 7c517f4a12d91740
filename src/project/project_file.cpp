#include "project/project_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/cpu_features.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

// Writes text with every "\n" as CR LF.
void Put(OutputFile* f, const char* text) { f->PutCrLf(text); }

void Putf(OutputFile* f, const char* fmt, auto... args) {
  char line[1024];
  std::snprintf(line, sizeof line, fmt, args...);
  Put(f, line);
}

}  // namespace

std::string ProjectBaseName(const std::string& chosen) {
  if (chosen.size() >= 4) {
    std::string ext = chosen.substr(chosen.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".kpf") return chosen.substr(0, chosen.size() - 4);
  }
  return chosen;
}

bool OpenProjectFile(Program& p, const std::string& base) {
  auto f = std::make_unique<OutputFile>();
  p.project.error.clear();
  p.project.gop_lines = 0;
  if (!f->Create(base + ".kpf")) return p.project.error = f->error(), false;
  p.project.file = std::move(f);
  p.project.base = base;
  return true;
}

void WriteProjectHeader(Program& p) {
  OutputFile* f = p.project.file.get();
  if (!f) return;
  const Settings& s = p.settings;
  Putf(f, "KESTRELProjectFile\n%d\n", p.files.count());
  for (const InputFile& in : p.files.files) {
    Putf(f, "%d ", static_cast<int>(in.path.size()));
    Put(f, in.path.c_str());
    Put(f, "\n");
  }
  Putf(f, "\nStream_Type=%d,0,0\n", p.stream_kind);
  if (p.stream_kind == kTransportStream)
    Putf(f, "MPEG2_Transport_PID=%X,%X\n", s.MPEG2_Transport_PID[0], s.MPEG2_Transport_PID[1]);
  Putf(f, "iDCT_Algorithm=%d\n", s.iDCT_Algorithm);
  Putf(f, "YUVRGB_Scale=%d\n", s.YUVRGB_Scale);
  Putf(f, "Luminance=%d,%d\n", s.Luminance[0], s.Luminance[1]);
  Putf(f, "Picture_Size=%d,%d,%d,%d,%d,%d\n", s.Picture_Size[0], s.Picture_Size[1], s.Picture_Size[2],
       s.Picture_Size[3], s.Picture_Size[4], s.Picture_Size[5]);
  Putf(f, "Field_Operation=%d\n", s.Field_Operation);
  Putf(f, "Frame_Rate=%d\n", static_cast<int>(p.run.output_frame_rate * 1000));
  Putf(f, "Location=%d,%X,%d,%X\n", p.run.selected_start.file, static_cast<uint32_t>(p.run.selected_start.block),
       p.run.selected_end.file, static_cast<uint32_t>(p.run.selected_end.block));
}

void WriteGopLine(Program& p, int32_t file, int32_t block_low) {
  if (!p.project.file) return;
  Putf(p.project.file.get(), "\n7 %d %X", file, static_cast<uint32_t>(block_low));
  ++p.project.gop_lines;
}

void WriteFieldCode(Program& p, int32_t field_code) {
  if (p.project.file) Putf(p.project.file.get(), " %d", field_code);
}

void WriteProjectTrailer(Program& p, bool interrupted) {
  if (p.project.file) Put(p.project.file.get(), interrupted ? " 9\n\nINTERRUPTED" : " 9\n\nFINISHED");
}

void CloseProjectFile(Program& p) {
  if (p.project.file && !p.project.file->Commit()) p.project.error = p.project.file->error();
  p.project.file.reset();
}

namespace {

// Reads one line without its CR LF.
bool GetLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ParseKey(const std::string& line, const char* key, std::string* value) {
  size_t n = std::strlen(key);
  if (line.compare(0, n, key) != 0 || line.size() < n + 1 || line[n] != '=') return false;
  *value = line.substr(n + 1);
  return true;
}

}  // namespace

bool LoadProjectHeader(Program& p, const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!in) return fail("cannot open " + path + ": " + std::strerror(errno));
  CloseAll(p.files);
  std::string line;
  int count = 0;
  if (GetLine(in, line) && line == "KESTRELProjectFile" && GetLine(in, line)) count = std::atoi(line.c_str());
  if (count < 0 || count > InputFileList::kMaxFiles) count = 0;
  bool opened = true;
  std::string missing;
  int missing_errno = 0;
  for (int i = 0; i < count && opened; ++i) {
    if (!GetLine(in, line)) {
      opened = false;
      break;
    }
    size_t blank = line.find(' ');
    int len = blank == std::string::npos ? -1 : std::atoi(line.substr(0, blank).c_str());
    std::string name = (len >= 0 && blank + 1 + static_cast<size_t>(len) <= line.size())
                           ? line.substr(blank + 1, static_cast<size_t>(len))
                           : std::string();
    errno = 0;
    if (name.empty() || !AppendFile(p.files, name)) {
      missing_errno = errno ? errno : ENOENT;
      missing = name.empty() ? line : name;
      opened = false;
    }
  }
  if (!opened) CloseAll(p.files);
  ResetForNewFileList(p);
  if (count == 0) return fail("not a project file: " + path);
  if (!opened) return fail("cannot open input file " + missing + ": " + std::strerror(missing_errno));

  Settings& s = p.settings;
  std::string v;
  GetLine(in, line);  // empty line
  if (!GetLine(in, line) || !ParseKey(line, "Stream_Type", &v)) return fail("truncated project header");
  p.stream_kind = std::atoi(v.c_str());
  if (p.stream_kind < 0 || p.stream_kind > 2) p.stream_kind = kElementaryStream;
  if (p.stream_kind == kTransportStream) {
    if (!GetLine(in, line) || !ParseKey(line, "MPEG2_Transport_PID", &v)) return fail("truncated project header");
    unsigned vp = 0, ap = 0;
    if (std::sscanf(v.c_str(), "%X,%X", &vp, &ap) == 2) {
      s.MPEG2_Transport_PID[0] = static_cast<int32_t>(vp & 0x1FFF);
      s.MPEG2_Transport_PID[1] = static_cast<int32_t>(ap & 0x1FFF);
    }
  }
  if (!GetLine(in, line) || !ParseKey(line, "iDCT_Algorithm", &v)) return fail("truncated project header");
  int idct = std::atoi(v.c_str());
  if (idct == 1 || idct == 2 || idct == 5) idct = DefaultIdctAlgorithm(DetectCpuFeatures());
  s.iDCT_Algorithm = idct;
  if (!GetLine(in, line) || !ParseKey(line, "YUVRGB_Scale", &v)) return fail("truncated project header");
  s.YUVRGB_Scale = std::atoi(v.c_str());
  if (!GetLine(in, line) || !ParseKey(line, "Luminance", &v) ||
      std::sscanf(v.c_str(), "%d,%d", &s.Luminance[0], &s.Luminance[1]) != 2)
    return fail("truncated project header");
  int32_t* ps = s.Picture_Size;
  if (!GetLine(in, line) || !ParseKey(line, "Picture_Size", &v) ||
      std::sscanf(v.c_str(), "%d,%d,%d,%d,%d,%d", &ps[0], &ps[1], &ps[2], &ps[3], &ps[4], &ps[5]) != 6)
    return fail("truncated project header");
  if (!GetLine(in, line) || !ParseKey(line, "Field_Operation", &v)) return fail("truncated project header");
  s.Field_Operation = std::atoi(v.c_str());
  if (!GetLine(in, line) || !ParseKey(line, "Frame_Rate", &v)) return fail("truncated project header");
  unsigned sb = 0, eb = 0;
  int sf = 0, ef = 0;
  if (!GetLine(in, line) || !ParseKey(line, "Location", &v) ||
      std::sscanf(v.c_str(), "%d,%X,%d,%X", &sf, &sb, &ef, &eb) != 4)
    return fail("truncated project header");
  if (sf < 0 || sf >= p.files.count() || ef < 0 || ef >= p.files.count()) return fail("bad Location in project");
  p.run.selected_start = {sf, static_cast<int64_t>(sb)};
  p.run.selected_end = {ef, static_cast<int64_t>(eb)};
  SetRunRangeFromSelection(p);
  return true;
}

}  // namespace kestrel
