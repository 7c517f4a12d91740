/*
 * Turns the words of argv into one command's run and its outcome into the exit status of the
 * process. RunCommandLine chooses between the window and a row of kCommands; a handler parses its
 * words into Args, layers the settings onto a local Program, opens the inputs and then hands over
 * to a range run, an indexing run or a writer. Helpers that may end a command early return an exit
 * status of 0 or more, or -1 to go on, which is why callers test rc >= 0. Output names are checked
 * against the inputs before a file is created, and results go to standard output while messages go
 * to standard error.
 */
#include "app/command_line.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/decode_output.h"
#include "app/disc_info.h"
#include "app/info_output.h"
#include "app/jobs.h"
#include "app/serve_command.h"
#include "app/session_file.h"
#include "app/settings_adapter.h"
#include "app/subtitle_output.h"
#include "app/threaded_jobs.h"
#include "audio/wav_process.h"
#include "kestrel/kestrel.h"
#include "lib/index_cache.h"
#include "lib/serve_project.h"
#include "platform/av_video.h"
#include "platform/clock.h"
#include "platform/cpu_features.h"
#include "platform/output_file.h"
#include "project/project_file.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

// Stem shared by the messages of project, decode and avi for a run that brought out no picture;
// each caller appends which output was not written.
constexpr const char* kNoPicture = "no MPEG-2 video picture in the range";

// The limits and defaults quoted in the usage texts are plain words, not derived from the parsers,
// so a bound changed in ParseArgs or ParseCodecOptions has to be changed in these texts as well.
const char* const kInfoUsage =
    "usage: kestrel info [--json] [--set KEY=VALUE]... INPUT...\n"
    "       kestrel info [--json] DISC\n"
    "\n"
    "Prints the stream kind, coded and display size, chroma format, frame rate,\n"
    "aspect ratio, scan type, the input files with their total size, and the\n"
    "audio tracks met in the first megabytes.\n"
    "One INPUT brings its numbered successors (VTS_01_1.VOB, VTS_01_2.VOB, ...);\n"
    "several INPUTs are taken exactly as given.\n"
    "A DISC (a VIDEO_TS folder, the folder above it, or an .iso image) is read from\n"
    "its IFO tables: every title with its duration, frames, chapters, angles and\n"
    "audio and subtitle streams (logical number, language, physical stream id).\n"
    "--json prints the same as JSON; a plain input gives one title, its frames\n"
    "counted by a quick indexing pass, with the sub-picture streams and caption\n"
    "layout (dvd, atsc, none) of its first pictures.\n";

const char* const kProjectUsage =
    "usage: kestrel project [--set KEY=VALUE]... [--range F:B-F:B] -o BASE INPUT...\n"
    "       kestrel project [--title N] [--chapters A[-B]] [--angle K] ... -o BASE DISC\n"
    "\n"
    "Writes BASE.kpf, the project file of the range (and the audio files of the\n"
    "selected tracks, named after BASE).\n"
    "  --set KEY=VALUE  any settings key, written as in KESTREL.ini\n"
    "                   (e.g. --set MPEG2_Transport_PID=1E0,1C0 --set Field_Operation=1)\n"
    "  --title N        of a DISC (VIDEO_TS folder or .iso): title N (default: the longest)\n"
    "  --chapters A[-B] of the title: chapters A to B (frame-exact; default: all)\n"
    "  --angle K        of the title: angle K of its angle blocks (default: 1)\n"
    "  --audio-lang LL  of the title: the audio track of that language (en, de, ...)\n"
    "  --audio-track N  the audio track by the disc's logical number (plain inputs: as info\n"
    "                   numbers the tracks); the audio files' names say the language\n"
    "  --from F, --to F the output's frames F (a number) or at a time (1:02:03.500, 75.5,\n"
    "                   12s) on (after the title's chapters); frame-exact, --to included\n"
    "  --range F:B-F:B  start and end as file index and block number in hex, as\n"
    "                   in the project file's Location line (default: everything);\n"
    "                   the line's own value F,B,F,B is taken too\n"
    "  -o BASE          output base name (a trailing .kpf is cut off)\n"
    "  --session FILE   files, range and options of a session file instead of INPUTs\n"
    "  --prescale GAIN  AC-3 decoding gain, as 'kestrel prescale' prints it\n"
    "  --aspect A       the Clip & Resize aspect: free, 4:3, 1.85 or 2.35; sets the\n"
    "                   top and bottom clip and the height (default: 4:3 for a new input)\n"
    "  --subs S         sub-pictures as VobSub pairs \"BASE LANG ID.idx/.sub\" (LANG from a\n"
    "                   disc, else und), timed to the frames written: all, none (the\n"
    "                   default), a stream number 0..31 or a disc's language (en, ...)\n"
    "  --captions C     the closed captions as BASE.srt (CC1; CC2..CC4 as BASE.CCn.srt\n"
    "                   when present), or the first field's codes as BASE.scc\n"
    "KESTREL.ini in the current directory is read, never written.\n";

const char* const kDecodeUsage =
    "usage: kestrel decode [--set KEY=VALUE]... [--range F:B-F:B] [--threads N] -o OUT INPUT...\n"
    "       kestrel decode [--title N] [--chapters A[-B]] [--angle K] ... -o OUT DISC\n"
    "\n"
    "Decodes every picture of the range and writes it in display order as planar\n"
    "Y, Cb, Cr at the coded size (4:2:0 or 4:2:2 as coded). OUT ending in .y4m\n"
    "gets a YUV4MPEG2 header and frame markers; -o - writes to standard output.\n"
    "At the end of the input the last reference picture is written too.\n"
    "  --set KEY=VALUE  any settings key (e.g. --set iDCT_Algorithm=4)\n"
    "  --title N        of a DISC (VIDEO_TS folder or .iso): title N (default: the longest)\n"
    "  --chapters A[-B] of the title: chapters A to B (frame-exact; default: all)\n"
    "  --angle K        of the title: angle K of its angle blocks (default: 1)\n"
    "  --audio-lang LL  of the title: the audio track of that language (en, de, ...)\n"
    "  --audio-track N  the audio track by the disc's logical number (plain inputs: as info\n"
    "                   numbers the tracks); the audio files' names say the language\n"
    "  --from F, --to F the output's frames F (a number) or at a time (1:02:03.500, 75.5,\n"
    "                   12s) on (after the title's chapters); frame-exact, --to included:\n"
    "                   the pictures whose first field those frames show\n"
    "  --range F:B-F:B  start and end as file index and block number in hex\n"
    "  --session FILE   files, range and options of a session file instead of INPUTs\n"
    "  --threads N      decode each picture's slices on N threads (default: the number\n"
    "                   of processors); the output is the same for any N\n"
    "  --subs S         sub-pictures as VobSub pairs \"BASE LANG ID.idx/.sub\" (LANG from a\n"
    "                   disc, else und), timed to the frames written: all, none (the\n"
    "                   default), a stream number 0..31 or a disc's language (en, ...)\n"
    "  --captions C     the closed captions as BASE.srt (CC1; CC2..CC4 as BASE.CCn.srt\n"
    "                   when present), or the first field's codes as BASE.scc\n"
    "KESTREL.ini in the current directory is read, never written.\n";

