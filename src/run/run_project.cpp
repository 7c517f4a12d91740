#include "run/run_project.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/cpu_features.h"
#include "platform/input_text.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

bool OpenProjectFile(Program& p, const std::string& base) { return p.project.Open(base); }

void WriteProjectHeader(Program& p) {
  const Settings& s = p.settings;
  ProjectHeader h;
  for (const InputFile& in : p.files.files) h.inputs.push_back(InputName(in));
  h.stream_kind = p.stream_kind;
  h.transport_stream = p.stream_kind == kTransportStream;
  h.transport_pid[0] = s.MPEG2_Transport_PID[0];
  h.transport_pid[1] = s.MPEG2_Transport_PID[1];
  h.idct_algorithm = s.iDCT_Algorithm;
  h.yuvrgb_scale = s.YUVRGB_Scale;
  h.luminance[0] = s.Luminance[0];
  h.luminance[1] = s.Luminance[1];
  for (int i = 0; i < 6; ++i) h.picture_size[i] = s.Picture_Size[i];
  h.field_operation = s.Field_Operation;
  h.frame_rate_x1000 = static_cast<int>(p.run.output_frame_rate * 1000);
  h.start_file = p.run.selected_start.file;
  h.start_block = p.run.selected_start.block;
  h.end_file = p.run.selected_end.file;
  h.end_block = p.run.selected_end.block;
  h.frames = p.project.frames;
  p.project.WriteHeader(h);
}

void WriteGopLine(Program& p, int32_t file, int32_t block_low) { p.project.WriteGopLine(file, block_low); }
void WriteFieldCode(Program& p, int32_t field_code) { p.project.WriteFieldCode(field_code); }
void WriteProjectTrailer(Program& p, bool interrupted) { p.project.WriteTrailer(interrupted); }
void CloseProjectFile(Program& p) { p.project.Close(); }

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
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string text, why;
  if (ReadTextFile(path, kMaxProjectFileBytes, &text, &why) != TextRead::kOk) return fail(why);
  std::istringstream in(text);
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
    if (name.empty() || !AppendNamedInput(p.files, name)) {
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
  if (p.stream_kind < kElementaryStream || p.stream_kind > kTransportStream) p.stream_kind = kElementaryStream;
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
