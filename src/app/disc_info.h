#pragma once

// `kestrel info` of a disc: its titles with chapters, angles and streams, as
// text or as JSON; and the opening of a disc for the other commands.

#include <string>
#include <vector>

#include "input/disc.h"
#include "input/file_list.h"
#include "project/project_file.h"

namespace kestrel {

void PrintDiscText(const Disc& disc);
// The JSON of `info --json`: {"titles": [...], "longest_title": N}.
std::string DiscJson(const Disc& disc);
// One line of Open Disc's list: "Title 3 (set 2): 0:00:05.005, 5 chapters,
// audio ja, subtitles --".
std::string DiscTitleLine(const Disc& disc, const DiscTitle& t);

}  // namespace kestrel

namespace kestrel {

struct Program;

// `info` of one INPUT that is a folder or an image: prints the disc and
// returns the exit status, or -1 when the input is to be read as a plain
// one (not a disc; or a folder of VOBs without IFO files, whose VOBs then
// replace *inputs, said with a warning).
int InfoOfDisc(const std::string& input, bool json, std::vector<std::string>* inputs);

struct JobOptions;

// What a job opens of a disc: its title's cells as the input files, the
// range over them and the frames of the chosen chapters.
struct DiscSelection {
  bool opened = false;
  StreamLocation start, end;
  ProjectFrames frames;
  DiscTitle title;
  std::string what;                  // "title 3", "chapters 2-3 of title 3"
  const DiscAudio* audio = nullptr;  // the chosen track, in `title`
  int64_t cell_frames = -1;          // the chosen frames by the cells' playback times
};

// The note when the frames a project lists differ from those the disc's
// cell playback times give; empty when they agree.
std::string DiscFramesNote(const std::string& project, int64_t disc_frames, const std::string& what);

// Opens the title (and chapters, angle) that `o` chooses on the disc its
// single INPUT names into p.files: 0 when it did (`*out` says what), 1 or 2
// (bad input or usage, with *error) when it cannot, -1 when the INPUT is to
// be read as plain files (*inputs: a folder's VOBs when it has no IFO, said
// with a warning).
int OpenDiscTitle(Program& p, const JobOptions& o, DiscSelection* out, std::vector<std::string>* inputs,
                  std::string* error);

// What is said of a folder of VOBs without IFO files (`reason`, from
// OpenDisc) opened as the list of its `count` title VOBs.
std::string VobListWarning(const std::string& reason, size_t count);

// The sub-picture streams of the title set a VOB of a disc folder belongs
// to (VTS_nn_k.VOB beside its IFO: the set's first title's), for a file
// list that begins with one; empty otherwise.
std::vector<DiscSubtitle> TitleSetSubtitles(const InputFileList& files);

// Where each chapter of `t` begins in the files OpenDiscTitle opens of it:
// byte offsets into that list (its first cell's first block).
std::vector<int64_t> ChapterInputOffsets(const Disc& disc, const DiscTitle& t);

struct ProjectIndex;

// The chapters' first frames (served numbering) of a project: its Chapters
// line, or for a disc title's VOBs the disc's chapters of the title over the
// same range. False when it has none.
bool ProjectChapters(const ProjectIndex& pr, std::vector<int64_t>* starts);

// A job that cuts frames out (chapters, --from/--to) extracts the audio of
// all it indexes: the WAV is cut to the frames served, the raw copies at
// whole audio frames.
void CutAudioToFrames(Program& p);

// `kestrel chapters PROJECT.kpf [--format ffmetadata|matroska|ogm]`.
int CmdChapters(int argc, char** argv);

// The JSON of `info --json` for a plain input opened in `p`: one title, its
// frames counted by an indexing pass (written to a temporary folder).
// Returns false with the reason.
bool PlainInputJson(Program& p, std::string* json, std::string* error);

}  // namespace kestrel