const char* const kAviUsage =
    "usage: kestrel avi [--set KEY=VALUE]... [--range F:B-F:B] [--threads N] [CODEC OPTIONS] -o BASE INPUT...\n"
    "       kestrel avi [--title N] [--chapters A[-B]] [--angle K] ... -o BASE DISC\n"
    "       kestrel avi [CODEC OPTIONS] --session FILE.ksf [-o BASE]\n"
    "       kestrel avi --list-codecs\n"
    "\n"
    "Decodes the range and writes its frames, after the field operation, colour\n"
    "conversion, luminance filter, clip and resize of the settings, to BASE.01.avi;\n"
    "a file whose frame data reaches 2,073,600,000 bytes is followed by BASE.02.avi\n"
    "and so on. Store_Flag=1 writes 24-bit RGB frames, Store_Flag=2 (the default)\n"
    "YUY2. The audio tracks of the settings are extracted next to them.\n"
    "  --set KEY=VALUE    any settings key (e.g. --set Store_Flag=1 --set Field_Operation=1)\n"
    "  --title N        of a DISC (VIDEO_TS folder or .iso): title N (default: the longest)\n"
    "  --chapters A[-B] of the title: chapters A to B (frame-exact; default: all)\n"
    "  --angle K        of the title: angle K of its angle blocks (default: 1)\n"
    "  --audio-lang LL  of the title: the audio track of that language (en, de, ...)\n"
    "  --audio-track N  the audio track by the disc's logical number (plain inputs: as info\n"
    "                   numbers the tracks); the audio files' names say the language\n"
    "  --from F, --to F the output's frames F (a number) or at a time (1:02:03.500, 75.5,\n"
    "                   12s) on (after the title's chapters); frame-exact, --to included\n"
    "  --range F:B-F:B    start and end as file index and block number in hex\n"
    "  --session FILE     files, range and options of a session file instead of INPUTs;\n"
    "                     BASE defaults to the session's name without .ksf\n"
    "  -o BASE            output base name (a trailing .avi is cut off)\n"
    "  --prescale GAIN    AC-3 decoding gain, as 'kestrel prescale' prints it\n"
    "  --aspect A         the Clip & Resize aspect: free, 4:3, 1.85 or 2.35; sets the\n"
    "                     top and bottom clip and the height (default: 4:3 for a new input)\n"
    "  --threads N        decode on N threads after a quick indexing pass (default: the\n"
    "                     number of processors); the files are the same for any N\n"
    "Codec options (the compressor choice):\n"
    "  --codec NAME       compressor (default: uncompressed); see --list-codecs\n"
    "  --keyint N         a key frame every N frames\n"
    "  --bitrate N        data rate in kilobytes per second\n"
    "  --quality N        quality 0..10000\n"
    "  --codec-opt K=V    a compressor option of libavcodec (e.g. preset=fast, pix_fmt=yuv422p)\n"
    "  --burn N           draw sub-picture stream N (0..31) onto the frames (through the\n"
    "                     frame server, on --threads N workers)\n"
    "  --subs S         sub-pictures as VobSub pairs \"BASE LANG ID.idx/.sub\" (LANG from a\n"
    "                   disc, else und), timed to the frames written: all, none (the\n"
    "                   default), a stream number 0..31 or a disc's language (en, ...)\n"
    "  --captions C     the closed captions as BASE.srt (CC1; CC2..CC4 as BASE.CCn.srt\n"
    "                   when present), or the first field's codes as BASE.scc\n"
    "KESTREL.ini in the current directory is read, never written.\n";

// What ParseArgs collects for one command. The takes_ flags go the other way: the command sets
// them before parsing, and an option whose flag is off ends up as an unknown option.
struct Args {
  JobOptions job;
  // Kept as text in command-line order instead of being applied at once, because KESTREL.ini has
  // to be read first and because opening a file list or a session makes a second application
  // necessary.
  std::vector<std::pair<std::string, std::string>> sets;
  std::string output;
  std::string session;
  // Tested by the callers before the error text, so a bad word after --help still shows the help.
  // A bad word before it ends the parsing first and gives the usage error.
  bool help = false;
  double prescale = 1.0;         // --prescale: the AC-3 decoder's gain
  bool takes_threads = false;    // the command decodes on several threads
  bool takes_subtitles = false;  // --subs and --captions
  bool takes_burn = false;       // --burn
  // Sub-picture stream to draw, 0..31; -1 means none, and CmdAviJob tests for >= 0.
  int burn = -1;
  SubtitleChoice subtitles;
  // Holds the default count even for commands without --threads; the option alone replaces it.
  int threads = DefaultThreadCount();
};

// Returns an empty string on success, else the usage error.
std::string ParseArgs(int argc, char** argv, int first, Args* a) {
  // Runs over the words once, left to right; an option with a value moves i past it. The first
  // wrong word ends the parsing, with what was read before it already stored in *a.
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next word whatever it looks like, so "-o -" reaches the output name instead of
    // being read as an option. At the end of argv it returns false and leaves i and *out as they
    // were.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      a->help = true;
    } else if (arg == "--set") {
      std::string kv;
      if (!value(&kv)) return "--set needs KEY=VALUE";
      // Splits at the first '=', so the value may hold more of them or be empty: "A=B=C" gives key
      // A and value B=C. An empty key is refused here; whether the key exists is decided later by
      // ApplySettingText.
      size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) return "--set needs KEY=VALUE, got '" + kv + "'";
      a->sets.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
      // Or-ed in, so that a later --set of some other key does not clear the mark.
      a->job.pids_given |= a->sets.back().first == "MPEG2_Transport_PID";
    } else if (arg == "--range") {
      std::string r;
      if (!value(&r)) return "--range needs F:B-F:B";
      if (!ParseRange(r, &a->job.range_start, &a->job.range_end))
        return "--range needs F:B-F:B (file index, block in hex up to FFFFFFFF), got '" + r + "'";
      a->job.has_range = true;
    } else if (IsDiscOption(arg)) {
      // A missing value is passed on as null instead of being reported here, so the wording of the
      // error stays with TakeDiscOption.
      std::string v;
      const bool given = value(&v);
      if (std::string bad = TakeDiscOption(arg, given ? &v : nullptr, &a->job); !bad.empty()) return bad;
    } else if (arg == "--from" || arg == "--to") {
      std::string t;
      // An empty text is refused because an empty job.from stands for "no --from given", as
      // CmdProject's test shows.
      if (!value(&t) || t.empty()) return arg + " needs a frame number or a time (1:02:03.500, 75.5, 12s)";
      (arg == "--from" ? a->job.from : a->job.to) = t;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(&a->output)) return "-o needs a base name";
    } else if (arg == "--prescale") {
      std::string g;
      if (!value(&g)) return "--prescale needs GAIN";
      char* end = nullptr;
      // The whole word must be a number: "1.5x" leaves end on the x. The range is written as a
      // negated "inside" test, so that "nan", which strtod accepts and which compares false with
      // everything, is refused too.
      a->prescale = std::strtod(g.c_str(), &end);
      if (end == g.c_str() || *end != 0 || !(a->prescale > 0.0 && a->prescale <= 1000.0))
        return "--prescale needs a GAIN above 0 and at most 1000, got '" + g + "'";
    } else if (arg == "--session") {
      if (!value(&a->session)) return "--session needs a session file";
    } else if (arg == "--burn" && a->takes_burn) {
      std::string n;
      char* end = nullptr;
      // When the value is missing, end stays null; the n.empty() test in the next condition comes
      // first and keeps it from being dereferenced. "7" gives 7, while "7a" and "32" are refused.
      const long v = value(&n) ? std::strtol(n.c_str(), &end, 10) : -1;
      if (n.empty() || *end != 0 || v < 0 || v > 31) return "--burn needs a sub-picture stream number 0..31";
      a->burn = static_cast<int>(v);
    } else if ((arg == "--subs" || arg == "--captions") && a->takes_subtitles) {
      std::string v;
      if (!value(&v)) return arg + " needs a value";
      (arg == "--subs" ? a->subtitles.subs : a->subtitles.captions) = v;
      // Checked after each of the two options, on the pair as it stands so far, so a bad value is
      // reported at the option that brought it.
      if (std::string e = CheckSubtitleChoice(a->subtitles); !e.empty()) return e;
    } else if (arg == "--threads" && a->takes_threads) {
      std::string n;
      char* end = nullptr;
      const long v = value(&n) ? std::strtol(n.c_str(), &end, 10) : 0;
      // The bounds apply to the number as typed; ThreadsToUse then settles the count that is
      // really stored. As with --burn, n.empty() must stay the first test because end may still be
      // null.
      if (n.empty() || *end != 0 || v < 1 || v > 256) return "--threads needs a number from 1 to 256";
      a->threads = ThreadsToUse(static_cast<int>(v));
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Needs more than one character, so a lone "-" is not an option here and falls through to
      // the inputs.
      return "unknown option " + arg;
    } else {
      // The order of the words is kept; file indexes such as those of --range count along the
      // resulting list.
      a->job.inputs.push_back(arg);
    }
  }
  return {};
}

