#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "input/file_list.h"
#include "platform/output_file.h"

namespace kestrel {

// The frames a project serves of those its GOP lines list, and its chapter
// marks: written as "Frames=FIRST,COUNT" and "Chapters=F1,F2,..." after the
// Location line, only when set (a disc title's chapters, a frame range).
struct ProjectFrames {
  int64_t first = 0;
  int64_t count = -1;             // -1: all from `first` on
  std::vector<int64_t> chapters;  // start frames in the served numbering
  bool Set() const { return first != 0 || count >= 0; }
};

// The values of a project file's header lines.
struct ProjectHeader {
  std::vector<std::string> inputs;
  int32_t stream_kind = 0;
  bool transport_stream = false;  // the input is one: its PIDs are written
  int32_t transport_pid[2] = {};
  int32_t idct_algorithm = 0;
  int32_t yuvrgb_scale = 0;
  int32_t luminance[2] = {};
  int32_t picture_size[6] = {};
  int32_t field_operation = 0;
  int32_t frame_rate_x1000 = 0;
  int32_t start_file = 0, end_file = 0;  // the Location line: files and blocks
  int64_t start_block = 0, end_block = 0;
  ProjectFrames frames;
};

// A GOP line: the block its I-picture's line names and the pictures it lists.
struct ProjectGop {
  StreamLocation location;
  int64_t first_picture = 0;
  int32_t pictures = 0;
};

// Which pictures an output frame takes its two fields from; kBlackField for
// the black field Swap Field Order starts with.
struct FramePair {
  static constexpr int64_t kBlackField = -1;
  int64_t top = 0;
  int64_t bottom = 0;
};

// Where the pictures that decoding hands on differ from the entries, as
// the indexing run that wrote them saw it (a project file does not say):
// the first entry is one no decoding gives (that of a range's first pair of
// I fields, written before any picture is due), and the end of the input
// hands on pictures past the last entry (the last reference of field
// pictures).
struct ProjectServed {
  bool known = false;  // told by the run; else the frame server finds it
  bool first_unserved = false;
  int64_t appended = 0;
};

// A project in memory: what the file says, as the reader finds it in the
// text or as an indexing run hands it over without any text.
struct ProjectIndex {
  std::vector<std::string> inputs;
  int32_t stream_kind = 0;
  int32_t transport_pid[2] = {0, 0};
  int32_t idct_algorithm = 0;
  int32_t yuvrgb_scale = 1;
  int32_t luminance[2] = {128, 0};
  int32_t picture_size[6] = {0, 0, 0, 0, 0, 0};
  int32_t field_operation = 0;
  int32_t frame_rate_x1000 = 0;
  StreamLocation range_start, range_end;
  bool interrupted = false;
  ProjectFrames window;  // the Frames and Chapters lines

  std::vector<ProjectGop> gops;
  std::vector<uint8_t> field_codes;  // one per listed picture, display order
  std::vector<FramePair> frames;     // one per output frame (paired by the frame server)
  ProjectServed served;

  // The GOP whose line lists `picture`.
  int GopOfPicture(int64_t picture) const;
};

// Error kinds of reading a project, as the library reports them.
enum class ProjectError { kNone, kIo, kFormat, kInput, kInputChanged };

struct ProjectReadResult {
  ProjectError error = ProjectError::kNone;
  std::string message;
};

// The project file's one reader. Parses the text; `base_dir` resolves
// relative input paths. `header_only` stops after the Location line (Load
// Project). Does not touch the inputs; leaves `frames` empty.
ProjectReadResult ParseProjectText(const std::string& text, const std::string& base_dir, ProjectIndex* out,
                                   bool header_only = false);
// Reads the file (a regular one of at most kMaxProjectFileBytes) and parses
// it; messages begin with the path.
ProjectReadResult ReadProjectFile(const std::string& path, ProjectIndex* out, bool header_only = false);

// The project file being written by a Save Project run. Lines end in CR LF on
// every platform: the frame server that reads the file expects them.
struct ProjectOutput {
  std::unique_ptr<OutputFile> file;
  // When set, every line written is also taken into this index (an indexing
  // run may write no file at all); `index_error` says why the reader would
  // refuse what was written.
  ProjectIndex* index = nullptr;
  std::string index_error;
  // When set with an index, asked before the file is put in place: a reason
  // it returns keeps the file from replacing the one of that name.
  std::function<std::string(const ProjectIndex&)> vet;
  std::string base;       // output base name, without ".kpf"
  std::string error;      // why the last project file was not written; empty when it was
  int64_t gop_lines = 0;  // GOP lines written since it was opened
  ProjectFrames frames;   // written with the header
  // What a disc's cell playback times say the indexed frames are (-1: no
  // disc), and of what.
  int64_t disc_frames = -1;
  std::string disc_what;

  // Opens "<base>.kpf" for writing (and stops filling an index). False (with
  // `error` set) when it cannot be created.
  bool Open(const std::string& base);
  void WriteHeader(const ProjectHeader& h);
  void WriteGopLine(int32_t file, int32_t block_low);
  void WriteFieldCode(int32_t field_code);
  // The entry written next is one decoding does not hand out.
  void NoteUnservedEntry();
  // At the end of the input: decoding hands on `pictures` more than the
  // entries.
  void NoteHeldBackUnlisted(int64_t pictures);
  void WriteTrailer(bool interrupted);
  // Completes the file under its name; a failed write leaves `error` set and
  // no file, and a file that lists no GOP is dropped. The index is complete
  // then and no longer filled.
  void Close();

 private:
  void IndexHeader(const ProjectHeader& h);
};

// Cuts a typed ".kpf" off a chosen name, as the save dialog does.
std::string ProjectBaseName(const std::string& chosen);

}  // namespace kestrel
