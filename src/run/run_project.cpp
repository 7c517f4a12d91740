/*
 * Carries a project between the Program and its file in both directions. For writing, the file is
 * opened, the header is filled from the settings and the selected range, GOP lines and field codes
 * follow as the run indexes pictures, and the trailer and close end it. Loading reads the header
 * back, reopens the named inputs and only then replaces the settings and the range. The count of
 * indexed pictures is shared through an atomic in the run state.
 */
#include "run/run_project.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/cpu_features.h"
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
  // The cast drops the fraction: 30000/1001 frames a second is stored as 29970.
  h.frame_rate_x1000 = static_cast<int>(p.run.output_frame_rate * 1000);
  h.start_file = p.run.selected_start.file;
  h.start_block = p.run.selected_start.block;
  h.end_file = p.run.selected_end.file;
  h.end_block = p.run.selected_end.block;
  h.frames = p.project.frames;
  // The count starts again with each header; WriteFieldCode then adds one for each code.
  p.run.pictures_indexed.store(0, std::memory_order_relaxed);
  p.project.WriteHeader(h);
}

void WriteGopLine(Program& p, int32_t file, int32_t block_low) { p.project.WriteGopLine(file, block_low); }
void WriteFieldCode(Program& p, int32_t field_code) {
  p.project.WriteFieldCode(field_code);
  std::atomic<int64_t>& n = p.run.pictures_indexed;
  // A separate load and store, not an atomic increment: other threads may read the count, but only
  // one may write it.
  n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
void WriteProjectTrailer(Program& p, bool interrupted) { p.project.WriteTrailer(interrupted); }
void CloseProjectFile(Program& p) { p.project.Close(); }

bool LoadProjectHeader(Program& p, const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  ProjectIndex pr;
  const ProjectReadResult r = ReadProjectFile(path, &pr, true);
  // A file that cannot be read returns before CloseAll, so the present file list survives. Later
  // failures leave the list empty.
  if (r.error == ProjectError::kIo) return fail(r.message);
  CloseAll(p.files);
  bool opened = r.error == ProjectError::kNone;
  std::string missing;
  int missing_errno = 0;
  for (size_t i = 0; i < pr.inputs.size() && opened; ++i) {
    // Cleared so that an old error is not reported for this file; if the open sets none, ENOENT
    // stands in.
    errno = 0;
    if (!AppendNamedInput(p.files, pr.inputs[i])) {
      missing_errno = errno ? errno : ENOENT;
      missing = pr.inputs[i];
      opened = false;
    }
  }
  // Inputs opened before the missing one are closed too, so no partial list remains.
  if (!opened) CloseAll(p.files);
  // Needed on failure as well, because the old list is already gone.
  ResetForNewFileList(p);
  if (r.error != ProjectError::kNone) return fail(r.message);
  if (!opened) return fail("cannot open input file " + missing + ": " + std::strerror(missing_errno));

  Settings& s = p.settings;
  p.stream_kind = pr.stream_kind;
  if (p.stream_kind == kTransportStream) {
    s.MPEG2_Transport_PID[0] = pr.transport_pid[0];
    s.MPEG2_Transport_PID[1] = pr.transport_pid[1];
  }
  int idct = pr.idct_algorithm;
  // These stored choices are replaced by the default for the processor at hand, since the project
  // may come from another machine. Other values are kept as stored.
  if (idct == 1 || idct == 2 || idct == 5) idct = DefaultIdctAlgorithm(DetectCpuFeatures());
  s.iDCT_Algorithm = idct;
  s.YUVRGB_Scale = pr.yuvrgb_scale;
  s.Luminance[0] = pr.luminance[0];
  s.Luminance[1] = pr.luminance[1];
  std::copy(std::begin(pr.picture_size), std::end(pr.picture_size), s.Picture_Size);
  s.Field_Operation = pr.field_operation;
  p.run.selected_start = pr.range_start;
  p.run.selected_end = pr.range_end;
  // Derives the run's range from the selection, so both ends must be set before it.
  SetRunRangeFromSelection(p);
  // A disc title's frames: the range is the title's, its last picture is
  // shown, and Save AVI serves the Frames window of it.
  p.project.frames = pr.window;
  p.run.range_ends_title.store(pr.window.Set() || !pr.window.chapters.empty());
  return true;
}

}  // namespace kestrel