// Prints one line on standard error and hands the code back, so that a caller can write "return
// Fail(...)". It does not end the process, and PrintAudioErrors uses it just for the printing.
int Fail(const std::string& text, int code) {
  std::fprintf(stderr, "kestrel: %s\n", text.c_str());
  return code;
}

// Settings: defaults, KESTREL.ini of the current directory, then --set.
bool PrepareSettings(Program& p, const Args& a, std::string* error) {
  // The order gives the precedence: the file is read over the defaults, --set over the file.
  // Trouble with the file is only a warning and the command goes on; a refused --set makes the
  // function return false.
  const SettingsLoadResult r = LoadSettingsIfPresent("KESTREL.ini", p.settings);
  // The reading rules stay; the user hears once where it stopped.
  if (!r.stopped_at.empty())
    std::fprintf(stderr,
                 "kestrel: warning: KESTREL.ini stops being read at \"%s\": that setting and the ones "
                 "after it are not taken from the file\n",
                 r.stopped_at.c_str());
  if (!r.problem.empty())
    std::fprintf(stderr, "kestrel: warning: %s: the settings file is not read\n", r.problem.c_str());
  for (const std::string& why : r.refused)
    std::fprintf(stderr, "kestrel: warning: KESTREL.ini: %s; the default is kept\n", why.c_str());
  // Stops at the first pair that is refused, with the text in *error; pairs before it are already
  // in p.settings, so callers give up the command instead of going on with p. With a repeated key
  // the later pair is applied last.
  for (const auto& [key, value] : a.sets)
    if (!ApplySettingText(p.settings, key, value, error)) return false;
  return true;
}

// Any kind other than the two container kinds is named as a video elementary stream.
const char* KindName(int kind) {
  switch (kind) {
    case kProgramStream: return "program stream";
    case kTransportStream: return "transport stream";
    default: return "video elementary stream";
  }
}

// Parses a command's words after its name: -1 to go on, else the exit
// status (help shown, a usage error, no INPUT).
int ParseCommand(int argc, char** argv, const char* command, const char* usage, Args* a) {
  // Starts at 2, behind the program's name and the command word. CmdInfo therefore keeps those two
  // words in the list it rebuilds.
  std::string err = ParseArgs(argc, argv, 2, a);
  // The comma expression prints the usage and returns kExitOk. It comes before the error test, so
  // that help wins over a later wrong word.
  if (a->help) return std::fputs(usage, stdout), kExitOk;
  if (!err.empty()) return Fail(err, kExitUsage);
  if (a->job.inputs.empty())
    return Fail(std::string(command) + " needs an INPUT (see kestrel " + command + " --help)", kExitUsage);
  return -1;
}

// Works through three sources in turn: a disc is answered from its tables by InfoOfDisc, a plain
// input with --json by PlainInputJson, and what remains is printed line by line from the opened
// Program.
int CmdInfo(int argc, char** argv) {
  Args a;
  bool json = false;
  std::vector<char*> rest;
  // ParseArgs does not know --json, so the word is taken out first, wherever it stands. The first
  // two words are kept without a test, since parsing starts at index 2.
  for (int i = 0; i < argc; ++i)
    if (i < 2 || std::string(argv[i]) != "--json")
      rest.push_back(argv[i]);
    else
      json = true;
  if (int rc = ParseCommand(static_cast<int>(rest.size()), rest.data(), "info", kInfoUsage, &a); rc >= 0) return rc;
  // A single input may be a disc. A result of 0 or more has answered the command; a negative one
  // lets the plain path go on with the input list, which InfoOfDisc was given by pointer.
  if (a.job.inputs.size() == 1)
    if (int rc = InfoOfDisc(a.job.inputs[0], json, &a.job.inputs); rc >= 0) return rc;
  std::string err;
  Program p;
  if (!PrepareSettings(p, a, &err)) return Fail(err, kExitUsage);
  // The listing of programs is left out with --json, so that a reader of standard output does not
  // get plain text where JSON is expected. The command fails in either case.
  if (!OpenInputs(p, a.job, &err)) {
    // A transport stream still shows its programs: which PIDs hold what.
    if (p.stream_kind == kTransportStream && p.files.count() > 0 && !json) PrintStreamContents(p);
    return Fail(err, kExitError);
  }
  if (json) {
    std::string text;
    if (!PlainInputJson(p, &text, &err)) return Fail(err, kExitError);
    std::printf("%s\n", text.c_str());
    return kExitOk;
  }
  const InputFileList& fl = p.files;

  const SequenceInfo& s = p.video.sequence();
  // Indexed by chroma_format, masked to 0..3 below; the four entries match that mask. The aspect
  // table has five entries and gets a range test instead, so the code 3 prints 16:9 and the code 5
  // prints "reserved".
  static const char* const kChroma[4] = {"none", "4:2:0", "4:2:2", "4:4:4"};
  static const char* const kAspect[5] = {"forbidden", "1:1", "4:3", "16:9", "2.21:1"};
  std::printf("stream:      %s\n", KindName(p.stream_kind));
  if (p.stream_kind == kTransportStream)
    std::printf("PIDs:        video 0x%X, audio 0x%X\n", p.settings.MPEG2_Transport_PID[0],
                p.settings.MPEG2_Transport_PID[1]);
  // The sequence extension is what tells the two apart: a stream without one is reported as
  // MPEG-1. StartOutputJob uses the same flag to turn such streams away.
  std::printf("video:       MPEG-%d\n", s.seen_sequence_extension ? 2 : 1);
  std::printf("size:        %d x %d (coded %d x %d)\n", s.horizontal_size, s.vertical_size, p.video.sizes().coded_width,
              p.video.sizes().coded_height);
  std::printf("chroma:      %s\n", kChroma[s.chroma_format & 3]);
  std::printf("frame rate:  %.3f fps\n", s.frame_rate);
  int ar = s.aspect_ratio_information;
  std::printf("aspect:      %s\n", ar >= 0 && ar <= 4 ? kAspect[ar] : "reserved");
  std::printf("scan:        %s\n", s.progressive_sequence ? "progressive" : "interlaced");
  std::printf("files:       %d, %lld bytes\n", fl.count(), static_cast<long long>(fl.total_size));
  for (const InputFile& f : fl.files)
    std::printf("  %s (%lld bytes)\n", f.path.c_str(), static_cast<long long>(f.size));
  PrintStreamContents(p);
  PrintSubtitleContents(p);
  return kExitOk;
}

// --session: the session's files, range and options as Load Session gives
// them, then --set and --range on top.
bool OpenSessionInputs(Program& p, const Args& a, std::string* error) {
  // The comma expression sets the text and yields false. A session brings its own file list, so
  // INPUT words next to it have no meaning and are refused before anything is loaded.
  if (!a.job.inputs.empty()) return *error = "--session takes no INPUT", false;
  if (!LoadSessionForJob(p, a.session, error)) return false;
  // StartOutputJob has already applied these through PrepareSettings; they are applied again
  // because the session was loaded in between and --set must win over its options.
  for (const auto& [key, value] : a.sets)
    if (!ApplySettingText(p.settings, key, value, error)) return false;
  // Replaces the session's range, so it is checked against the session's file list. Indexes count
  // from 0: with two files, index 2 is refused. The block numbers are not compared with the file
  // sizes here.
  if (a.job.has_range) {
    const InputFileList& fl = p.files;
    if (a.job.range_start.file >= fl.count() || a.job.range_end.file >= fl.count())
      return *error = "--range names a file index beyond the input list", false;
    // An empty range, with start and end equal, is refused as well as a reversed one.
    if (!(a.job.range_start < a.job.range_end)) return *error = "--range start must lie before its end", false;
    p.run.selected_start = a.job.range_start;
    p.run.selected_end = a.job.range_end;
  }
  return true;
}

