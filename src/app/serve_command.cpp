/*
 * Turns two command lines into work on a project: one serves its frames to a file or standard
 * output, the other prints frame ranges that split it up. Serving first parses and cross-checks
 * the options, then takes the project file as it stands or indexes the given inputs. ServeFrames
 * does the decoding and calls back into lambdas that check the project, open the output and write
 * frame by frame. These lambdas share local state with the code around them, so their reasons for
 * stopping are read back once ServeFrames returns. Timecodes and subtitles are written last, after
 * the frame output has been committed.
 */
#include "app/serve_command.h"

#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/disc_info.h"
#include "app/jobs.h"
#include "app/subtitle_burn.h"
#include "app/subtitle_output.h"
#include "lib/index_cache.h"
#include "lib/parallel_serve.h"
#include "lib/serve_project.h"
#include "lib/timecodes.h"
#include "platform/cpu_features.h"
#include "platform/input_text.h"
#include "platform/output_file.h"

namespace kestrel {

namespace {

// The limits and accepted words here are repeated by hand in CmdServe's parsing and messages
// (stream 0..31, the three formats), so a change to one needs the same change in the other.
const char* const kServeUsage =
    "usage: kestrel serve [--frames A-B | --from F --to F] [--threads N] [--format yuv422p|yuv420p|rgb24]\n"
    "                     [--burn N] [--subs S] [--captions C] [--timecodes FILE] [--vfr] -o OUT PROJECT.kpf\n"
    "       kestrel serve [options] [--cache-dir DIR | --no-cache] -o OUT INPUT...\n"
    "       kestrel serve [options] [--title N] [--chapters A[-B]] [--angle K] -o OUT DISC\n"
    "\n"
    "Writes the frames of a project file, exactly the frames Save AVI makes of the\n"
    "project's inputs, settings and range (field operation, luminance filter, clip\n"
    "and resize), as YUV4MPEG2 (yuv422p: the YUY2 frame's samples; yuv420p: its\n"
    "chroma averaged over row pairs of a field), or for rgb24 as raw frames of\n"
    "width * 3 bytes a row, top row first, bytes R, G, B. -o - writes to standard\n"
    "output. The output is the same for any number of threads. --from and --to\n"
    "take a frame number or a time (1:02:03.500, 75.5, 12s: the frame shown then),\n"
    "--to included.\n"
    "  --frames A-B   frames A to B, both included, counted from 0 (default: all)\n"
    "  --threads N    decode on N threads (default: the number of processors)\n"
    "  --format F     yuv422p (default), yuv420p or rgb24\n"
    "  --subs S       also write the sub-pictures (all, a stream number 0..31) as\n"
    "                 VobSub pairs \"OUT-BASE und ID.idx/.sub\" timed to the frames\n"
    "                 served (with --vfr at their own times, as --timecodes)\n"
    "  --captions C   also write the closed captions as OUT-BASE.srt or .scc, so timed\n"
    "  --burn N       draw sub-picture stream N (0..31) of the project's range onto\n"
    "                 the frames\n"
    "  -o OUT         output file, or - for standard output\n"
    "  --timecodes F  also write the frames' times to F as a timecode v2 file\n"
    "                 (mkvmerge --timestamps 0:F), the first frame at 0\n"
    "  --vfr          one frame of each picture's two fields, no field pairing:\n"
    "                 film sections (repeat_first_field) come as progressive frames\n"
    "                 of 3 and 2 fields' time, video sections at the coded rate;\n"
    "                 --timecodes gives their times (no Field_Operation, no chapters)\n"
    "  --info         print the size, rate, frame count and field order instead\n"
    "Given inputs (one brings its numbered successors) in place of a project,\n"
    "serve indexes them as 'kestrel project' does with the default settings and\n"
    "serves that project's frames. The index is kept in the cache folder and\n"
    "used again while the inputs' paths, sizes and modification times are the same.\n"
    "  --cache-dir D  the cache folder (default: $XDG_CACHE_HOME/kestrel, else\n"
    "                 ~/.cache/kestrel)\n"
    "  --no-cache     index the inputs every time\n"
    "A DISC (a VIDEO_TS folder, the folder above it or an .iso) is served as\n"
    "'kestrel project' writes its title:\n"
    "  --title N      title N (default: the longest)\n"
    "  --chapters A[-B] chapters A to B of the title (frame-exact; default: all)\n"
    "  --angle K      angle K of the title\n";

const char* const kChunksUsage =
    "usage: kestrel chunks PROJECT.kpf --count N\n"
    "       kestrel chunks PROJECT.kpf --chapters\n"
    "\n"
    "Prints N frame ranges A-B of about equal length that begin at GOPs and\n"
    "together cover every frame of the project, one a line, for\n"
    "'kestrel serve --frames A-B' on several processes or machines (fewer\n"
    "lines when the project has fewer GOPs). --chapters prints one range per\n"
    "chapter of a disc title's project instead.\n";

// Hands back the code it was given, so that a caller can report and leave in one statement: return
// Fail(text, code).
int Fail(const std::string& text, int code) {
  std::fprintf(stderr, "kestrel: %s\n", text.c_str());
  return code;
}

// A bad argument or range is the caller's mistake and exits like a usage error; every other
// failure status becomes the general error code.
int ExitFor(int status) { return status == kServeArgument || status == kServeRange ? kExitUsage : kExitError; }

// Takes the text only if all of it is a decimal number within lo..hi; *out stays untouched
// otherwise. "12" passes, while "12x" fails because end stops at the x, and an empty text fails
// because end never moves.
bool ParseCount(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  // strtol reports overflow through errno but never clears it, so a value left by an earlier call
  // would reject a good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || errno != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// A word that is no known option: the project, once. -1 when taken.
int TakeProject(const std::string& arg, const char* command, std::string* project) {
  // A lone "-" is one character long and so passes as a project name rather than as an option.
  if (arg.size() > 1 && arg[0] == '-') return Fail("unknown option " + arg, kExitUsage);
  if (!project->empty()) return Fail(std::string(command) + " takes one PROJECT.kpf", kExitUsage);
  *project = arg;
  // Taken, with nothing to report. The caller goes on for a negative value and returns anything
  // from 0 up as its exit code.
  return -1;
}

// A project file by its name or its first line; anything else is an input.
bool IsProjectFile(const std::string& path) {
  static constexpr char kFirst[] = "KESTRELProjectFile";
  // The name must be longer than the extension itself: ".kpf" alone is not accepted by name and
  // has to pass the first-line test. The lower-casing below lets "A.KPF" match too.
  std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : "";
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".kpf") return true;
  const int fd = OpenRegularFile(path);
  // A path that cannot be opened as a regular file, such as a folder, counts as an input and not
  // as a project.
  if (fd < 0) return false;
  // One less than the array's size, since the file does not hold the literal's terminating zero:
  // 18 bytes are compared.
  char head[sizeof kFirst - 1] = {};
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  // The length is tested first, so a file shorter than the 18 bytes is no project.
  return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kFirst, sizeof head) == 0;
}

bool ParseFrames(const std::string& text, int64_t* a, int64_t* b) {
  long long x = 0, y = 0;
  char tail = 0;
  // The extra %c catches trailing text: "10-20" converts exactly two items, "10-20x" three and
  // "10" only one. Equal ends are allowed, so "7-7" is a single frame. a and b are written only on
  // success.
  if (std::sscanf(text.c_str(), "%lld-%lld%c", &x, &y, &tail) != 2 || x < 0 || y < x) return false;
  *a = x;
  *b = y;
  return true;
}

// The stream header that must precede the first FRAME marker. Rate and sample aspect are written
// as ratios, so 30000:1001 stays exact.
std::string Y4mHeader(const ServeInfo& info) {
  const char interlace = info.field_order == FieldOrder::kTopFirst      ? 't'
                         : info.field_order == FieldOrder::kBottomFirst ? 'b'
                                                                        : 'p';
  // Large enough for any values: six ints of at most 11 characters each and the fixed text stay
  // well below 160.
  char head[160];
  std::snprintf(head, sizeof head, "YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d %s\n", info.width, info.height, info.fps_num,
                info.fps_den, interlace, info.sar_num, info.sar_den,
                info.format == ServeFormat::kYuv420p ? "C420mpeg2" : "C422");
  return head;
}

}  // namespace

