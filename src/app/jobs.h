#pragma once

// The batch jobs behind the command line: they drive the same run driver as
// the window, with no window at all, the way the window's commands do it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/file_list.h"

namespace kestrel {

struct Program;

// The commands' exit statuses: done, failed, bad usage, stopped by a signal.
inline constexpr int kExitOk = 0, kExitError = 1, kExitUsage = 2, kExitInterrupted = 130;

// The exit status of a command whose standard output was a pipe that its
// reader closed: it stops there quietly, with the status a filter killed by
// SIGPIPE gives (128 + 13), instead of being killed.
inline constexpr int kExitClosedPipe = 141;

// "A" or "A-B" (chapter numbers from 1, A at most B), as --chapters and Open
// Disc take them.
bool ParseChapterSpan(const std::string& text, int* first, int* last);

struct JobOptions {
  std::vector<std::string> inputs;
  bool has_range = false;
  StreamLocation range_start, range_end;
  bool progress = false;  // progress bar on stderr
  int progress_to = 100;  // where the bar stands at the run's end (less: more passes follow)
  // The transport PIDs were given (--set): kept even when they carry no video.
  bool pids_given = false;
  // A disc's title, chapters and angle (0: not given; the title then is the
  // longest, the chapters all of it).
  int title = 0, first_chapter = 0, last_chapter = 0, angle = 0;
  // The audio track by the disc's logical number (of a plain input: its
  // track as info numbers them) or by the language a disc gives it.
  int audio_track = 0;
  std::string audio_language;
  // --from / --to: a frame number, or a time ("1:02:03.500", "75.5", "12s")
  // of the output's frames; empty when not given.
  std::string from, to;
  // Asked about every 50 ms while the run goes on (on the calling thread):
  // true stops it (a library's progress callback). `quiet`: a failed run
  // says nothing on stderr.
  std::function<bool()> poll;
  bool quiet = false;
  // Told the notes and warnings of opening the inputs ("note: ...",
  // "warning: ..."); null: they go to stderr after "kestrel: ".
  std::function<void(const std::string&)> note;
};

// A note or warning of the job, where its options send them.
void TellJob(const JobOptions& o, const std::string& line);

// --title, --chapters, --angle, --audio-track and --audio-lang: a disc's
// choices, as project, avi, decode and serve take them.
bool IsDiscOption(const std::string& arg);
// Takes the option's value (null: none given) into *o; the usage error, or
// empty when it is taken.
std::string TakeDiscOption(const std::string& arg, const std::string* value, JobOptions* o);

// The output frame of a --from/--to text at `fps` frames a second; false
// when it is neither a frame number nor a time.
bool ParseFramePoint(const std::string& text, double fps, int64_t* frame);

// Opens the inputs as the Open dialog does (one input brings its numbered
// successors; several are taken exactly) and runs the first-picture run.
// A transport stream whose configured PIDs carry no video while exactly one
// PID does takes that PID and its program's audio, with a note on stderr,
// unless the PIDs were given. Returns false with a one-line error.
// A single INPUT that is a disc (a folder or an image) opens the chosen title.
// *code (when given) becomes the exit status of a failure: 2 for a title,
// chapter or angle the disc does not have, else 1.
bool OpenInputs(Program& p, const JobOptions& o, std::string* error, int* code = nullptr);

// Why inputs whose video has no sequence extension are refused: MPEG-1
// pictures lack the extensions the decoder reads its parameters from.
inline constexpr const char* kMpeg1Video = "the video is MPEG-1 (no sequence extension): only MPEG-2 video is decoded";

// Why a first-picture run on the open inputs found no video to decode: too
// short, the PIDs of a transport stream that do carry video, or no sequence
// header.
std::string WhyNoVideo(const Program& p);

// Runs a range run with the output flags already set, showing progress;
// returns false when it was interrupted or stopped by an error (said on
// standard error).
bool RunRangeJob(Program& p, const JobOptions& o);

// Parses "F:B" (file index, block in hex) as the Location line writes them;
// a block beyond 32 bits or a file index beyond 31 does not parse.
bool ParseLocation(const std::string& text, StreamLocation* loc);
// "F:B-F:B", or a Location value "F,B,F,B"; blanks and a line end after it
// are allowed.
bool ParseRange(std::string text, StreamLocation* start, StreamLocation* end);

// The program's input files.
std::vector<std::string> InputPaths(const Program& p);
// The one-line refusal when an output of a run with this base would
// overwrite one of the program's input files: the project file (project),
// the numbered AVI files (avi) and the audio files named after the base.
// Empty when none would.
std::string RunOutputClash(const Program& p, const std::string& base, bool project, bool avi);
// The output failures of the last run, a line each ("writing X: reason");
// the project file's is taken, the others last until the next run.
std::string TakeRunOutputErrors(Program& p);

// The progress bar on stderr: "[####----]  42%  1:05 left"; final ends the line.
void DrawProgressBar(int percent, uint32_t elapsed_ms, bool final);

// Ctrl-C stops the current run the way Stop does.
void InstallInterruptHandler(Program* p);
bool Interrupted();

}  // namespace kestrel