// The start that the commands writing OUT from a range run share: arguments,
// settings and the inputs. Returns -1 to go on, else the exit code.
int StartOutputJob(int argc, char** argv, const char* command, const char* out_name, const char* usage, Args* a,
                   Program& p) {
  // Everything that needs no file is settled first: help, usage errors, the output name and the
  // presence of an input. Settings come next, then the inputs, because opening them depends on the
  // settings.
  std::string err = ParseArgs(argc, argv, 2, a);
  if (a->help) return std::fputs(usage, stdout), kExitOk;
  if (!err.empty()) return Fail(err, kExitUsage);
  const std::string see = std::string(" (see kestrel ") + command + " --help)";
  // A session names the output base the way "/saveavi" does.
  if (a->output.empty() && !a->session.empty() && std::string(out_name) == "BASE")
    a->output = SessionBaseName(a->session);
  if (a->output.empty()) return Fail(std::string(command) + " needs -o " + out_name + see, kExitUsage);
  if (a->job.inputs.empty() && a->session.empty())
    return Fail(std::string(command) + " needs an INPUT" + see, kExitUsage);
  // Descriptor 2 is standard error: the bar is asked for when that is a terminal and not when it
  // goes to a file or a pipe.
  a->job.progress = ::isatty(2) != 0;
  // Installed before the inputs are opened, so that an interrupt during the opening is seen by the
  // Interrupted() test at the end. It gets the address of p, which the calling command owns.
  InstallInterruptHandler(&p);
  if (!PrepareSettings(p, *a, &err)) return Fail(err, kExitUsage);
  // The status for a failed opening unless OpenInputs puts another one there; the session path
  // leaves it as it is.
  int code = kExitError;
  const bool opened = a->session.empty() ? OpenInputs(p, a->job, &err, &code) : OpenSessionInputs(p, *a, &err);
  if (!opened) return Fail(err, code);
  // project, decode and avi stop here for a stream without a sequence extension. info and prescale
  // do not pass through this function and carry on with such a stream.
  if (!p.video.sequence().seen_sequence_extension) return Fail(kMpeg1Video, kExitError);
  // A new file list resets Luminance and Picture_Size: --set applies again.
  for (const auto& [key, value] : a->sets) ApplySettingText(p.settings, key, value, &err);
  if (Interrupted()) return kExitInterrupted;
  return -1;
}

// Audio files of the run that could not be created or written, one line
// each; true when there were any.
bool PrintAudioErrors(const Program& p) {
  // The status returned by Fail is dropped; the callers decide from the bool where an audio
  // failure ranks among the other ways a run can end.
  for (const std::string& e : p.audio.output_errors) Fail(e, kExitError);
  return !p.audio.output_errors.empty();
}

// The sub-pictures and captions of a job that ended with `code`, over the
// range its run took; a failure to write them is the job's failure.
int WriteJobSubtitles(const Program& p, const Args& a, const StreamLocation (&range)[2], const std::string& base,
                      int code) {
  // Any status but kExitOk is passed through untouched, so after an interrupted or failed job no
  // sub-pictures are written and the first failure keeps its status.
  if (code != kExitOk || !a.subtitles.any()) return code;
  std::string err;
  std::vector<std::string> warnings;
  // A disc's title gives its streams' languages and its palette.
  Disc disc;
  // Stays null for a plain input, several inputs, a session or a disc that cannot be opened;
  // WriteSubtitles then works without a title. It points into disc, which therefore has to live
  // until that call is done.
  const DiscTitle* title = nullptr;
  std::vector<std::string> vobs;
  // The tests run from cheap to costly, and the file tables are read only for a single input that
  // looks like a disc. Without --title, job.title is 0 and the longest title is taken.
  if (a.job.inputs.size() == 1 && LooksLikeDisc(a.job.inputs[0]) &&
      OpenDisc(a.job.inputs[0], &disc, &vobs, &err) == DiscStatus::kOk && !disc.titles.empty())
    title = a.job.title ? disc.Title(a.job.title) : &disc.titles[static_cast<size_t>(disc.longest)];
  // A disc that failed to open may have left its text here. That is no error of this job, so it
  // must not be mixed with what WriteSubtitles reports.
  err.clear();
  // Warnings are printed whether or not the writing succeeded; only a false result turns the good
  // status into kExitError.
  const bool ok = WriteSubtitles(p, a.subtitles, range[0], range[1], title, base, &err, &warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "kestrel: warning: %s\n", w.c_str());
  return ok ? code : Fail(err, kExitError);
}

const char* const kAspectError = "--aspect needs free, 4:3, 1.85 or 2.35";

// The --aspect values by Clip & Resize choice; -1 for any other text.
int AspectChoiceOf(const std::string& v) {
  // The position in this table is the value stored in p.out.aspect_choice, so the order matters:
  // "1.85" gives 2. The match is exact, and an empty text, which stands for a missing value, gives
  // -1.
  static const char* const kAspects[4] = {"free", "4:3", "1.85", "2.35"};
  for (int k = 0; k < 4; ++k)
    if (v == kAspects[k]) return k;
  return -1;
}

// A new input's automatic TV 4:3 sizing gives way to --set Picture_Size (as
// "Free") or to --aspect, as the Clip & Resize dialog's choice does. A
// session's sizes are kept, and --aspect works from its horizontal values.
void ApplyAspectOption(Program& p, const Args& a, int aspect) {
  // "Sized" means that Picture_Size already holds values to keep, from a session or from --set.
  // For a new input with neither --set Picture_Size nor --aspect the function returns without
  // touching anything.
  bool sized = !a.session.empty();
  for (const auto& kv : a.sets) sized |= kv.first == "Picture_Size";
  if (aspect < 0 && !sized) return;
  // With --aspect alone on a new input, the automatic sizes are wiped so that AutoSizeForAspect
  // starts from zeros. For example, --aspect 2.35 clears Picture_Size and sets choice 3, while
  // --set Picture_Size without --aspect keeps the values and sets choice 0, free.
  if (!sized)
    for (int32_t& v : p.settings.Picture_Size) v = 0;
  p.out.aspect_choice = aspect >= 0 ? aspect : 0;
  AutoSizeForAspect(p.video.sizes().coded_width, p.video.sizes().coded_height,
                    p.video.sequence().aspect_ratio_information, p.out.aspect_choice, p.settings.Picture_Size);
}

