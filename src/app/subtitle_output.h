#pragma once

// Sub-pictures and captions of a job's range, written beside its outputs
// on the frames the job hands out: `--subs` VobSub pairs "BASE <lang>
// <id>.idx/.sub", `--captions` BASE.srt or BASE.scc.

#include <string>
#include <vector>

#include "input/disc.h"
#include "input/file_list.h"
#include "lib/serve_project.h"
#include "project/project_file.h"
#include "run/program.h"
#include "subtitle/scan.h"
#include "subtitle/timeline.h"

namespace kestrel {

struct SubtitleChoice {
  std::string subs = "none";  // all, none, a stream number 0..31, a two-letter language
  std::string captions;       // "", srt, scc
  bool any() const { return subs != "none" || !captions.empty(); }
};
// The base of the subtitle files beside a decode output: OUT without its
// extension.
std::string DecodeBaseName(const std::string& out);
// Empty when the values are good, else the usage error.
std::string CheckSubtitleChoice(const SubtitleChoice& c);

// What a range is read from: the inputs, how, and the range as selected.
struct RangeSource {
  const InputFileList* files = nullptr;
  int32_t stream_kind = 0;
  int32_t video_pid = 0;
  int32_t field_operation = 0;
  StreamLocation start, end;
  ProjectFrames window;  // the chapters' frames of a disc title, when they are cut out
  // One frame a picture, no field pairing (serve --vfr): frame k is the
  // k-th picture shown and begins with its first field; the output's times
  // are then those of the pictures (as serve --timecodes writes them).
  bool picture_frames = false;
  // The frames handed out, counted after `window` (serve --frames): the
  // first is the output's frame 0; last -1 for all.
  int64_t first_frame = 0, last_frame = -1;
};

// A project's inputs opened into `files` and its range as `r` reads it;
// false with `error` ("cannot open NAME") when an input cannot be opened.
bool RangeOfProject(const ServeProject& project, InputFileList* files, RangeSource* r, std::string* error);

// The range's pictures as the job hands them out, on the output's frames.
struct SubtitleTimes {
  subtitle::SubtitleScan scan;
  std::vector<size_t> order;         // display order of scan.pictures
  std::vector<int64_t> first_field;  // by display position: fields before it
  double field_ticks = 1501.5;
  subtitle::FrameTimeline timeline{{}, 3003.0};
};
void TimeRange(const RangeSource& r, SubtitleTimes* t);
// Each unit's time on the source clock: from the picture read last before
// it with a time stamp (its display time and the stamps' difference), or
// from the first picture's stamp when there was none.
std::vector<double> UnitTicks(const SubtitleTimes& t, const subtitle::ScannedStream& s);

// The sub-picture streams met in the first pictures of the input (stream n
// as bit n), and whether the video carries captions and in which layout.
struct SubtitleContents {
  bool scanned = false;  // false: no input
  uint32_t streams = 0;
  subtitle::CcLayout captions = subtitle::CcLayout::kNone;
};
SubtitleContents ScanSubtitleContents(const Program& p);
// "dvd", "atsc" or "none", as `info --json` names the layouts.
const char* CaptionLayoutName(subtitle::CcLayout layout);
// The `kestrel info` lines of what ScanSubtitleContents finds.
void PrintSubtitleContents(const Program& p);
// The warning for units of a stream that were skipped.
std::string DamagedUnitsWarning(int stream, int32_t damaged);
// ScanSubtitleContents' streams.
uint32_t SubPictureStreamsPresent(const Program& p);

// Writes what `c` asks for; false with `error`. `warnings` gets what was
// skipped (damaged units).
// `disc` is the title the job opened, for the streams' languages and the
// program chain's palette (nullptr for plain files: no languages, a default
// palette).
bool WriteSubtitles(const Program& p, const SubtitleChoice& c, const StreamLocation& start, const StreamLocation& end,
                    const DiscTitle* disc, const std::string& base, std::string* error,
                    std::vector<std::string>* warnings);
// The same over a range read from its inputs (a project's, for serve).
bool WriteRangeSubtitles(const RangeSource& r, const SubtitleChoice& c, const DiscTitle* disc, const std::string& base,
                         std::string* error, std::vector<std::string>* warnings);

}  // namespace kestrel