// Returns the process's exit code. Option errors are found before anything is indexed or created,
// and the main output is committed only after all frames were written, so an early return leaves
// no half-made file under its name.
int CmdServe(int argc, char** argv) {
  ServeRequest req;
  req.threads = UsableProcessorCount();
  std::string output, project, from, to, timecodes, cache_dir;
  std::vector<std::string> names;  // the project, or the inputs
  bool info_only = false, cache = true;
  JobOptions disc;  // a disc's title, chapters and angle
  bool disc_given = false;
  // Stream 0 is a valid choice, so -1 stands for no burning.
  int burn = -1;
  SubtitleChoice subtitles;
  // Skips the program's name and the command word.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only a look ahead: each option that takes a value must advance i itself, or the value would
    // be read again as an option or an input.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") return std::fputs(kServeUsage, stdout), kExitOk;
    if (arg == "--info") {
      info_only = true;
    } else if (arg == "--from" || arg == "--to") {
      if (!value || !*value) return Fail(arg + " needs a frame number or a time (1:02:03.500, 75.5, 12s)", kExitUsage);
      (arg == "--from" ? from : to) = value;
      ++i;
    } else if (arg == "--frames") {
      if (!value || !ParseFrames(value, &req.first, &req.last))
        return Fail("--frames needs A-B with A <= B", kExitUsage);
      ++i;
    } else if (arg == "--threads") {
      long n = 0;
      if (!value || !ParseCount(value, 1, 256, &n)) return Fail("--threads needs a number from 1 to 256", kExitUsage);
      req.threads = ThreadsToUse(static_cast<int>(n));
      ++i;
    } else if (arg == "--format") {
      // A missing value becomes an empty word, which matches no format and ends in the error
      // below.
      const std::string f = value ? value : "";
      if (f == "yuv422p")
        req.format = ServeFormat::kYuv422p;
      else if (f == "yuv420p")
        req.format = ServeFormat::kYuv420p;
      else if (f == "rgb24")
        req.format = ServeFormat::kRgb24;
      else
        return Fail("--format needs yuv422p, yuv420p or rgb24", kExitUsage);
      ++i;
    } else if (arg == "--burn") {
      long n = 0;
      if (!value || !ParseCount(value, 0, 31, &n))
        return Fail("--burn needs a sub-picture stream number 0..31", kExitUsage);
      burn = static_cast<int>(n);
      ++i;
    } else if (arg == "--subs" || arg == "--captions") {
      if (!value || !*value) return Fail(arg + " needs a value (see kestrel serve --help)", kExitUsage);
      (arg == "--subs" ? subtitles.subs : subtitles.captions) = value;
      ++i;
    } else if (arg == "-o" || arg == "--output") {
      if (!value) return Fail("-o needs a file name or -", kExitUsage);
      output = value;
      ++i;
    } else if (arg == "--vfr") {
      req.tuning.picture_frames = true;
    } else if (arg == "--timecodes") {
      // "-" is refused because standard output is only offered for the frames.
      if (!value || !*value || std::string(value) == "-") return Fail("--timecodes needs a file name", kExitUsage);
      timecodes = value;
      ++i;
    } else if (arg == "--cache-dir") {
      if (!value || !*value) return Fail("--cache-dir needs a folder", kExitUsage);
      cache_dir = value;
      ++i;
    } else if (arg == "--no-cache") {
      cache = false;
    } else if (IsDiscOption(arg) && arg != "--audio-track" && arg != "--audio-lang") {
      // The two audio options are disc options as well, but serve does not take them; kept out of
      // this branch, they end as unknown options below.
      const std::string v = value ? value : "";
      // A null pointer tells TakeDiscOption that the command line ended without a value, which
      // differs from an empty one.
      if (std::string bad = TakeDiscOption(arg, value ? &v : nullptr, &disc); !bad.empty())
        return Fail(bad, kExitUsage);
      disc_given = true;
      i += value ? 1 : 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail("unknown option " + arg, kExitUsage);
    } else {
      // Inputs keep the order of the command line. A lone "-" lands here too, as it is too short
      // for the option test.
      names.push_back(arg);
    }
  }
  if (names.empty()) return Fail("serve needs a PROJECT.kpf or inputs (see kestrel serve --help)", kExitUsage);
  // Only a single name can be a project. With several names, one project among them is an error,
  // since projects and inputs do not mix.
  if (names.size() == 1 && IsProjectFile(names[0])) project = names[0];
  if (names.size() > 1 && std::any_of(names.begin(), names.end(), IsProjectFile))
    return Fail("serve takes one PROJECT.kpf, or inputs", kExitUsage);
  if (!project.empty() && (cache_dir.size() || !cache))
    return Fail("--cache-dir and --no-cache go with inputs, not a project", kExitUsage);
  if (!project.empty() && disc_given)
    return Fail("--title, --chapters and --angle go with a DISC, not a project", kExitUsage);
  // --info prints to standard output and makes no file, so it alone may go without -o.
  if (output.empty() && !info_only) return Fail("serve needs -o OUT (- for standard output)", kExitUsage);
  // Only a warning: the raw frames are still written under that name.
  if (req.format == ServeFormat::kRgb24 && output.size() > 4 &&
      strcasecmp(output.c_str() + output.size() - 4, ".y4m") == 0)
    std::fprintf(stderr, "kestrel: warning: --format rgb24 writes raw RGB frames, not YUV4MPEG2, to %s\n",
                 output.c_str());
  if (const std::string bad = CheckSubtitleChoice(subtitles); !bad.empty()) return Fail(bad, kExitUsage);
  if (subtitles.any() && (info_only || output == "-"))
    return Fail("--subs and --captions need -o FILE: their files are named after it", kExitUsage);
  req.project = project;
  // The opened callback stops the run before any frame is written, so more decoding threads would
  // gain nothing.
  if (info_only) req.threads = 1;

  // The outputs are none of the files they are made from: the project and its inputs.
  if (!timecodes.empty() && timecodes == output) return Fail("--timecodes and -o name the same file", kExitUsage);
  std::vector<std::string> outputs = {output};
  if (!timecodes.empty()) outputs.push_back(timecodes);
  // This check knows just the names on the command line. What a project lists as its inputs is
  // compared later, in req.listed, once the project has been read.
  if (!info_only)
    if (const std::string clash = FindOutputClash({outputs, {}}, names); !clash.empty()) return Fail(clash, kExitError);
  if (project.empty()) {
    IndexRequest ir;
    ir.choices.inputs = names;
    ir.cache = cache;
    ir.cache_dir = cache_dir;
    ir.choices.title = disc.title;
    ir.choices.first_chapter = disc.first_chapter;
    ir.choices.last_chapter = disc.last_chapter;
    ir.choices.angle = disc.angle;
    ir.choices.note = [](const std::string& text) { std::fprintf(stderr, "kestrel: %s\n", text.c_str()); };
    std::string why;
    std::shared_ptr<const ProjectIndex> index;
    // kChoice means that what was asked for does not fit the inputs, so it exits as a usage error;
    // other failures exit as general errors.
    if (const IndexStatus st = IndexInputs(ir, &index, &why); st != IndexStatus::kOk)
      return Fail(why, st == IndexStatus::kChoice ? kExitUsage : kExitError);
    // From here on a set req.index means that inputs were given, and req.project is empty.
    req.index = std::move(index);
  }
  if (!from.empty() || !to.empty()) {
    // Times count in the frames served: the project's output rate.
    ServeProject head;
    // A project that cannot be read raises no error here; ServeFrames is given the same path
    // later.
    if (req.index || ReadServeProject(project, &head).error == ProjectError::kNone) {
      // The rate is held times 1000 and rounded, so the three NTSC-family values are turned back
      // into their exact fractions. 29970 becomes 30000/1001 = 29.97003, and at ten hours plain
      // 29.97 would be about one frame off. 25000 is simply 25.0.
      const int r = req.index ? req.index->frame_rate_x1000 : head.frame_rate_x1000;
      const double fps = r == 29970   ? 30000.0 / 1001
                         : r == 23976 ? 24000.0 / 1001
                         : r == 59940 ? 60000.0 / 1001
                                      : r / 1000.0;
      // These stand when an option is missing: --to alone starts at frame 0, and --from alone
      // leaves b at -1, which the order check below passes over.
      int64_t a = 0, b = -1;
      if ((!from.empty() && !ParseFramePoint(from, fps, &a)) || (!to.empty() && !ParseFramePoint(to, fps, &b)) ||
          (b >= 0 && b < a))
        return Fail("--from/--to need frame numbers or times (1:02:03.500, 75.5, 12s), --to not before --from",
                    kExitUsage);
      // Both ends are replaced, so --from or --to overrides a range given with --frames.
      req.first = a;
      req.last = b;
      req.last_up_to_end = true;
    }
  }

  // Why no output may be made: filled in req.listed by an output that is also an input, or by the
  // burner. The opened callback refuses while it holds text, and it is reported after ServeFrames
  // returns.
  std::string clash;
  const ServeProject* served_project = nullptr;  // while ServeFrames runs
  ServeProject subtitle_project;                 // kept for the subtitles written after the frames
  FrameClock frame_clock;
  SubtitleBurner burner;
  bool burning = burn >= 0;
  std::vector<uint8_t> burned;
  if (!info_only)
    req.listed = [&](const ServeProject& listed) {
      // The project's own inputs are known only now. Comparing them before the output is created
      // keeps it from replacing a file the frames are read from.
      clash = FindOutputClash({outputs, {}}, listed.inputs);
      served_project = &listed;
      // A copy, because served_project points to something that is gone when ServeFrames has
      // returned, and the subtitles are written after that.
      if (subtitles.any()) subtitle_project = listed;
      // If Prepare returns false, burning is switched off. If it also left text in clash, the
      // opened callback refuses and no frame is written.
      if (clash.empty() && burn >= 0 && !burner.Prepare(listed, burn, &clash, req.tuning.picture_frames))
        burning = false;
      if (burning && burner.damaged() > 0)
        std::fprintf(stderr, "kestrel: warning: %s\n", DamagedUnitsWarning(burn, burner.damaged()).c_str());
    };

  OutputFile out;
  // Installed before the frames start, since write_frame polls Interrupted() at each one.
  InstallInterruptHandler(nullptr);
  std::string frame_header;
  size_t frame_bytes = 0;
  int64_t frames_written = 0;
  // Called with the stream's properties before the first frame; false ends the run without frames.
  // That happens for --info, a clash or an output that cannot be created, and the tests after
  // ServeFrames tell these apart.
  auto opened = [&](const ServeInfo& info) {
    // Made here and not after the run, because served_project can only be followed while
    // ServeFrames is running.
    if (!timecodes.empty() && served_project) frame_clock = ServedFrameClock(*served_project, info);
    if (info_only) {
      std::printf("size:        %d x %d (coded %d x %d)\n", info.width, info.height, info.coded_width,
                  info.coded_height);
      std::printf("frame rate:  %d/%d\n", info.fps_num, info.fps_den);
      std::printf("frames:      %lld\n", static_cast<long long>(info.frame_count));
      std::printf("fields:      %s\n", info.field_order == FieldOrder::kProgressive ? "progressive"
                                       : info.field_order == FieldOrder::kTopFirst  ? "top field first"
                                                                                    : "bottom field first");
      std::printf("aspect:      %d:%d (sample %d:%d)\n", info.dar_num, info.dar_den, info.sar_num, info.sar_den);
      return false;
    }
    // The clash is tested first, so that Create is never reached for a name that is also an input.
    if (!clash.empty() || !out.Create(output)) return false;
    // write_frame relies on this size, both for the copy it draws on and for the length it writes.
    frame_bytes = FrameBytes(info);
    if (burning) {
      burner.SetOutput(info);
      // One buffer for the whole run: each frame is copied over the one before.
      burned.resize(frame_bytes);
    }
    // Raw RGB has neither a stream header nor frame markers; frame_header stays empty there, and
    // putting it out adds nothing.
    if (info.format != ServeFormat::kRgb24) {
      out.Put(Y4mHeader(info));
      frame_header = "FRAME\n";
    }
    return true;
  };
  // Called with the frame's number n and its samples; false stops the run, on an interrupt or a
  // failed write.
  auto write_frame = [&](int64_t n, const uint8_t* frame) {
    if (Interrupted()) return false;
    // The frame goes out in one call, behind the buffered marker.
    out.Put(frame_header);
    if (burning) {
      // The frame is lent as const, so the sub-picture is drawn on a copy and the decoder's
      // picture stays as it was.
      std::copy(frame, frame + frame_bytes, burned.data());
      burner.Draw(n, burned.data());
      frame = burned.data();
    }
    // iovec has no const form, hence the cast; writing only reads these bytes.
    const iovec part = {const_cast<uint8_t*>(frame), frame_bytes};
    ++frames_written;
    return out.WriteV(&part, 1);
  };
  std::string error;
  const int rc = ServeFrames(req, opened, write_frame, &error);
  // Tested before rc, so that a reader that closed the pipe early gets its own exit code and no
  // error message.
  if (out.error_code() == EPIPE) return kExitClosedPipe;
  if (rc != kServeOk) return Fail(error, ExitFor(rc));
  if (info_only) return kExitOk;
  // This must come before the is_open test: after a clash the output was never opened either, and
  // out.error() would not hold the reason.
  if (!clash.empty()) return Fail(clash, kExitError);
  // With --info and clashes dealt with, an output that is not open means that Create failed.
  if (!out.is_open()) return Fail(out.error(), kExitError);
  if (Interrupted()) return kExitInterrupted;  // the unfinished file is discarded
  if (!out.Commit()) return Fail(out.error(), kExitError);
  // The times cover the frames that were really written, counted in write_frame from req.first on,
  // and not the range that was asked for.
  if (!timecodes.empty() && !WriteTimecodes(timecodes, frame_clock, req.first, frames_written, &error))
    return Fail(error, kExitError);
  if (subtitles.any()) {
    // On the frames served: their times as --timecodes gives them, the first at 0.
    InputFileList files;
    RangeSource r;
    if (!RangeOfProject(subtitle_project, &files, &r, &error)) return Fail(error, kExitError);
    r.picture_frames = req.tuning.picture_frames;
    // The same range and picture_frames setting as the served frames, so that the subtitles are
    // timed to what the output holds.
    r.first_frame = req.first;
    r.last_frame = req.last;
    std::vector<std::string> warnings;
    const bool ok = WriteRangeSubtitles(r, subtitles, nullptr, DecodeBaseName(output), &error, &warnings);
    // Printed before ok is tested, so the warnings are seen even when writing failed.
    for (const std::string& w : warnings) std::fprintf(stderr, "kestrel: warning: %s\n", w.c_str());
    if (!ok) return Fail(error, kExitError);
  }
  return kExitOk;
}

