/*
 * Takes a job from its options to a finished run. The parsers turn option text into numbers;
 * OpenInputs then fills p.files from a disc title or plain files, proves with a first-picture run
 * that there is video, and only after that narrows the byte range and the frames. RunRangeJob runs
 * over that selection, so it comes after a successful OpenInputs. It watches for stops from the
 * poll callback and from a process-wide flag, which signals set once InstallInterruptHandler has
 * been called.
 */
#include "app/jobs.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/disc_info.h"
#include "app/statistics.h"
#include "input/stream_scan.h"
#include "platform/clock.h"
#include "platform/output_file.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

std::atomic<Program*> g_program{nullptr};
// Set by the handler and never cleared, so after one signal Interrupted() stays true for the rest
// of the process.
std::atomic<bool> g_interrupted{false};

void OnSigint(int) {
  g_interrupted.store(true);
  // Only flags are touched here; the job loop forwards the request.
}

}  // namespace

// Redraws one stderr line in place; `final` ends it with a newline. 50 percent fills 20 of the 40
// cells.
void DrawProgressBar(int percent, uint32_t elapsed_ms, bool final) {
  char bar[41];
  int filled = percent * 40 / 100;
  for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '-';
  bar[40] = 0;
  char left[32] = "";
  if (percent > 0 && percent < 100) {
    // Assumes a steady pace: 30000 ms at 25 percent gives 30000 * 75 / 25 / 1000 = 90 s, shown as
    // "1:30 left". The product needs 64 bits, as 32 would overflow after about 12 hours; the test
    // above keeps 0 percent from dividing.
    uint64_t rem = static_cast<uint64_t>(elapsed_ms) * (100 - percent) / percent / 1000;
    std::snprintf(left, sizeof left, "  %lu:%02lu left", static_cast<unsigned long>(rem / 60),
                  static_cast<unsigned long>(rem % 60));
  }
  std::fprintf(stderr, "\r[%s] %3d%%%s   %s", bar, percent, left, final ? "\n" : "");
  std::fflush(stderr);
}