// Writes the project file through an indexing run. The order is fixed by what exists when: sizes
// need the opened inputs, the clash test needs the base name, and the audio cut and the
// sub-pictures need a finished run.
int CmdProject(int argc, char** argv) {
  Args a;
  a.takes_subtitles = true;
  Program p;
  int aspect = -1;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // --aspect is unknown to ParseArgs and is taken out together with its value. A missing value
    // becomes an empty text and so ends in the same error as a wrong one.
    if (i < 2 || std::string(argv[i]) != "--aspect") {
      rest.push_back(argv[i]);
    } else if ((aspect = AspectChoiceOf(i + 1 < argc ? argv[++i] : "")) < 0) {
      return Fail(kAspectError, kExitUsage);
    }
  }
  if (int rc = StartOutputJob(static_cast<int>(rest.size()), rest.data(), "project", "BASE", kProjectUsage, &a, p);
      rc >= 0)
    return rc;
  ApplyAspectOption(p, a, aspect);
  // Copied before the run, so that WriteJobSubtitles gets the range chosen here whatever the run
  // does to p.run meanwhile.
  const StreamLocation range[2] = {p.run.selected_start, p.run.selected_end};
  std::string base = ProjectBaseName(a.output);
  // Must come before OpenProjectFile: once that has opened its output, a name that is also an
  // input would already be overwritten.
  if (const std::string clash = RunOutputClash(p, base, true, false); !clash.empty()) return Fail(clash, kExitError);
  if (!OpenProjectFile(p, base)) return Fail(p.project.error, kExitError);
  // Only the run knows how many frames a --from may start at; a window that
  // starts past them would be a project nothing can serve.
  ProjectIndex listed;
  bool past_end = false;
  // The callback and the index pointer refer to listed, past_end and base, which are locals of
  // this function; they have to outlive the indexing run below.
  if (!a.job.from.empty()) {
    p.project.index = &listed;
    // An empty text accepts the index, anything else is a refusal whose words are read back from
    // p.project.error. past_end is set as well, to tell this refusal from other project errors,
    // since it gets the usage status.
    p.project.vet = [&past_end, &base](const ProjectIndex& x) {
      if (!ServedFrames(x).empty()) return std::string();
      past_end = true;
      return "--from lies beyond the last frame (nothing written to " + base + ".kpf)";
    };
  }
  p.audio.prescale_gain = a.prescale;
  // The library's indexing run, with this command's settings and audio.
  std::string why;
  // This is the four-argument RunIndexing that returns an IndexStatus, not the helper of the same
  // name further down, which returns a bool and sets an exit status.
  const bool finished = RunIndexing(p, a.job, nullptr, &why) == IndexStatus::kOk;
  // Printed at once, before the outcome is sorted out, so the lines appear even when one of the
  // returns below is taken for another reason.
  const bool audio_failed = PrintAudioErrors(p);
  // Has to stand before the general test of p.project.error, which is set in this case too and
  // would give kExitError. The run may already have created audio files, and they are removed with
  // it.
  if (past_end) {
    RemoveAudioFiles(p);
    return Fail(p.project.error, kExitUsage);
  }
  // The order ranks the outcomes: a project error first, then an interrupted run, then audio files
  // that failed.
  if (!p.project.error.empty()) return Fail(p.project.error, kExitError);
  if (!finished) return kExitInterrupted;
  if (audio_failed) return kExitError;
  // The file is complete either way; say so when it indexes nothing.
  if (p.project.gop_lines == 0)
    return Fail(std::string(kNoPicture) + " (no GOP: nothing written to " + base + ".kpf)", kExitError);
  if (const std::string note = DiscFramesNote(base + ".kpf", p.project.disc_frames, p.project.disc_what); !note.empty())
    std::fprintf(stderr, "kestrel: note: %s\n", note.c_str());
  // Reached only when the run is complete and without errors, so a failed or interrupted job
  // leaves its audio files uncut.
  CutAudioToFrames(p);
  return WriteJobSubtitles(p, a, range, base, kExitOk);
}

// The indexing pass takes this share of the progress bar of a job on threads.
constexpr int kIndexingPercent = 10;

// The progress bar of the decoding after the indexing pass.
FrameProgress DecodingBar(const Args& a) {
  // A null callback stands for "no bar". Otherwise the clock starts when the bar is made, after
  // the indexing, so the elapsed time covers the decoding alone.
  if (!a.job.progress) return nullptr;
  const uint32_t start = NowMs();
  // Mutable because the lambda keeps the last percentage drawn. It starts at -1, a value pct
  // cannot take, so that the first call draws.
  return [start, last = -1](int64_t done, int64_t total) mutable {
    // Integer arithmetic that rounds down: 500 of 1000 frames gives 10 + 500 * 90 / 1000 = 55.
    // With 999 of 1000 it gives 99, so 100 appears when done reaches total and the closing draw is
    // not swallowed by the test below. A total of 0 stays at 10.
    const int pct = kIndexingPercent + static_cast<int>(total > 0 ? done * (100 - kIndexingPercent) / total : 0);
    if (pct != last) DrawProgressBar(pct, NowMs() - start, done >= total);
    last = pct;
  };
}

// The indexing run of a job on threads; false when it was stopped or failed
// (said on standard error, with *code the exit status).
bool RunIndexing(Program& p, Args& a, int* code) {
  // Limits the run's bar to its share. The value stays in a.job afterwards, so a caller that
  // starts another full run has to put 100 back, as CmdAviThreaded does.
  a.job.progress_to = kIndexingPercent;
  const bool finished = RunRangeJob(p, a.job);
  // An error ranks before "not finished", because a failed project also ends the run early and
  // must not be reported as an interrupt.
  if (!p.project.error.empty()) return *code = Fail(p.project.error, kExitError), false;
  if (!finished) return *code = kExitInterrupted, false;
  return true;
}

// Decodes through a DecodedFrameWriter attached to the Program. The name is tested before the
// writer opens it, the writer is attached before the run, and its state together with the run's
// result decides the exit status.
int CmdDecode(int argc, char** argv) {
  Args a;
  a.takes_threads = true;
  a.takes_subtitles = true;
  Program p;
  if (int rc = StartOutputJob(argc, argv, "decode", "OUT", kDecodeUsage, &a, p); rc >= 0) return rc;
  const StreamLocation range[2] = {p.run.selected_start, p.run.selected_end};
  std::string err;
  // The names of the sub-picture and caption files are derived from the output's name, and
  // standard output has none.
  if (a.subtitles.any() && a.output == "-") return Fail("--subs and --captions need -o a file", kExitUsage);
  if (const std::string clash = FindOutputClash({{a.output}, {}}, InputPaths(p)); !clash.empty())
    return Fail(clash, kExitError);
  DecodedFrameWriter writer;
  if (!writer.Open(a.output, &err)) return Fail(err, kExitError);
  writer.Attach(p);
  // Passes on the window of frames held in p.project.frames, so that the writer and not the range
  // decides where the output starts and ends.
  writer.SetWindow(p.project.frames.first, p.project.frames.count);
  // Several threads decode each picture's slices, as many as make it faster
  // on the machine's load; the input is read ahead on another so that they
  // do not wait for it.
  if (a.threads > 1) {
    p.video.SetSliceThreads(a.threads, true);
    p.input.SetPrefetch(true);
  }
  p.run.display_on.store(0);
  bool finished = RunRangeJob(p, a.job);
  // The run is over and the writer is about to be closed or discarded, so the Program must not go
  // on pointing at it.
  p.out.sink = nullptr;
  // Tested first: a reader that went away, as with a pipe into head, ends the command quietly
  // instead of as a write error or as "no picture".
  if (writer.closed_pipe()) return kExitClosedPipe;
  // All three conditions are needed. An interrupted run may have no frame yet without the range
  // being empty, and a failed writer has its own message, which Close gives below.
  if (finished && writer.frames() == 0 && !writer.failed()) {
    writer.Discard();
    return Fail(std::string(kNoPicture) + " (nothing written to " + a.output + ")", kExitError);
  }
  if (!writer.Close(&err)) return Fail(err, kExitError);
  // An interrupted run keeps the frames written so far and passes kExitInterrupted on, which also
  // makes WriteJobSubtitles skip its work.
  return WriteJobSubtitles(p, a, range, DecodeBaseName(a.output), finished ? kExitOk : kExitInterrupted);
}

const char* const kPrescaleUsage =
    "usage: kestrel prescale [--set KEY=VALUE]... [--range F:B-F:B] INPUT...\n"
    "\n"
    "Pre-Scale Decision: decodes the selected AC-3 track over the range, writing\n"
    "nothing, and prints the gain that brings its loudest sample to Norm_Ratio\n"
    "percent of full scale. 'kestrel project --prescale GAIN' decodes the track\n"
    "at that level (--set AC3=2).\n"
    "  --set KEY=VALUE  settings keys; the track is Track_Number (0..7 for tracks\n"
    "                   1..8), the level Norm_Ratio (percent), with DR_Control,\n"
    "                   DS_Downmix and Channel_Format as for decoding\n"
    "  --range F:B-F:B  start and end as file index and block number in hex\n"
    "Prints N.A. and exits with 1 when the range holds no AC-3 audio on the track.\n"
    "KESTREL.ini in the current directory is read, never written.\n";

