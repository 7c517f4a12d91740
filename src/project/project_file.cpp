#include "project/project_file.h"

#include <cctype>
#include <cstdio>
#include <string>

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

bool ProjectOutput::Open(const std::string& name_base) {
  auto f = std::make_unique<OutputFile>();
  error.clear();
  gop_lines = 0;
  if (!f->Create(name_base + ".kpf")) return error = f->error(), false;
  file = std::move(f);
  base = name_base;
  return true;
}

void ProjectOutput::WriteHeader(const ProjectHeader& h) {
  OutputFile* f = file.get();
  if (!f) return;
  Putf(f, "KESTRELProjectFile\n%d\n", static_cast<int>(h.inputs.size()));
  for (const std::string& in : h.inputs) {
    Putf(f, "%d ", static_cast<int>(in.size()));
    Put(f, in.c_str());
    Put(f, "\n");
  }
  Putf(f, "\nStream_Type=%d,0,0\n", h.stream_kind);
  if (h.transport_stream) Putf(f, "MPEG2_Transport_PID=%X,%X\n", h.transport_pid[0], h.transport_pid[1]);
  Putf(f, "iDCT_Algorithm=%d\n", h.idct_algorithm);
  Putf(f, "YUVRGB_Scale=%d\n", h.yuvrgb_scale);
  Putf(f, "Luminance=%d,%d\n", h.luminance[0], h.luminance[1]);
  Putf(f, "Picture_Size=%d,%d,%d,%d,%d,%d\n", h.picture_size[0], h.picture_size[1], h.picture_size[2],
       h.picture_size[3], h.picture_size[4], h.picture_size[5]);
  Putf(f, "Field_Operation=%d\n", h.field_operation);
  Putf(f, "Frame_Rate=%d\n", h.frame_rate_x1000);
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

void ProjectOutput::WriteGopLine(int32_t gop_file, int32_t block_low) {
  if (!file) return;
  Putf(file.get(), "\n7 %d %X", gop_file, static_cast<uint32_t>(block_low));
  ++gop_lines;
}

void ProjectOutput::WriteFieldCode(int32_t field_code) {
  if (file) Putf(file.get(), " %d", field_code);
}

void ProjectOutput::WriteTrailer(bool interrupted) {
  if (file) Put(file.get(), interrupted ? " 9\n\nINTERRUPTED" : " 9\n\nFINISHED");
}

void ProjectOutput::Close() {
  if (file && !file->Commit()) error = file->error();
  file.reset();
}

}  // namespace kestrel
