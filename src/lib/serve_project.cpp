/*
 * Turns a project's text or file into one ready for serving, with its values checked, its field
 * codes paired into output frames and, when read from a path, its inputs compared with the disk.
 * Both entry points stop at the first failing step, and they fill `frames` only after the values
 * pass, because pairing depends on field_operation. FirstFrameFrom and GopAlignedChunks search
 * `frames`, so they need it filled and in picture order.
 */
#include "lib/serve_project.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/settings_file.h"
#include "input/block_reader.h"
#include "output/frame_output.h"

namespace kestrel {

ProjectReadResult CheckProjectValues(const ServeProject& pr) {
  // Picture_Size is the program's own: the automatic sizing writes negative
  // reductions.
  const std::pair<const char*, const int32_t*> values[] = {{"iDCT_Algorithm", &pr.idct_algorithm},
                                                           {"YUVRGB_Scale", &pr.yuvrgb_scale},
                                                           {"Luminance", pr.luminance},
                                                           {"Field_Operation", &pr.field_operation}};
  // The first refused value ends the check, so the message names one setting even when several are
  // out of range.
  for (const auto& [key, v] : values)
    if (std::string why = SettingValueRefusal(key, v); !why.empty()) return {ProjectError::kFormat, why};
  return {};
}

ProjectReadResult ParseServeProject(const std::string& text, const std::string& base_dir, ServeProject* out) {
  ProjectReadResult r = ParseProjectText(text, base_dir, out);
  if (r.error == ProjectError::kNone) r = CheckProjectValues(*out);
  if (r.error == ProjectError::kNone) out->frames = ServedFrames(*out);
  return r;
}

ProjectReadResult CheckProjectInputs(const ServeProject& project) {
  // Every GOP must lie inside its file as it is now; one that does not means
  // the file was cut or replaced since the project was written. The range
  // may end past the input: its run ends where the input does.
  std::vector<int64_t> sizes;
  for (const std::string& name : project.inputs) {
    struct stat st;
    std::string f = name;
    int64_t offset = 0, extent = -1;
    // The name is tried as it stands first, so an existing file wins over reading the same name as
    // a piece of another file. If it is no piece name either, f goes back to the plain name for
    // the message below.
    if (::stat(f.c_str(), &st) != 0 && !ParsePieceName(name, &f, &offset, &extent)) f = name;
    // Repeated because f may now name the file that holds the piece; st and errno must belong to
    // that file.
    if (::stat(f.c_str(), &st) != 0)
      return {ProjectError::kInput, "cannot open input " + f + ": " + std::strerror(errno)};
    if (!S_ISREG(st.st_mode)) return {ProjectError::kInput, "input " + f + " is not a regular file"};
    const int64_t size = static_cast<int64_t>(st.st_size);
    // A piece counts for what its file still holds of it: offset 1000 and extent 500 in a file of
    // 1200 bytes give 200, and a file that ends before the offset gives 0. A negative extent means
    // the whole file. Each input adds one entry, so StreamLocation::file indexes sizes as it does
    // inputs.
    sizes.push_back(extent < 0 ? size : std::clamp<int64_t>(size - offset, 0, extent));
  }
  auto inside = [&](const StreamLocation& l, bool end) {
    // Rounded up, so a partly filled last block still counts. A GOP must begin in an existing
    // block, while an end position may equal the block count; in an empty file only the latter can
    // pass, at block 0.
    const int64_t blocks = (sizes[l.file] + kBlockSize - 1) / kBlockSize;
    return end ? l.block <= blocks : l.block < blocks;
  };
  for (const ServeGop& g : project.gops)
    if (!inside(g.location, false))
      return {ProjectError::kInputChanged,
              "input " + project.inputs[g.location.file] +
                  " is shorter than when the project was written (a GOP lies beyond its end)"};
  if (!inside(project.range_start, true))
    return {ProjectError::kInputChanged,
            "input " + project.inputs[project.range_start.file] + " is shorter than when the project was written"};
  return {};
}

ProjectReadResult ReadServeProject(const std::string& path, ServeProject* out) {
  ProjectReadResult r = ReadProjectFile(path, out);
  if (r.error != ProjectError::kNone) return r;
  if (r = CheckProjectValues(*out); r.error != ProjectError::kNone) return r.message = path + ": " + r.message, r;
  out->frames = ServedFrames(*out);
  // `out` is already filled and paired here, even when this last check fails.
  return CheckProjectInputs(*out);
}

std::vector<FramePair> PictureFrames(const ServeProject& pr) {
  std::vector<FramePair> frames(pr.field_codes.size());
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = {static_cast<int64_t>(i), static_cast<int64_t>(i)};
  return frames;
}

std::vector<FramePair> ServedFrames(const ServeProject& pr) {
  // Pairing runs over all pictures before the window cuts, so the window counts output frames, not
  // pictures. Of 10 frames, first 4 and count 3 keep frames 4 to 6; a negative count keeps
  // everything from first on.
  std::vector<FramePair> frames = PairFields(pr.field_codes, pr.field_operation);
  const ProjectFrames& w = pr.window;
  if (!w.Set()) return frames;
  // Limited to the size, since erasing past the end is undefined; a window that starts beyond the
  // last frame leaves no frames.
  const size_t first = static_cast<size_t>(std::min<int64_t>(w.first, static_cast<int64_t>(frames.size())));
  frames.erase(frames.begin(), frames.begin() + static_cast<ptrdiff_t>(first));
  if (w.count >= 0 && static_cast<size_t>(w.count) < frames.size()) frames.resize(static_cast<size_t>(w.count));
  return frames;
}

FieldPairing::FieldPairing(int32_t field_operation) {
  const FieldOperation op = FieldOperationFromCode(field_operation);
  forced_film_ = op == FieldOperation::kForcedFilm;
  swap_ = op == FieldOperation::kSwapFieldOrder;
}

// Fields left over from one picture wait in `pairing` for the next, so the pictures must be added
// in order. Without a field operation, codes 3, 0, 1, 2 give the five frames (0,0), (0,1), (1,2),
// (2,2), (3,3). A single field still waiting after the last picture makes no frame.
std::vector<FramePair> PairFields(const std::vector<uint8_t>& field_codes, int32_t field_operation) {
  std::vector<FramePair> frames;
  // Room for film with repeated fields, where 4 pictures make 5 frames; more frames than this only
  // cost a reallocation.
  frames.reserve(field_codes.size() * 5 / 4 + 2);
  FieldPairing pairing(field_operation);
  const bool forced_film = FieldOperationFromCode(field_operation) == FieldOperation::kForcedFilm;
  FilmDetector film;
  for (size_t i = 0; i < field_codes.size(); ++i) {
    const int code = field_codes[i];
    // The detector sees every picture in turn, but its count is used under Forced FILM only; a
    // count of 0 there would make Add emit nothing for the picture.
    const int times = film.Step(static_cast<int>(i), code);
    pairing.Add(static_cast<int64_t>(i), code, forced_film ? times : 1,
                [&frames](const FramePair& f) { frames.push_back(f); });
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
  // The binary search holds only while `earliest` never falls from frame to frame. In (0,0),
  // (0,1), (1,2), (2,2), picture 1 gives frame 2, because frame 1 still shows a field of picture
  // 0. If no frame qualifies, the result is the number of frames.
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
    // GOPs that begin at the same output frame count once, and those beyond the last frame are
    // left out; this keeps starts strictly rising for the searches below.
    if (f < total && (starts.empty() || f > starts.back())) starts.push_back(f);
  }
  if (starts.empty() || starts[0] != 0) starts.insert(starts.begin(), 0);
  int64_t first = 0;
  for (int i = 1; i <= count && first < total; ++i) {
    int64_t end = total;  // exclusive
    if (i < count) {
      // Each cut goes to the GOP start nearest the even share, a tie to the later one. With starts
      // 0, 12, 24, 36, 48 frames and count 3, the shares 16 and 32 become 12 and 36, giving 0-11,
      // 12-35 and 36-47.
      const int64_t ideal = total * i / count;
      auto it = std::lower_bound(starts.begin(), starts.end(), ideal);
      int64_t best = it == starts.end() ? total : *it;
      if (it != starts.begin() && ideal - *(it - 1) < best - ideal) best = *(it - 1);
      // In a long GOP the nearest start may be one already used; moving to the next one keeps each
      // range non-empty. Starts 0 and 40 with 48 frames and count 4 give just 0-39 and 40-47.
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