// The delay limit stands here as a plain number and again in CmdWav's message, while the check
// itself uses kMaxDelayMs; the three have to agree.
const char* const kWavUsage =
    "usage: kestrel wav [--set KEY=VALUE]... [--delay MS] [-o BASE] IN.wav...\n"
    "\n"
    "Process WAV: for each 16-bit stereo 48 or 44.1 kHz IN.wav, compensates the\n"
    "delay (MS > 0 adds silence at the start, MS < 0 cuts the start), resamples\n"
    "48 kHz to 44.1 kHz when SRC_Precision is 1..4 and normalises when that is on\n"
    "(--set Norm_Ratio=195: on, at 95 %). Writes \"BASE 48KHz DELAY MSms\n"
    "compensated.wav\" (\"44.1KHz\" for 44.1 kHz output) and prints its name.\n"
    "  --set KEY=VALUE  settings keys, e.g. --set SRC_Precision=4\n"
    "  --delay MS       the delay in milliseconds (default 0, |MS| <= 10000000)\n"
    "  -o BASE          output base name for a single IN.wav (a trailing .wav is\n"
    "                   cut off); by default each output is named after its input\n"
    "KESTREL.ini in the current directory is read, never written.\n";

// Follows the steps of StartOutputJob without an output name or a session: parse, settings, track
// check, inputs, then a range run switched to measuring by BeginPrescaleRun.
int CmdPrescale(int argc, char** argv) {
  Args a;
  if (int rc = ParseCommand(argc, argv, "prescale", kPrescaleUsage, &a); rc >= 0) return rc;
  std::string err;
  Program p;
  a.job.progress = ::isatty(2) != 0;
  InstallInterruptHandler(&p);
  if (!PrepareSettings(p, a, &err)) return Fail(err, kExitUsage);
  const int track = p.settings.Track_Number;
  // Checked before the inputs are opened, so that a missing track is reported at once.
  // Track_Number counts from 0, while messages count from 1: 0 is reported as track 1.
  if (track < 0 || track > 7)
    return Fail("prescale needs a track: --set Track_Number=0..7 (see kestrel prescale --help)", kExitUsage);
  if (!OpenInputs(p, a.job, &err)) return Fail(err, kExitError);
  if (Interrupted()) return kExitInterrupted;
  // Goes between the opening of the inputs and the run, since it prepares p for a run that
  // measures.
  BeginPrescaleRun(p);
  const bool finished = RunRangeJob(p, a.job);
  if (!finished) return kExitInterrupted;
  const AudioExtraction& ax = p.audio;
  // Without a decision the info text goes to standard output in place of the number and the reason
  // to standard error, so a script sees both the text and a failing status.
  if (!ax.prescale_decided) {
    std::puts(ax.prescale_info.c_str());
    return Fail("no AC-3 audio of track " + std::to_string(track + 1) + " decoded in the range", kExitError);
  }
  // Four decimals on a line of its own, a form that --prescale reads back.
  std::printf("%.4f\n", ax.prescale_gain);
  return kExitOk;
}

// A typed ".wav" is cut off an output base, as the save dialog does.
std::string WavBaseName(const std::string& name) {
  // The length must exceed 4, so a file called just ".wav" keeps its name instead of becoming
  // empty. The case of the letters does not matter: "Take.WAV" gives "Take".
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".wav") == 0)
    return name.substr(0, name.size() - 4);
  return name;
}

// Works in two passes over the inputs: the first computes every output path and tests them
// together, the second processes the files one by one. A name clash is thus found before the first
// output is written.
int CmdWav(int argc, char** argv) {
  // --delay is this command's own option; the rest parse as for the others.
  std::vector<char*> rest;
  std::string delay_text;
  bool has_delay = false;
  for (int i = 0; i < argc; ++i) {
    // The word after --delay is taken as it stands, so "--delay -200" works although it starts
    // with a dash. If the option is repeated, the last one counts.
    if (i >= 2 && std::strcmp(argv[i], "--delay") == 0) {
      if (i + 1 >= argc) return Fail("--delay needs MS", kExitUsage);
      delay_text = argv[++i];
      has_delay = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  Args a;
  std::string err = ParseArgs(static_cast<int>(rest.size()), rest.data(), 2, &a);
  if (a.help) return std::fputs(kWavUsage, stdout), kExitOk;
  if (!err.empty()) return Fail(err, kExitUsage);
  // ParseArgs accepts these two for any command, so they are refused here instead of being
  // silently ignored.
  if (a.job.has_range || !a.session.empty()) return Fail("wav takes no --range or --session", kExitUsage);
  if (a.job.inputs.empty()) return Fail("wav needs an IN.wav (see kestrel wav --help)", kExitUsage);
  // One base for several inputs would give them the same output name.
  if (!a.output.empty() && a.job.inputs.size() > 1)
    return Fail("-o BASE names the output of a single IN.wav (see kestrel wav --help)", kExitUsage);
  int32_t delay = 0;
  if (has_delay) {
    char* end = nullptr;
    // Whole decimal numbers only: "-250" passes, "1.5" stops at the dot and is refused. The limits
    // are tested on the long, before it is narrowed to 32 bits.
    const long v = std::strtol(delay_text.c_str(), &end, 10);
    if (end == delay_text.c_str() || *end != 0 || v < -kMaxDelayMs || v > kMaxDelayMs)
      return Fail("--delay needs whole milliseconds, at most 10000000 either way, got '" + delay_text + "'",
                  kExitUsage);
    delay = static_cast<int32_t>(v);
  }
  Program p;
  if (!PrepareSettings(p, a, &err)) return Fail(err, kExitUsage);
  ProcessWavSettings ws;
  ws.src_precision = p.settings.SRC_Precision;
  ws.norm.enabled = p.settings.Norm_Enabled != 0;
  ws.norm.ratio = p.settings.Norm_Ratio;
  std::vector<ProcessWavEntry> entries;
  OutputPlan outputs;
  // entries and outputs.files grow in step, one element each per input. The path slot is added
  // first and then filled in place through back().
  for (const std::string& in : a.job.inputs) {
    entries.push_back({in, WavBaseName(a.output.empty() ? in : a.output), delay});
    outputs.files.emplace_back();
    if (!ProcessWavOutputPath(entries.back(), ws, &outputs.files.back(), &err)) return Fail(err, kExitError);
  }
  if (const std::string clash = FindOutputClash(outputs, a.job.inputs); !clash.empty()) return Fail(clash, kExitError);
  InstallInterruptHandler(&p);
  const bool progress = ::isatty(2) != 0;
  // Carries the interrupt into ProcessWavFile: the progress callback looks at Interrupted() and
  // sets the flag that the processing was given by address.
  std::atomic<bool> stop{false};
  auto on_piece = [&](const PassProgress& pp) {
    if (Interrupted()) stop.store(true);
    if (progress) DrawProgressBar(pp.percent, static_cast<uint32_t>(pp.elapsed_ms), false);
  };
  for (const ProcessWavEntry& e : entries) {
    // Also tested between files, so that an interrupt arriving after the last progress call does
    // not start the next file.
    if (Interrupted()) return kExitInterrupted;
    const ProcessWavResult r = ProcessWavFile(e, ws, on_piece, &stop);
    // Drawn with the closing flag for every result, so the bar is ended before an error message
    // follows; a stopped file shows 0, the others 100.
    if (progress) DrawProgressBar(r.status == ProcessWavStatus::kStopped ? 0 : 100, 0, true);
    // Anything but kDone ends the command. Files finished before it stay, and their names have
    // already been printed.
    switch (r.status) {
      case ProcessWavStatus::kDone: break;
      case ProcessWavStatus::kStopped: return kExitInterrupted;
      case ProcessWavStatus::kUnsupportedFormat: return Fail(e.input + ": " + r.error, kExitError);
      case ProcessWavStatus::kTooLarge:
        return Fail(e.input + ": the output would not fit the sizes of a WAV header", kExitError);
      default: return Fail(r.error.empty() ? "processing " + e.input + " failed" : r.error, kExitError);
    }
    std::puts(r.output_path.c_str());
  }
  return kExitOk;
}

// Takes the codec options out of argv (into *rest, after argv[0] .. argv[first - 1]).
// Returns an empty string on success, else the usage error.
std::string ParseCodecOptions(int argc, char** argv, int first, AvCompressorChoice* choice, bool* list, int* aspect,
                              std::vector<char*>* rest) {
  // Copies the leading words untouched, so that the rest can go through ParseArgs with its usual
  // starting index; the second condition covers an argv shorter than first.
  for (int i = 0; i < first && i < argc; ++i) rest->push_back(argv[i]);
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // Reads a whole number within lo..hi. The empty word needs its own test, because strtol
    // returns 0 for it with end at the terminator. On failure *out keeps its old value.
    auto number = [&](int32_t* out, int32_t lo, int32_t hi) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*argv[i] == 0 || *end != 0 || v < lo || v > hi) return false;
      *out = static_cast<int32_t>(v);
      return true;
    };
    if (arg == "--list-codecs") {
      *list = true;
    } else if (arg == "--aspect") {
      if ((*aspect = AspectChoiceOf(i + 1 < argc ? argv[++i] : "")) < 0) return kAspectError;
    } else if (arg == "--codec") {
      if (i + 1 >= argc) return "--codec needs a NAME (see kestrel avi --list-codecs)";
      // Just stored here; the callers ask AvCompressorUsable before they open anything.
      choice->codec = argv[++i];
    } else if (arg == "--keyint") {
      if (!number(&choice->key_frame_rate, 0, 1000000)) return "--keyint needs a number of frames";
    } else if (arg == "--bitrate") {
      if (!number(&choice->data_rate, 0, 2000000)) return "--bitrate needs kilobytes per second";
    } else if (arg == "--quality") {
      if (!number(&choice->quality, 0, 10000)) return "--quality needs a number from 0 to 10000";
    } else if (arg == "--codec-opt") {
      // A missing value becomes an empty text, which has no '=' and so gives the same error. The
      // split is at the first '=', as for --set.
      const std::string kv = i + 1 < argc ? argv[++i] : "";
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) return "--codec-opt needs KEY=VALUE";
      choice->options.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else {
      // Unknown words are not judged here. CmdAvi passes them to ParseArgs, which reports the
      // wrong ones.
      rest->push_back(argv[i]);
    }
  }
  return {};
}