// Prints one A-B line per range, both ends included, in the form that serve's --frames reads. The
// project must open as a frame source, as the count of frames comes from there.
int CmdChunks(int argc, char** argv) {
  std::string project;
  long count = 0;
  bool chapters = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return std::fputs(kChunksUsage, stdout), kExitOk;
    if (arg == "--chapters") {
      chapters = true;
    } else if (arg == "--count") {
      if (i + 1 >= argc || !ParseCount(argv[i + 1], 1, 1000000, &count))
        return Fail("--count needs a number from 1 to 1000000", kExitUsage);
      ++i;
    } else if (int rc = TakeProject(arg, "chunks", &project); rc >= 0) {
      // TakeProject gave an exit code, so its message has already been printed; a negative result
      // means the word was taken as the project.
      return rc;
    }
  }
  // Exactly one of the two ways must be chosen. ParseCount accepts nothing below 1, so a count of
  // 0 means --count was not given: neither option makes both sides true, both options make both
  // sides false, and either case is refused.
  if (project.empty() || (count == 0) == !chapters)
    return Fail("chunks needs PROJECT.kpf and --count N or --chapters (see kestrel chunks --help)", kExitUsage);
  // The source knows which listed pictures Save AVI gets.
  FrameSource source;
  if (source.Open(project) != kServeOk) return Fail(source.error(), kExitError);
  if (chapters) {
    std::vector<int64_t> starts;
    if (!ProjectChapters(source.project(), &starts))
      return Fail(project + " has no chapters (it is no disc title's project)", kExitError);
    const int64_t total = source.info().frame_count;
    // Each range ends one frame before the next chapter starts, and the last one ends with the
    // project. Starts at or past the end are left out: with starts 0, 100, 250 and 200 frames, the
    // lines are 0-99 and 100-199.
    for (size_t k = 0; k < starts.size() && starts[k] < total; ++k)
      std::printf("%lld-%lld\n", static_cast<long long>(starts[k]),
                  static_cast<long long>((k + 1 < starts.size() ? std::min(starts[k + 1], total) : total) - 1));
    return kExitOk;
  }
  // The cast loses nothing, since ParseCount held count to at most 1000000.
  for (const auto& [a, b] : GopAlignedChunks(source.project(), static_cast<int>(count)))
    std::printf("%lld-%lld\n", static_cast<long long>(a), static_cast<long long>(b));
  return kExitOk;
}

}  // namespace kestrel