void InstallInterruptHandler(Program* p) {
  g_program.store(p);
  // Zeroed flags mean the handler stays installed, so a second Ctrl-C again only sets the flag,
  // and that blocking system calls may return early with EINTR.
  struct sigaction sa = {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return g_interrupted.load(); }

void TellJob(const JobOptions& o, const std::string& line) {
  if (o.note)
    o.note(line);
  else
    std::fprintf(stderr, "kestrel: %s\n", line.c_str());
}

// Strict: "1:1F" gives file 1, block 31, while spaces, a "0x" prefix, a negative file, a block
// over 32 bits or trailing text fail. *loc is written only on success.
bool ParseLocation(const std::string& text, StreamLocation* loc) {
  // "F:B": a decimal file index and a block number of at most 32 bits in hex.
  const char* first = text.data();
  const char* last = first + text.size();
  int32_t file = 0;
  uint32_t block = 0;
  auto [colon, e1] = std::from_chars(first, last, file, 10);
  if (e1 != std::errc() || file < 0 || colon == last || *colon != ':') return false;
  auto [end, e2] = std::from_chars(colon + 1, last, block, 16);
  if (e2 != std::errc() || end != last) return false;
  *loc = {file, static_cast<int64_t>(block)};
  return true;
}

// Checks the form only: whether the files exist and the start lies before the end is left to
// SelectJobRange, once the inputs are open. *start may already be set when the end fails to parse,
// so use both only on true.
bool ParseRange(std::string text, StreamLocation* start, StreamLocation* end) {
  // A value copied from a file may bring its line end.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  // The Location line's own form "F,B,F,B" reads as "F:B-F:B".
  if (text.find_first_of(":-") == std::string::npos && std::count(text.begin(), text.end(), ',') == 3) {
    // "0,10,1,2F" becomes "0:10-1:2F": the first and third commas join file to block, the second
    // separates the two locations.
    const size_t c1 = text.find(','), c2 = text.find(',', c1 + 1), c3 = text.find(',', c2 + 1);
    text[c1] = text[c3] = ':';
    text[c2] = '-';
  }
  const size_t dash = text.find('-');
  return dash != std::string::npos && ParseLocation(text.substr(0, dash), start) &&
         ParseLocation(text.substr(dash + 1), end);
}

std::vector<std::string> InputPaths(const Program& p) {
  std::vector<std::string> paths;
  for (const InputFile& f : p.files.files) paths.push_back(f.path);
  return paths;
}

// Builds the names a run could write from `base` and compares them with the opened inputs, so call
// it after OpenInputs. The audio families are included whatever `project` and `avi` say.
std::string RunOutputClash(const Program& p, const std::string& base, bool project, bool avi) {
  OutputPlan plan;
  if (project) plan.files.push_back(base + ".kpf");
  if (avi) plan.families.push_back({base, {"."}, {".avi"}});
  plan.families.push_back({base, {" AC3 T", " LPCM T", " MPA T", " DTS T"}, {".wav", ".ac3", ".mpa", ".dts"}});
  return FindOutputClash(plan, InputPaths(p));
}

// Joins the project's error, the AVI's and the audio outputs' in that order, one to a line; empty
// when there are none.
std::string TakeRunOutputErrors(Program& p) {
  std::string text = p.project.error;
  p.project.error.clear();
  auto add = [&text](const std::string& line) { text += (text.empty() ? "" : "\n") + line; };
  if (!p.out.avi.error.empty()) add(p.out.avi.error);
  for (const std::string& e : p.audio.output_errors) add(e);
  p.out.avi.error.clear();
  return text;
}

namespace {

// --range over the opened inputs; a range they cannot have is bad usage
// (*code 2).
bool SelectJobRange(Program& p, const JobOptions& o, std::string* error, int* code) {
  if (o.has_range) {
    const InputFileList& fl = p.files;
    // Set ahead of both checks so that either failure reports bad usage; it goes back to 1 below
    // for the steps that follow.
    if (code) *code = 2;
    if (o.range_start.file >= fl.count() || o.range_end.file >= fl.count()) {
      *error = "--range names a file index beyond the input list";
      return false;
    }
    if (!(o.range_start < o.range_end)) {
      *error = "--range start must lie before its end";
      return false;
    }
    if (code) *code = 1;
    p.run.selected_start = o.range_start;
    p.run.selected_end = o.range_end;
  }
  return true;
}

}  // namespace

namespace {
constexpr const char* kNoSequenceHeader = "no MPEG-2 sequence header in the input";
}  // namespace

std::string WhyNoVideo(const Program& p) {
  // The most specific reason wins: size first, then a hint about the chosen video PID of a
  // transport stream, then the general message.
  if (p.files.total_size < kBlockSize) return "input is too short to hold MPEG-2 video";
  if (p.stream_kind == kTransportStream)
    if (std::string hint = TransportVideoHint(p.files, p.settings.MPEG2_Transport_PID[0]); !hint.empty()) return hint;
  return kNoSequenceHeader;
}

namespace {

// --from/--to on top of the frames chosen so far (a title's chapters).
bool ApplyFrameRange(Program& p, const JobOptions& o, std::string* error) {
  if (o.from.empty() && o.to.empty()) return true;
  const bool film = FieldOperationFromCode(p.settings.Field_Operation) == FieldOperation::kForcedFilm;
  // Times are converted at the rate of the frames served: forced film keeps four of five, so at 30
  // fps "12s" means frame 288, not 360.
  const double fps = p.video.sequence().frame_rate * (film ? 0.8 : 1.0);
  int64_t from = 0, to = -1;
  // The comma expression stores the message and then returns false; the checks below use the same
  // form.
  if (!o.from.empty() && !ParseFramePoint(o.from, fps, &from))
    return *error = "--from needs a frame number or a time (1:02:03.500, 75.5, 12s), got '" + o.from + "'", false;
  if (!o.to.empty() && !ParseFramePoint(o.to, fps, &to))
    return *error = "--to needs a frame number or a time (1:02:03.500, 75.5, 12s), got '" + o.to + "'", false;
  if (to >= 0 && to < from) return *error = "--to lies before --from", false;
  ProjectFrames& f = p.project.frames;
  if (f.count >= 0 && from >= f.count) return *error = "--from lies beyond the last frame", false;
  // Both ends are inclusive: 100 to 199 is 100 frames. A count of -1 means open-ended.
  int64_t count = to >= 0 ? to - from + 1 : -1;
  // A count already chosen caps the new one: with 150 frames chosen, 100 to 199 leaves min(100,
  // 50) = 50.
  if (f.count >= 0) count = count >= 0 ? std::min(count, f.count - from) : f.count - from;
  std::vector<int64_t> marks;
  // Chapter starts count from the old first frame, so they shift by `from`. Those before it
  // collapse to one mark at 0: starts 0, 50, 120 with 100 to 199 become 0, 20.
  for (int64_t c : f.chapters)
    if (to < 0 || c <= to) {
      const int64_t m = std::max<int64_t>(0, c - from);
      if (marks.empty() || marks.back() != m) marks.push_back(m);
    }
  // `from` is relative to the frames chosen so far, so it is added to their first frame rather
  // than replacing it.
  f.first += from;
  f.count = count;
  f.chapters = marks;
  if (p.project.disc_frames >= 0) p.project.disc_frames = -1;  // no longer what the cells say
  return true;
}

// --audio-track N of a plain input names a track `info` lists (bad usage,
// *code 2, when it does not).
bool AudioTrackListed(const Program& p, const JobOptions& o, std::string* error, int* code) {
  if (!o.audio_track || p.stream_kind == kElementaryStream) {
    if (!o.audio_track) return true;
    if (code) *code = 2;
    return *error = "--audio-track: a video elementary stream has no audio tracks", false;
  }
  // Uses the PIDs as they stand now, so it has to follow OpenInputs' possible switch to another
  // PID pair.
  const std::vector<uint8_t> start = ReadInputStart(p.files, kScanBytes);
  const StreamScan scan = p.stream_kind == kTransportStream ? ScanTransportStream(start.data(), start.size())
                                                            : ScanProgramStream(start.data(), start.size());
  std::vector<int> tracks;
  const int audio_pid = p.settings.MPEG2_Transport_PID[1];
  for (const AudioStreamInfo& a : scan.audio) {
    // A transport stream's one track is its audio PID's.
    const int track = p.stream_kind == kTransportStream ? (a.pid == audio_pid ? 0 : -1) : a.track;
    // Options count tracks from 1 and the scan from 0. The -1 of an unselectable stream matches no
    // valid option and is left out of the list in the message.
    if (track == o.audio_track - 1) return true;
    if (track >= 0 && std::find(tracks.begin(), tracks.end(), track) == tracks.end()) tracks.push_back(track);
  }
  std::sort(tracks.begin(), tracks.end());
  std::string valid;
  for (int t : tracks) valid += (valid.empty() ? "" : ", ") + std::to_string(t + 1);
  if (code) *code = 2;
  *error = "audio track " + std::to_string(o.audio_track) + " is not in the input: " +
           (valid.empty() ? std::string("it has no audio track") : "its audio tracks are " + valid) +
           " (see kestrel info)";
  return false;
}

bool FramesChosen(Program& p, const JobOptions& o, std::string* error, int* code) {
  if (ApplyFrameRange(p, o, error)) return true;
  if (code) *code = 2;
  return false;
}

}  // namespace

// Failures leave *code at 1 unless the options themselves are at fault, which gives 2. The order
// matters: clear the old state, fill p.files, decode a first picture, then apply the ranges, since
// times need the frame rate from the sequence header.
bool OpenInputs(Program& p, const JobOptions& o, std::string* error, int* code) {
  if (code) *code = 1;
  if (o.inputs.empty()) {
    *error = "no input file";
    return false;
  }
  // `p` may have been opened before; frames, chapters, title end and language of that input must
  // not carry over.
  CloseAll(p.files);
  p.run.range_ends_title.store(false);
  p.project.frames = {};
  p.project.disc_frames = -1;
  p.audio.track_language.clear();
  std::vector<std::string> inputs = o.inputs;
  DiscSelection disc;
  if (inputs.size() == 1 && LooksLikeDisc(inputs[0])) {
    // 0 has filled p.files, a positive result is the exit code, and -1 falls through to the plain
    // files, with `inputs` perhaps replaced by a folder's VOBs.
    const int rc = OpenDiscTitle(p, o, &disc, &inputs, error);
    if (rc > 0) {
      if (code) *code = rc;
      return false;
    }
  } else if (o.title || o.first_chapter || o.angle || !o.audio_language.empty()) {
    *error = "--title, --chapters, --angle and --audio-lang need a DISC (a VIDEO_TS folder or an .iso image)";
    if (code) *code = 2;
    return false;
  } else if (o.audio_track) {
    p.settings.Track_Number = o.audio_track - 1;  // the track as info numbers it
  }
  // An opened disc has its files in p.files already, so the loop then gets an empty list.
  for (const std::string& in : disc.opened ? std::vector<std::string>{} : inputs) {
    struct stat st;
    if (::stat(in.c_str(), &st) != 0) {
      *error = "cannot open " + in + ": " + std::strerror(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = in + " is not a regular file";
      return false;
    }
    if (p.files.count() >= InputFileList::kMaxFiles) {
      *error = "more than 256 input files";
      return false;
    }
    std::string path = AbsolutePath(in);
    // Cleared so that a failure that sets no errno is reported as EIO and not with a stale reason.
    errno = 0;
    std::string skipped;
    // A single input brings in its successor files; several are taken exactly as listed. The count
    // is of `inputs`, so a folder replaced by many VOBs is taken as listed too.
    bool ok = inputs.size() == 1 ? AddFileWithSuccessors(p.files, path, &skipped) > 0 : AppendFile(p.files, path);
    if (!skipped.empty()) TellJob(o, "warning: " + skipped + " is not a regular file: the input ends before it");
    if (!ok) {
      *error = "cannot open " + in + ": " + std::strerror(errno ? errno : EIO);
      return false;
    }
  }
  ResetForNewFileList(p);
  SelectWholeInput(p);
  if (p.files.total_size < kBlockSize) {
    *error = WhyNoVideo(p);
    return false;
  }
  // Runs the decoder to the first picture and waits; decoder_ready then tells whether there is
  // video to work with.
  auto first_picture = [&p] {
    StartRun(p, kModeFirstPicture);
    WaitForRun(p);
    return p.run.decoder_ready.load() != 0;
  };
  if (!first_picture()) {
    *error = kNoSequenceHeader;
    // Only a transport stream gets a second try, since its video may lie on another PID than the
    // one set.
    if (p.stream_kind != kTransportStream) return false;
    int32_t* pids = p.settings.MPEG2_Transport_PID;
    const std::vector<uint8_t> start = ReadInputStart(p.files, kScanBytes);
    const StreamScan scan = ScanTransportStream(start.data(), start.size());
    int found[2];
    // PIDs the user gave are never replaced. A found[1] of 0 means no AC-3 audio was found to go
    // with the video.
    if (!o.pids_given && FindTransportPids(scan, pids[0], found)) {
      char audio[48] = " (no AC-3 audio)";
      if (found[1]) std::snprintf(audio, sizeof audio, " and the audio of PID 0x%X", found[1]);
      char line[256];
      std::snprintf(line, sizeof line,
                    "note: PID 0x%X carries no MPEG-2 video; using the video of PID 0x%X%s "
                    "(--set MPEG2_Transport_PID=%X,%X)",
                    pids[0], found[0], audio, found[0], found[1]);
      TellJob(o, line);
      pids[0] = found[0];
      pids[1] = found[1];
      // The new PIDs need a fresh start: reset and select the whole input again before the second
      // first-picture run.
      ResetForNewFileList(p);
      SelectWholeInput(p);
      if (first_picture())
        return SelectJobRange(p, o, error, code) && FramesChosen(p, o, error, code) &&
               AudioTrackListed(p, o, error, code);
    }
    const std::string hint = TransportVideoHint(scan, pids[0]);
    if (!hint.empty()) *error = hint;
    return false;
  }
  // Set only now because the first-picture run above worked on the whole input; the title's own
  // range replaces that selection.
  if (disc.opened) {
    p.run.selected_start = disc.start;
    p.run.selected_end = disc.end;
    p.run.range_ends_title.store(true);
    p.project.frames = disc.frames;
    p.project.disc_frames = disc.cell_frames;
    p.project.disc_what = disc.what;
    // The low three bits are the track from 0: stream 0x82 gives 2, and DTS 0x89 gives 1. The
    // values are copied because disc.audio points into `disc`, which ends with this function.
    if (const DiscAudio* a = disc.audio) {
      // The physical stream: AC-3 0x80+n, LPCM 0xA0+n, MPEG audio 0xC0+n.
      p.settings.Track_Number = a->stream_id & 7;
      // DTS is copied under the automatic choice.
      p.settings.Channel_Format = a->format == "ac3" ? 1 : a->format == "mpeg" ? 2 : a->format == "dts" ? 0 : 3;
      p.audio.track_language = a->language;
    }
    return FramesChosen(p, o, error, code);
  }
  return SelectJobRange(p, o, error, code) && FramesChosen(p, o, error, code) && AudioTrackListed(p, o, error, code);
}

bool ParseChapterSpan(const std::string& text, int* first, int* last) {
  int a = 0, b = 0;
  char dash = 0, tail = 0;
  // The count of converted items tells the forms apart: "3" gives 1, "2-5" gives 3, while "3-"
  // gives 2 and "2-5x" gives 4 and both fail. A single chapter is returned as first and last
  // alike.
  const int got = std::sscanf(text.c_str(), "%d%c%d%c", &a, &dash, &b, &tail);
  if (!(got == 1 || (got == 3 && dash == '-')) || a < 1 || (got == 3 && b < a) || a > 999) return false;
  *first = a;
  *last = got == 3 ? b : a;
  return true;
}

// Keep this list in step with TakeDiscOption, which returns no error for an option it does not
// know.
bool IsDiscOption(const std::string& arg) {
  return arg == "--title" || arg == "--angle" || arg == "--chapters" || arg == "--audio-track" || arg == "--audio-lang";
}

// Returns the error text, or an empty string when the option was taken. `value` is null when the
// command line ended after the option.
std::string TakeDiscOption(const std::string& arg, const std::string* value, JobOptions* o) {
  const std::string v = value ? *value : std::string();
  // A whole decimal number within [low, high], or 0.
  auto number = [&](long low, long high) {
    // Zero can mean failure because each range starts at 1. v.empty() must be tested before *end,
    // as `end` stays null without a value; an overflowing number is clamped by strtol and fails
    // the upper bound.
    char* end = nullptr;
    const long n = value ? std::strtol(v.c_str(), &end, 10) : 0;
    return v.empty() || *end != 0 || n < low || n > high ? 0 : static_cast<int>(n);
  };
  if (arg == "--title" || arg == "--angle") {
    const int n = number(1, 99);
    if (!n) return arg + " needs a number from 1 to 99";
    (arg == "--title" ? o->title : o->angle) = n;
  } else if (arg == "--audio-track") {
    if (!(o->audio_track = number(1, 8))) return "--audio-track needs a number from 1 to 8";
  } else if (arg == "--audio-lang") {
    if (!value || v.size() != 2 || !std::isalpha(static_cast<unsigned char>(v[0])) ||
        !std::isalpha(static_cast<unsigned char>(v[1])))
      return "--audio-lang needs a two-letter language code (en, de, ...)";
    o->audio_language.clear();
    // Stored in lower case, so "EN" and "en" choose the same language.
    for (char c : v) o->audio_language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else if (arg == "--chapters") {
    if (!value || !ParseChapterSpan(v, &o->first_chapter, &o->last_chapter))
      return "--chapters needs A or A-B (chapter numbers, A at most B), got '" + v + "'";
  }
  return {};
}

// A ':' or '.' or a final 's' makes the text a time; bare digits are a frame number. So "75" is
// frame 75, but "75s" at 24 fps is frame 1800.
bool ParseFramePoint(const std::string& text, double fps, int64_t* frame) {
  if (text.empty()) return false;
  const bool clock = text.find(':') != std::string::npos;
  const bool seconds = clock || text.find('.') != std::string::npos || text.back() == 's';
  if (!seconds) {
    // Twelve digits fit an int64_t with room to spare, so the conversion below cannot overflow.
    if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12) return false;
    *frame = std::strtoll(text.c_str(), nullptr, 10);
    return true;
  }
  double total = 0;
  size_t at = 0;
  const std::string body = text.back() == 's' && !clock ? text.substr(0, text.size() - 1) : text;
  // Takes up to three fields, the leading ones weighing 60 times more at each step: "1:02:03.500"
  // is (1 * 60 + 2) * 60 + 3.5 = 3723.5 s. Minutes may exceed 59: "90:00" is 5400 s. A fourth
  // field ends the loop and fails.
  for (int part = 0; part < 3 && at <= body.size(); ++part) {
    const size_t colon = body.find(':', at);
    const std::string field = body.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (field.empty() || field.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(field.c_str(), &end);
    // Only the last field may have a decimal point; the end test catches "1.2.3" and a lone ".".
    if (*end != 0 || (colon != std::string::npos && field.find('.') != std::string::npos)) return false;
    total = total * 60 + v;
    if (colon == std::string::npos) {
      // The limit keeps the product well within an int64_t. The small addition below stops a
      // product that rounding left just under a whole number from losing a frame.
      if (!(fps > 0) || total > 1e7) return false;
      // A time names the frame shown then.
      *frame = static_cast<int64_t>(total * fps + 1e-6);
      return true;
    }
    at = colon + 1;
  }
  return false;
}

// Runs the selected range to its end on the run's own thread while this one polls for stops and
// draws progress. True only when the run finished without a stop or an error.
bool RunRangeJob(Program& p, const JobOptions& o) {
  LockForRangeRun(p);
  StartRun(p, kModeRange);
  uint32_t start = NowMs();
  bool asked = false, polled_stop = false;
  int last = -1;
  while (RunAlive(p)) {
    if (Interrupted() && !asked) {
      RequestStop(p);
      asked = true;
    }
    // (Asked again until the run ends: a stop asked before the run thread
    // began is not seen.)
    if (o.poll && (polled_stop || o.poll())) {
      RequestStop(p);
      polled_stop = true;
    }
    if (o.progress) {
      // progress_to is the share of the bar this run may fill: at 50, a run 40 percent done shows
      // 20, leaving the rest to a later step.
      int pct = RunPercentDone(p) * o.progress_to / 100;
      if (pct != last) DrawProgressBar(pct, NowMs() - start, false);
      last = pct;
    }
    WaitForRunFor(p, 50);
  }
  // Wait for the run to end completely before reading its error and stop flag.
  WaitForRun(p);
  const bool failed = !p.run.error.empty();
  const bool cut = p.run.stop_requested.load() || failed;
  // A cut run closes the bar at the last percent drawn. A complete one with progress_to below 100
  // leaves the line open for the step that continues it.
  if (o.progress && (cut || o.progress_to >= 100)) DrawProgressBar(cut ? last : 100, NowMs() - start, true);
  if (failed && !o.quiet) std::fprintf(stderr, "kestrel: the run stopped: %s\n", p.run.error.c_str());
  // polled_stop is tested as well because a stop asked too early may not show in stop_requested.
  return !p.run.stop_requested.load() && !failed && !polled_stop;
}

}  // namespace kestrel