// Lists just the compressors marked available; one without an encoder name shows "-" so that the
// columns stay readable.
int ListCodecs() {
  std::printf("%-14s %-10s %s\n", "NAME", "ENCODER", "DESCRIPTION");
  for (const AvCompressorInfo& c : AvListCompressors())
    if (c.available)
      std::printf("%-14s %-10s %s\n", c.name.c_str(), c.encoder.empty() ? "-" : c.encoder.c_str(),
                  c.description.c_str());
  return kExitOk;
}

// The end of a Save AVI run: the writer's error, or how the run ended.
int AviOutcome(const Program& p, bool finished) {
  // The order ranks the causes: the writer's own error, a cancelled choice, an interrupt, no file
  // begun, and last a run whose video is complete but whose audio failed.
  const AviOutput& a = p.out.avi;
  const bool audio_failed = PrintAudioErrors(p);
  if (!a.error.empty()) return Fail(a.error, kExitError);
  if (a.cancelled) return Fail("the compressor choice was cancelled", kExitError);
  if (!finished) return kExitInterrupted;
  // No file was begun: no frame came out of the range.
  if (a.next_file_number <= 1) return Fail(std::string(kNoPicture) + " (no AVI file written)", kExitError);
  return audio_failed ? kExitError : kExitOk;
}

// Refuses a Save AVI run whose files would overwrite its inputs.
int AviClash(const Program& p) {
  // Needs p.out.avi.base to be set already. Returns -1 to go on, like the parsing helpers.
  const std::string clash = RunOutputClash(p, p.out.avi.base, false, true);
  return clash.empty() ? -1 : Fail(clash, kExitError);
}

// Save AVI on threads: the indexing run extracts the audio, the workers
// decode the frames.
int CmdAviThreaded(Program& p, Args& a, const IndexingRun& indexing) {
  // Runs in two phases, indexing and then serving the frames to the AVI writer, and falls back to
  // a single-threaded run when the index cannot be used and nothing requires the frame server.
  int code = kExitOk;
  if (!RunIndexing(p, a, &code)) {
    // AviOutcome, which otherwise prints these lines, is not reached on this path.
    PrintAudioErrors(p);
    return code;
  }
  CutAudioToFrames(p);
  // Without a GOP there is nothing to serve. The run itself did finish, so AviOutcome is told true
  // and reports that no file was written.
  if (p.project.gop_lines == 0) return AviOutcome(p, true);
  std::string err;
  std::shared_ptr<const ProjectIndex> index = indexing.Take(p, &err);
  // A null index skips the serving, and err then holds the reason from Take; otherwise
  // ServeAviFrames fills it. The index is handed over and must not be used after this line.
  const bool ok = index && ServeAviFrames(p, std::move(index), a.threads, Interrupted, DecodingBar(a), &err, a.burn);
  // No fallback in these cases: cutting to frames and drawing sub-pictures are done by the frame
  // server, and a single-threaded run would save something other than what was asked for.
  if (!ok && (p.project.frames.Set() || a.burn >= 0)) return Fail(err, kExitError);
  // Falls back only when the refusal has no other explanation. A writer's error, a cancelled
  // choice or an interrupt would just happen again or go against the user, and is left to
  // AviOutcome.
  if (!ok && p.out.avi.error.empty() && !p.out.avi.cancelled && !Interrupted()) {
    // What one thread saves is never lost to the workers refusing the index.
    std::fprintf(stderr, "kestrel: warning: %s; saving on one thread\n", err.c_str());
    // Now the range run itself has to write the AVI, which the indexing run did not do. The bar
    // gets its full length back, since this run starts over.
    p.run.avi_output_active.store(1);
    a.job.progress_to = 100;
    return AviOutcome(p, RunRangeJob(p, a.job));
  }
  return AviOutcome(p, !Interrupted());
}

// Chooses the path by need, not by thread count alone: even with --threads 1, a frame window or
// --burn takes the threaded path, which then works with one worker.
int CmdAviJob(Program& p, Args& a) {
  // Chapters are frames of their title: the frame server cuts them out;
  // it also draws the sub-pictures of --burn.
  if (a.threads > 1 || p.project.frames.Set() || a.burn >= 0) {
    // Prepared before the indexing run starts and asked for its result after it, so it has to live
    // across the whole of CmdAviThreaded.
    IndexingRun indexing;
    indexing.Prepare(p, p.out.avi.base);
    return CmdAviThreaded(p, a, indexing);
  }
  p.run.avi_output_active.store(1);
  return AviOutcome(p, RunRangeJob(p, a.job));
}

int CmdAvi(int argc, char** argv) {
  AvCompressorChoice choice;
  bool list = false;
  int aspect = -1;
  std::vector<char*> rest;
  // The codec options and --aspect are taken out first; what is left goes to StartOutputJob.
  std::string err = ParseCodecOptions(argc, argv, 2, &choice, &list, &aspect, &rest);
  if (!err.empty()) return Fail(err, kExitUsage);
  // Answered before the inputs are looked at, so --list-codecs works without INPUT or -o.
  if (list) return ListCodecs();
  // Tested before the inputs are opened, so an unusable compressor is reported without waiting for
  // them.
  if (!AvCompressorUsable(choice.codec, &err)) return Fail(err, kExitUsage);
  Args a;
  a.takes_threads = true;
  a.takes_subtitles = true;
  a.takes_burn = true;
  Program p;
  if (int rc = StartOutputJob(static_cast<int>(rest.size()), rest.data(), "avi", "BASE", kAviUsage, &a, p); rc >= 0)
    return rc;
  ApplyAspectOption(p, a, aspect);
  const StreamLocation range[2] = {p.run.selected_start, p.run.selected_end};
  p.out.avi.base = AviBaseName(a.output);
  p.project.base = p.out.avi.base;
  // Comes after the base name is set, which the test reads, and before the job creates its first
  // file.
  if (int rc = AviClash(p); rc >= 0) return rc;
  p.out.avi.choice = choice;
  p.run.display_on.store(0);
  p.audio.prescale_gain = a.prescale;
  // The job runs while the last argument is evaluated, so the sub-pictures follow it and are
  // written only if it returned kExitOk. The range was copied before that for the same reason as
  // in CmdProject.
  return WriteJobSubtitles(p, a, range, p.out.avi.base, CmdAviJob(p, a));
}

// "/saveavi SESSION": the session's range saved as AVI, then the end.
int CmdSaveAvi(int argc, char** argv) {
  AvCompressorChoice choice;
  bool list = false;
  int aspect = -1;
  std::vector<char*> rest;
  std::string err = ParseCodecOptions(argc, argv, 2, &choice, &list, &aspect, &rest);
  if (!err.empty()) return Fail(err, kExitUsage);
  if (!AvCompressorUsable(choice.codec, &err)) return Fail(err, kExitUsage);
  // The first two words are the program and "/saveavi", so the session is the third; further words
  // are ignored. Without one the path is empty.
  const std::string path = rest.size() > 2 ? rest[2] : "";
  Program p;
  // An empty Args, so the settings are the defaults and KESTREL.ini alone, before the session is
  // loaded on top.
  Args none;
  if (!PrepareSettings(p, none, &err)) return Fail(err, kExitUsage);
  InstallInterruptHandler(&p);
  // Loaded as for the other jobs, so that its outputs are checked before
  // the run starts and a session that cannot be used says why.
  if (!LoadSessionForJob(p, path, &err)) return Fail(err, kExitError);
  if (int rc = AviClash(p); rc >= 0) return rc;
  p.out.avi.choice = choice;
  p.run.avi_output_active.store(1);
  p.run.display_on.store(0);
  // Starts from default job options and runs the range directly, without the indexing and the
  // workers that CmdAviJob may choose.
  JobOptions job;
  job.progress = ::isatty(2) != 0;
  return AviOutcome(p, RunRangeJob(p, job));
}

// Null as long as no window has been registered. RunCommandLine then treats every call as a
// command.
GuiEntry g_gui_entry = nullptr;

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;  // the usage's line; null for the automation words
};

// Keeps "/preview" a known word where the window does not take it, so the user gets this
// explanation instead of "unknown command".
int CmdPreviewWithoutWindow(int, char**) {
  return Fail("/preview shows the session in the window, which this build does not have", kExitUsage);
}

// Every command, for usage, dispatch and the choice between window and command.
const Command kCommands[] = {
    {"info", CmdInfo, "describe the stream: kind, sizes, frame rate, audio tracks"},
    {"project", CmdProject, "write a project file (.kpf) for the selected range"},
    {"decode", CmdDecode, "decode the selected range to raw YUV or YUV4MPEG2"},
    {"prescale", CmdPrescale, "find the AC-3 decoding gain that normalises a track (writes nothing)"},
    {"wav", CmdWav, "post-process WAV files: delay, 48 -> 44.1 kHz, normalisation"},
    {"avi", CmdAvi, "save the selected range as AVI (BASE.01.avi, BASE.02.avi, ...)"},
    {"serve", CmdServe, "a project's frames as YUV4MPEG2 or RGB, decoded on several threads"},
    {"chunks", CmdChunks, "GOP-aligned frame ranges of a project, for serving it in pieces"},
    {"chapters", CmdChapters, "a disc title project's chapter marks for ffmpeg, mkvmerge or OGM"},
    {"/saveavi", CmdSaveAvi, nullptr},
    {"/preview", CmdPreviewWithoutWindow, nullptr},
};

// An exact, case-sensitive match. The pointer refers to the static table and stays valid, and null
// means there is no such command.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

int MainUsage() {
  std::string text =
      "usage: kestrel [COMMAND [OPTIONS] INPUT...]\n"
      "\n"
      "With no arguments kestrel opens its window.\n"
      "\n"
      "Commands:\n";
  // The padding brings names to ten columns: "prescale" has 8 letters and gets 2 spaces. The count
  // is unsigned, so a listed name longer than ten characters would wrap it to a huge length; the
  // column must be widened first.
  for (const Command& c : kCommands)
    if (c.summary) text += "  " + std::string(c.name) + std::string(10 - std::strlen(c.name), ' ') + c.summary + "\n";
  text +=
      "\n"
      "  kestrel /preview SESSION.ksf    preview a saved session\n"
      "  kestrel /saveavi SESSION.ksf [CODEC OPTIONS]\n"
      "                                  save a session's range as AVI and exit\n"
      "\n"
      "project, avi and decode take --session FILE.ksf instead of INPUTs: the\n"
      "session's files, range and options (--set and --range still apply on top).\n"
      "\n"
      "Run 'kestrel COMMAND --help' for a command's options, 'kestrel --version' for\n"
      "the version.\n";
  std::fputs(text.c_str(), stdout);
  return kExitOk;
}

// Also takes the bare word "help", which OpensWindow therefore keeps from being opened as a file
// of that name.
bool IsHelp(const std::string& word) { return word == "--help" || word == "-h" || word == "help"; }

// The window opens for no arguments, "/preview SESSION" (words after it are
// ignored) and for files to open, as the desktop passes them; a command's
// name is always the command, whatever files lie in the current folder.
bool OpensWindow(int argc, char** argv) {
  if (argc < 2) return true;
  const std::string first = argv[1];
  // Must be tested before FindCommand, which knows this word as well and would send it to the
  // command line. The session is the third word, hence argc >= 3.
  if (first == "/preview") return argc >= 3;
  if (first.empty() || first[0] == '-' || IsHelp(first) || FindCommand(first)) return false;
  // Any other first word counts as a file if it can be read. A mistyped command that names no
  // readable file gives false and is later reported as unknown.
  return ::access(argv[1], R_OK) == 0;
}

// Qt aborts without a screen to connect to; a platform chosen by name
// (offscreen, say) needs none.
bool HasDisplay() {
  // One variable with a value is enough; a variable that is set but empty counts as not set.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// What a command printed must have reached its place: a failed write of
// standard output (a full disk, a closed pipe) is an error like any other.
int CheckStandardOutput(int rc) {
  // Cleared so that a value found afterwards comes from the flush. When an earlier write failed
  // and the flush itself succeeds, ferror still tells, but the reason is gone and the message
  // falls back to EIO.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return rc;
  if (errno == EPIPE) return kExitClosedPipe;
  Fail(std::string("writing standard output: ") + std::strerror(errno ? errno : EIO), kExitError);
  // A command that already failed keeps its own status; only a success is turned into kExitError.
  return rc == kExitOk ? kExitError : rc;
}

}  // namespace

// Has to be called before RunCommandLine to have an effect there. Passing null leaves the command
// line without a window.
void SetGuiEntry(GuiEntry entry) { g_gui_entry = entry; }

int RunCommandLine(int argc, char** argv) {
  // The window's own status is returned directly, without the check of standard output that
  // commands get.
  if (g_gui_entry && OpensWindow(argc, argv)) {
    if (!HasDisplay()) return Fail(kNoDisplay, kExitUsage);
    return g_gui_entry(argc, argv);
  }
  // Reached without arguments only when no window is registered, since OpensWindow accepts that
  // case. It also makes sure that argv[1] exists for the lines below.
  if (argc < 2) return Fail("the window is not available in this build; see kestrel --help", kExitUsage);
  const std::string cmd = argv[1];
  if (cmd == "--version" || cmd == "-V") {
    std::printf("kestrel %d.%d.%d\n", KESTREL_VERSION_MAJOR, KESTREL_VERSION_MINOR, KESTREL_VERSION_PATCH);
    return CheckStandardOutput(kExitOk);
  }
  const Command* c = FindCommand(cmd);
  if (!c && !IsHelp(cmd)) return Fail("unknown command '" + cmd + "' (see kestrel --help)", kExitUsage);
  // A closed pipe is a failed write (EPIPE) that ends the command quietly.
  std::signal(SIGPIPE, SIG_IGN);
  // A null c can only mean a help word here, as other unknown words have returned above. The
  // status then passes through CheckStandardOutput, so buffered output that cannot be written
  // still changes the result.
  const int rc = c ? c->run(argc, argv) : MainUsage();
  return CheckStandardOutput(rc);
}

}  // namespace kestrel
