// The C interface of libkestrel over FrameSource. No exception leaves an
// extern "C" function: each entry runs its body through Guard.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <string>

#include "app/jobs.h"
#include "app/threaded_jobs.h"
#include "kestrel/kestrel.h"
#include "lib/audio_source.h"
#include "lib/frame_source.h"
#include "lib/index_cache.h"
#include "lib/timecodes.h"
#include "project/project_file.h"
#include "run/program.h"

namespace {

// Hands the decoder's damage reports to the caller's log callback, with the
// frame whose decoding met them.
class LogSink : public kestrel::SliceObserver {
 public:
  // Holds the callback and its user pointer as the settings gave them. Both may be null, and a
  // null callback turns Say and SliceDamaged into no-ops.
  LogSink(kestrel_log_callback log, void* user) : log_(log), user_(user) {}
  void Say(int level, const std::string& text) const {
    if (log_) log_(user_, level, text.c_str());
  }
  // Called by the decoder while it works, so the frame number has to be set before decoding
  // starts. Damage met in frame 12 reads "frame 12: a damaged slice (picture cut short) was filled
  // from the reference pictures".
  void SliceDamaged(kestrel::VideoError error) override {
    if (!log_) return;
    // frame_ stays -1 until the first SetFrame, so a negative number marks damage met while the
    // source was still being opened.
    std::string text = frame_ < 0 ? std::string("opening: ") : "frame " + std::to_string(frame_) + ": ";
    text += "a damaged slice (";
    text += DamageName(error);
    text += ") was filled from the reference pictures";
    Say(KESTREL_LOG_WARNING, text);
  }
  // Stores the number as given, without a range check. It serves the text of the messages alone
  // and stays in force until the next call for a frame.
  void SetFrame(int64_t n) { frame_ = n; }

 private:
  static const char* DamageName(kestrel::VideoError e) {
    using kestrel::VideoError;
    switch (e) {
      case VideoError::kCoefficient: return "invalid coefficient code";
      case VideoError::kMacroblockType: return "invalid macroblock type";
      case VideoError::kCodedBlockPattern: return "invalid coded block pattern";
      case VideoError::kAddressIncrement: return "invalid macroblock address increment";
      case VideoError::kMotionType: return "invalid motion type";
      case VideoError::kMotionCode: return "invalid motion code";
      case VideoError::kPictureCut: return "picture cut short";
      // A code without its own text still gets a message.
      default: return "damage";
    }
  }
  kestrel_log_callback log_;
  void* user_;
  int64_t frame_ = -1;
};

}  // namespace

// The object behind the caller's handle. Members are destroyed in reverse order of declaration,
// which is why log has to stay ahead of source. It is made on the heap and never moved, since the
// decoder's tuning holds the address of log.
struct kestrel_source {
  explicit kestrel_source(const kestrel_settings& s) : log(s.log, s.log_user) {}
  LogSink log;  // outlives the source's decoder, which reports to it
  kestrel::FrameSource source;
  kestrel_info info{};
  kestrel::FrameClock clock;  // where each frame starts
  kestrel::AudioSource audio;
};

namespace {

// New settings take reserved space: the size never changes.
static_assert(sizeof(kestrel_settings) == 32 + 6 * sizeof(void*) + 128, "kestrel_settings changed its size");
// Counting pointers apart lets one formula hold for 32-bit and 64-bit builds; with 8-byte pointers
// it comes to 24 + 64 + 128 = 216 bytes. CheckIndexOptions compares the size for equality, so any
// other size would refuse callers built with this one.
static_assert(sizeof(kestrel_index_options) == 24 + 8 * sizeof(void*) + 128, "kestrel_index_options changed its size");

// Cuts the text to fit and ends it with a zero byte: "success" into 4 bytes gives "suc". A null
// buffer or a size of 0 is left alone, which also keeps size - 1 from wrapping round.
void CopyMessage(const std::string& text, char* out, size_t size) {
  if (!out || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Copies the source's facts into the C struct the caller sees. It has to run again whenever the
// source's info may have changed, so both OpenWith and kestrel_set_format call it.
void FillInfo(kestrel_source* s) {
  const kestrel::ServeInfo& i = s->source.info();
  kestrel_info& o = s->info;
  o.width = i.width;
  o.height = i.height;
  o.fps_num = i.fps_num;
  o.fps_den = i.fps_den;
  o.frame_count = i.frame_count;
  o.pixel_format = static_cast<int32_t>(i.format);
  o.field_order = static_cast<int32_t>(i.field_order);
  o.display_aspect_num = i.dar_num;
  o.display_aspect_den = i.dar_den;
  o.sample_aspect_num = i.sar_num;
  o.sample_aspect_den = i.sar_den;
  o.coded_width = i.coded_width;
  o.coded_height = i.coded_height;
}

// The body of an entry with every exception turned into a code.
template <typename Body>
int Guard(Body&& body) noexcept {
  // The function is noexcept, so an exception that got past these handlers would end the program.
  // Running out of memory is told apart, and anything else becomes the internal error.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return KESTREL_ERROR_MEMORY;
  } catch (...) {
    return KESTREL_ERROR_INTERNAL;
  }
}

// The texts are string literals, so the pointer stays good for the whole run and the caller frees
// nothing. OpenWith and kestrel_open fall back on them when a failure left no message of its own.
const char* ErrorText(int code) {
  switch (code) {
    case KESTREL_OK: return "success";
    case KESTREL_ERROR_ARGUMENT: return "invalid argument";
    case KESTREL_ERROR_IO: return "the project file cannot be read";
    case KESTREL_ERROR_PROJECT: return "not a project file, or a damaged one";
    case KESTREL_ERROR_INPUT: return "an input file of the project cannot be opened";
    case KESTREL_ERROR_INPUT_CHANGED: return "an input file changed since the project was written";
    case KESTREL_ERROR_DECODE: return "the video cannot be decoded where the project says";
    case KESTREL_ERROR_RANGE: return "frame number out of range";
    case KESTREL_ERROR_MEMORY: return "out of memory";
    case KESTREL_ERROR_INTERNAL: return "internal error of the library";
    case KESTREL_ERROR_CANCELLED: return "cancelled";
    case KESTREL_ERROR_NO_AUDIO: return "the track has no audio to decode";
    default: return "unknown error";
  }
}

void Defaults(kestrel_settings* s) {
  // Clears the reserved space and the pointers too, so fields not set below read as 0 or null.
  std::memset(s, 0, sizeof *s);
  s->size = sizeof *s;
  s->threads = 0;
  s->cache_frames = 0;
  // -1 has to be set by hand: CheckSettings refuses 0 here, so a struct that was merely zeroed
  // would not pass.
  s->idct_algorithm = -1;
  s->yuvrgb_scale = -1;
}

// Why the settings cannot be taken; empty when they can.
std::string CheckSettings(const kestrel_settings& s) {
  // Has to come first: with another size the fields below may not lie where this build expects
  // them.
  if (s.size != sizeof s) return "settings of another size (not filled by kestrel_default_settings?)";
  if (s.threads < 0) return "settings.threads is negative";
  if (s.cache_frames < 0) return "settings.cache_frames is negative";
  if (s.idct_algorithm != -1 && (s.idct_algorithm < 1 || s.idct_algorithm > 5))
    return "settings.idct_algorithm is not -1 or 1..5";
  if (s.yuvrgb_scale < -1 || s.yuvrgb_scale > 1) return "settings.yuvrgb_scale is not -1, 0 or 1";
  if (s.picture_frames < 0 || s.picture_frames > 1) return "settings.picture_frames is not 0 or 1";
  if (s.index_cache < 0 || s.index_cache > 1) return "settings.index_cache is not 0 or 1";
  if (s.audio_drc < 0 || s.audio_drc > 4) return "settings.audio_drc is not 0..4";
  if (s.audio_downmix < 0 || s.audio_downmix > 1) return "settings.audio_downmix is not 0 or 1";
  return {};
}

// The tuning of a source opened with the settings.
kestrel::ServeTuning TuningOf(const kestrel_settings& s, kestrel_source* src) {
  // Threads and cache size pass through as they are, 0 included; what 0 means is left to the frame
  // source.
  kestrel::ServeTuning tuning;
  tuning.idct_algorithm = s.idct_algorithm;
  tuning.yuvrgb_scale = s.yuvrgb_scale;
  tuning.slice_threads = s.threads;
  tuning.cache_pictures = s.cache_frames;
  // The tuning keeps a pointer into src, so src must stay at its address for as long as the
  // decoder can report.
  tuning.slice_observer = &src->log;
  tuning.picture_frames = s.picture_frames != 0;
  return tuning;
}

// Opens the source with `open` (a FrameSource::Open) into *out; on failure
// *why says why.
template <typename OpenSource>
int OpenWith(kestrel_source** out, const kestrel_settings& s, std::string* why, OpenSource&& open) {
  *out = nullptr;
  // The comma sets the message and then yields the code, which keeps each refusal to one
  // statement.
  if (std::string bad = CheckSettings(s); !bad.empty()) return *why = bad, KESTREL_ERROR_ARGUMENT;
  kestrel_source* src = new (std::nothrow) kestrel_source(s);
  if (!src) return *why = "out of memory", KESTREL_ERROR_MEMORY;
  // A Guard of its own, inside the caller's: if opening throws, control still comes back here and
  // src is deleted below instead of leaking.
  const int rc = Guard([&] {
    const int r = open(src->source, TuningOf(s, src));
    *why = src->source.error();
    // The result of the open is returned without conversion and then compared with KESTREL_OK, so
    // the kServe codes and the KESTREL codes have to keep the same values.
    if (r == kestrel::kServeOk) {
      FillInfo(src);
      // The clock and the audio origin are taken from the opened project, so they can be filled
      // only after a successful open.
      src->clock = kestrel::ServedFrameClock(src->source.project(), src->source.info());
      src->audio.origin.window = src->source.project().window;
      // Shifts the setting so that 0 can stand for the default: 0 gives 2, while 1, 2, 3 and 4
      // give 0, 1, 2 and 3. The settings 0 and 3 therefore mean the same.
      src->audio.origin.dr_control = s.audio_drc == 0 ? 2 : s.audio_drc - 1;
      src->audio.origin.ds_downmix = s.audio_downmix;
    }
    return r;
  });
  if (rc != KESTREL_OK) {
    // An exception can leave the message empty, and then the code's general text stands in. *why
    // is a copy of the source's error, so it outlives the delete.
    if (why->empty()) *why = ErrorText(rc);
    delete src;
    return rc;
  }
  *out = src;
  return KESTREL_OK;
}

// Opens `path` with the settings into *out; on failure *why says why.
int Open(kestrel_source** out, const char* path, const kestrel_settings& s, std::string* why) {
  *out = nullptr;
  // Checked ahead of the settings, so a null path is the reason reported when both are wrong.
  if (!path) return *why = "no project path given", KESTREL_ERROR_ARGUMENT;
  const int rc =
      OpenWith(out, s, why, [&](kestrel::FrameSource& f, const kestrel::ServeTuning& t) { return f.Open(path, t); });
  // The audio side needs to know what the source was opened from. Here that is the project file;
  // Index records a job instead.
  if (rc == KESTREL_OK) (*out)->audio.origin.project_path = path;
  return rc;
}

void DefaultIndexOptions(kestrel_index_options* o) {
  // Zero is the default of each option: null texts, no progress callback, and 0 for the title,
  // chapters, angle and audio track.
  std::memset(o, 0, sizeof *o);
  o->size = sizeof *o;
}

// Why the options cannot be taken; empty when they can.
std::string CheckIndexOptions(const kestrel_index_options& o) {
  if (o.size != sizeof o) return "index options of another size (not filled by kestrel_default_index_options?)";
  if (o.title < 0 || o.angle < 0 || o.audio_track < 0) return "index options: a negative title, angle or audio track";
  // A last chapter of 0 leaves the end open: 3 with 0 passes, 3 with 5 passes, 3 with 2 is
  // refused.
  if (o.first_chapter < 0 || o.last_chapter < 0 || (o.last_chapter && o.last_chapter < o.first_chapter))
    return "index options: chapters not first_chapter..last_chapter from 1";
  return {};
}

// The indexing run of `kestrel project` into memory, and a source over it.
int Index(kestrel_source** out, const std::vector<std::string>& inputs, const kestrel_settings& s,
          const kestrel_index_options& o, std::string* why) {
  *out = nullptr;
  // OpenWith checks the settings again, but only after the indexing run. Checking here refuses bad
  // settings before that work is spent.
  if (std::string bad = CheckSettings(s); !bad.empty()) return *why = bad, KESTREL_ERROR_ARGUMENT;
  if (std::string bad = CheckIndexOptions(o); !bad.empty()) return *why = bad, KESTREL_ERROR_ARGUMENT;
  kestrel::IndexRequest req;
  kestrel::JobOptions& c = req.choices;
  c.inputs = inputs;
  c.title = o.title;
  c.first_chapter = o.first_chapter;
  c.last_chapter = o.last_chapter;
  c.angle = o.angle;
  c.audio_track = o.audio_track;
  // The texts are copied only when given, because building a std::string from a null pointer is
  // undefined. A null one keeps the default of the request.
  if (o.audio_language) c.audio_language = o.audio_language;
  if (o.project_path) req.project_path = o.project_path;
  if (o.from) c.from = o.from;
  if (o.to) c.to = o.to;
  req.cache = s.index_cache != 0;
  if (s.cache_dir) req.cache_dir = s.cache_dir;
  // Without a callback req.progress stays an empty function.
  if (o.progress)
    req.progress = [&](const kestrel::IndexProgress& at) {
      // Starts zeroed, so reserved fields reach the callback as 0, and the size tells it how much
      // of the struct is filled.
      kestrel_index_progress told{};
      told.size = sizeof told;
      told.complete = at.complete;
      told.bytes_done = at.bytes_done;
      told.bytes_total = at.bytes_total;
      told.pictures_done = at.pictures_done;
      told.pictures_total = at.pictures_total;
      // A nonzero answer from the callback stops the run, which then comes back as kCancelled.
      return o.progress(o.progress_user, &told) != 0;
    };
  // Notes do not fail the call, so they go to the log as information.
  c.note = [&](const std::string& text) {
    if (s.log) s.log(s.log_user, KESTREL_LOG_INFO, text.c_str());
  };
  std::shared_ptr<const kestrel::ProjectIndex> index;
  // Only kOk goes on to open a source. The others return at once with *out still null and the
  // reason IndexInputs put in *why. There is no default case, so a new status needs its own line
  // here.
  switch (kestrel::IndexInputs(req, &index, why)) {
    case kestrel::IndexStatus::kOk: break;
    case kestrel::IndexStatus::kInput: return KESTREL_ERROR_INPUT;
    case kestrel::IndexStatus::kChoice: return KESTREL_ERROR_ARGUMENT;
    case kestrel::IndexStatus::kCancelled: return KESTREL_ERROR_CANCELLED;
    case kestrel::IndexStatus::kDecode: return KESTREL_ERROR_DECODE;
    case kestrel::IndexStatus::kOutput: return KESTREL_ERROR_IO;
  }
  const int rc =
      OpenWith(out, s, why, [&](kestrel::FrameSource& f, const kestrel::ServeTuning& t) { return f.Open(*index, t); });
  // The counterpart of the project path in Open: the audio origin gets the job made from the
  // inputs and disc choices, even when a project file was also written.
  if (rc == KESTREL_OK) (*out)->audio.origin.job = req.Job();
  return rc;
}

// The inputs of an indexing call; false when there are none or one is null.
bool InputList(const char* const* inputs, size_t count, std::vector<std::string>* paths) {
  // Null entries are skipped, which leaves fewer paths than count: three inputs with one null give
  // 2, not 3, and the list is refused. A null array leaves no paths and fails the same way.
  for (size_t i = 0; inputs && i < count; ++i)
    if (inputs[i]) paths->emplace_back(inputs[i]);
  // The second test is needed for a count of 0, where the sizes would agree.
  return paths->size() == count && count > 0;
}

char TypeLetter(int8_t type) {
  static const char kLetters[] = {0, 'I', 'P', 'B', 'D'};
  // Types outside 0 to 4 give 0, as type 0 does, so the table is never read past its ends.
  return type >= 0 && type <= 4 ? kLetters[type] : 0;
}

// What the project and the frame's pictures say of frame n.
int FrameProps(kestrel_source* s, int64_t n, kestrel_frame_props* o) {
  kestrel::PictureFacts top, bottom;
  // Has to come before the rest: the code below indexes the frames and the clock by n without a
  // range check of its own.
  if (int rc = s->source.FramePictureFacts(n, &top, &bottom); rc != KESTREL_OK) return rc;
  const kestrel::ServeProject& pr = s->source.project();
  const kestrel::ServeInfo& info = s->source.info();
  const kestrel::FramePair& pair = pr.frames[static_cast<size_t>(n)];
  constexpr int64_t kBlack = kestrel::FramePair::kBlackField;
  const bool bottom_first = info.field_order == kestrel::FieldOrder::kBottomFirst;
  // Chooses the picture that speaks for the frame, the one of its first field. A black field has
  // no picture, so the other field is taken whatever the field order: a bottom-first frame with a
  // black bottom field uses its top picture.
  const bool first_is_bottom = pair.top == kBlack || (bottom_first && pair.bottom != kBlack);
  const int64_t first = first_is_bottom ? pair.bottom : pair.top;
  const kestrel::PictureFacts& facts = first_is_bottom ? bottom : top;
  o->pict_type = TypeLetter(facts.type);
  o->field_pict_type[0] = TypeLetter(top.type);
  o->field_pict_type[1] = TypeLetter(bottom.type);
  // Bit 0 is the repeat flag and the bit above it the top-first flag: code 2 gives 1 and 0, code 3
  // gives 1 and 1.
  const int code = pr.field_codes[static_cast<size_t>(first)];
  o->top_field_first = code >> 1;
  o->repeat_first_field = code & 1;
  // Fields from two different pictures never count as a progressive frame, whatever the pictures'
  // own flags say.
  o->progressive_frame = pair.top == pair.bottom && facts.progressive_frame;
  // Fields of pictures 7 and 8 give 1. Picture 7 twice, or picture 7 beside a black field, gives
  // 0.
  o->two_pictures = pair.top != pair.bottom && pair.top != kBlack && pair.bottom != kBlack;
  // 0 means whole frames, 1 bottom field first, 2 top field first. A progressive frame reports 0
  // even in an interlaced project.
  o->field_based = info.field_order == kestrel::FieldOrder::kProgressive || o->progressive_frame ? 0
                   : bottom_first                                                                ? 1
                                                                                                 : 2;
  // Ticks of the clock: rate_den / rate_num seconds each.
  const kestrel::FrameClock& c = s->clock;
  // The end of a frame is the start of the next, so the clock needs one more entry than there are
  // frames for the last frame to work.
  const int64_t start = c.starts[static_cast<size_t>(n)], end = c.starts[static_cast<size_t>(n) + 1];
  auto reduced = [](int64_t num, int64_t den, int64_t* out_num, int64_t* out_den) {
    // The divisor is 0 only when both numbers are, and then the result is 0/1.
    const int64_t g = std::gcd(num, den);
    *out_num = g ? num / g : 0, *out_den = g ? den / g : 1;
  };
  // With a clock of 30000/1001, a frame of two ticks gives 2002/30000, reduced to 1001/15000 of a
  // second.
  reduced((end - start) * c.rate_den, c.rate_num, &o->duration_num, &o->duration_den);
  reduced(start * c.rate_den, c.rate_num, &o->time_num, &o->time_den);
  // Thirty ticks of that clock are 30030/30000, reduced to 1001/1000, which gives 1.001 seconds.
  o->absolute_time = static_cast<double>(o->time_num) / static_cast<double>(o->time_den);
  o->sar_num = info.sar_num;
  o->sar_den = info.sar_den;
  // The position is that of the whole GOP holding the first field's picture, not of the picture
  // itself.
  const kestrel::ServeGop& gop = pr.gops[static_cast<size_t>(pr.GopOfPicture(first))];
  o->file = gop.location.file;
  o->block = gop.location.block;
  o->picture = first;
  const std::vector<int64_t>& marks = pr.window.chapters;
  // Counts the marks at or before n, which needs them in ascending order. With marks 0, 100 and
  // 250, frame 99 is in chapter 1 and frame 100 in chapter 2; without marks the chapter is 0.
  o->chapter = static_cast<int32_t>(std::upper_bound(marks.begin(), marks.end(), n) - marks.begin());
  return KESTREL_OK;
}

// An opening call: the settings (null: the defaults), every exception
// caught, and why it failed told to the log.
template <typename Body>
int OpenLogged(kestrel_source** out, const kestrel_settings* settings, Body&& body) {
  // Nothing can be handed back without out, so this is refused before the settings are looked at
  // and without a log message.
  if (!out) return KESTREL_ERROR_ARGUMENT;
  *out = nullptr;
  kestrel_settings defaults;
  Defaults(&defaults);
  const kestrel_settings& s = settings ? *settings : defaults;
  return Guard([&] {
    std::string why;
    const int rc = body(s, &why);
    // With another size the bytes at s.log need not be a callback, so it is not called then and
    // the caller learns of the mismatch by the returned code alone.
    if (rc != KESTREL_OK && s.log && s.size == sizeof s) s.log(s.log_user, KESTREL_LOG_ERROR, why.c_str());
    return rc;
  });
}

// The track's extracted WAV (made on the first call), or why there is none.
int AudioTrackOf(kestrel_source* s, int32_t track, const kestrel::AudioTrackData** out) {
  // The chosen track has a constant of its own on each side, so it is translated before the range
  // test, which is meant for plain track numbers.
  if (track == KESTREL_TRACK_CHOSEN)
    track = kestrel::AudioSource::kChosen;
  else if (track < 0 || track >= kestrel::AudioSource::kTracks)
    return KESTREL_ERROR_RANGE;
  const kestrel::AudioTrackData& t = s->audio.Track(track);
  // A negative descriptor marks a track that could not be made. write_failed then tells trouble
  // writing the extracted file from a track with nothing to decode.
  if (t.fd < 0) {
    s->log.Say(KESTREL_LOG_ERROR, t.error);
    return t.write_failed ? KESTREL_ERROR_IO : KESTREL_ERROR_NO_AUDIO;
  }
  *out = &t;
  return KESTREL_OK;
}

// An audio read: the arguments checked, the track made on first use, then
// `read` (told the track) fills the buffer.
template <typename Read>
int ReadAudio(kestrel_source* source, int32_t track, int64_t first, int64_t count, const void* buffer, Read&& read) {
  // A null buffer is allowed when count is 0. The last test keeps first + count from overflowing,
  // and its subtraction cannot overflow because a negative count was already refused.
  if (!source || first < 0 || count < 0 || (count > 0 && !buffer) || first > INT64_MAX - count)
    return KESTREL_ERROR_ARGUMENT;
  return Guard([&] {
    const kestrel::AudioTrackData* t = nullptr;
    // Runs for a count of 0 too, so an empty read still reports a track without audio.
    if (int rc = AudioTrackOf(source, track, &t); rc != KESTREL_OK) return rc;
    std::string why;
    if (!read(*t, &why)) {
      source->log.Say(KESTREL_LOG_ERROR, why);
      return KESTREL_ERROR_IO;
    }
    return KESTREL_OK;
  });
}

}  // namespace

extern "C" {

int kestrel_version(void) { return KESTREL_VERSION; }

const char* kestrel_error_string(int code) { return ErrorText(code); }

void kestrel_default_settings(kestrel_settings* settings) {
  if (settings) Defaults(settings);
}

kestrel_source* kestrel_open(const char* project_path, char* error, size_t error_size) {
  kestrel_settings s;
  Defaults(&s);
  // This entry takes no settings from the caller, so it fixes one thread itself. No log is set
  // either, and the reason for a failure goes into the error buffer.
  s.threads = 1;
  kestrel_source* out = nullptr;
  std::string why;
  const int rc = Guard([&] { return Open(&out, project_path, s, &why); });
  // Success writes an empty text, so no older message is left in the buffer. After an exception
  // why may be empty, and the general text of the code is used.
  CopyMessage(rc == KESTREL_OK ? std::string() : why.empty() ? ErrorText(rc) : why, error, error_size);
  return out;
}

int kestrel_open2(kestrel_source** out, const char* project_path, const kestrel_settings* settings) {
  return OpenLogged(out, settings,
                    [&](const kestrel_settings& s, std::string* why) { return Open(out, project_path, s, why); });
}

int kestrel_index(kestrel_source** out, const char* const* inputs, size_t count, const kestrel_settings* settings,
                  kestrel_progress_callback progress, void* user) {
  return OpenLogged(out, settings, [&](const kestrel_settings& s, std::string* why) {
    std::vector<std::string> paths;
    if (!InputList(inputs, count, &paths)) return *why = "no inputs given", KESTREL_ERROR_ARGUMENT;
    // The percent of the bytes, through the progress of kestrel_index2.
    struct Percent {
      kestrel_progress_callback to;
      void* user;
    } percent{progress, user};
    // This older, simpler form runs on the same Index as kestrel_index2, with default options and
    // only the progress filled in.
    kestrel_index_options o;
    DefaultIndexOptions(&o);
    if (progress) {
      // A lambda without captures converts to the plain function pointer the options need, so the
      // callback and its user pointer travel through progress_user. The callback's answer is
      // passed on, so nonzero stops the run here too.
      o.progress = [](void* u, const kestrel_index_progress* at) {
        const Percent& p = *static_cast<const Percent*>(u);
        // Multiplies before dividing, as whole-number division would otherwise give 0 until the
        // end: 1500000000 of 4000000000 bytes gives 37. An unknown total of 0 reports 0 instead of
        // dividing by it.
        return p.to(p.user, at->bytes_total > 0 ? static_cast<int>(at->bytes_done * 100 / at->bytes_total) : 0);
      };
      o.progress_user = &percent;
    }
    return Index(out, paths, s, o, why);
  });
}

void kestrel_default_index_options(kestrel_index_options* options) {
  if (options) DefaultIndexOptions(options);
}

int kestrel_index2(kestrel_source** out, const char* const* inputs, size_t count, const kestrel_settings* settings,
                   const kestrel_index_options* options) {
  return OpenLogged(out, settings, [&](const kestrel_settings& s, std::string* why) {
    std::vector<std::string> paths;
    if (!InputList(inputs, count, &paths)) return *why = "no inputs given", KESTREL_ERROR_ARGUMENT;
    kestrel_index_options defaults;
    DefaultIndexOptions(&defaults);
    // Null options mean the defaults. Given ones are checked in Index, size included.
    return Index(out, paths, s, options ? *options : defaults, why);
  });
}

int kestrel_set_format(kestrel_source* source, int32_t pixel_format) {
  if (!source) return KESTREL_ERROR_ARGUMENT;
  return Guard([&] {
    // The program's own forms are not part of the interface: they count as unknown.
    const bool offered = pixel_format >= KESTREL_PIXEL_YUV422P && pixel_format <= KESTREL_PIXEL_RGB24;
    const int rc = source->source.SetFormat(static_cast<kestrel::ServeFormat>(offered ? pixel_format : 0));
    // Runs whether or not the format was accepted, so the caller's info matches what the source
    // now serves.
    FillInfo(source);
    return rc;
  });
}

// The pointer leads into the source itself: it shows the new values after kestrel_set_format and
// ends with kestrel_close.
const kestrel_info* kestrel_get_info(const kestrel_source* source) { return source ? &source->info : nullptr; }

int kestrel_get_frame(kestrel_source* source, int64_t n, uint8_t* const planes[], const ptrdiff_t strides[]) {
  if (!source) return KESTREL_ERROR_ARGUMENT;
  return Guard([&] {
    // Set before decoding, so damage met on the way is reported under this frame, including damage
    // in other pictures decoded for it.
    source->log.SetFrame(n);
    return source->source.GetFrame(n, planes, strides);
  });
}

int kestrel_get_frame_props(kestrel_source* source, int64_t n, kestrel_frame_props* props) {
  // The caller has to set size beforehand. It must reach at least up to pict_type, or there would
  // be no room for the leading fields.
  if (!source || !props || props->size < offsetof(kestrel_frame_props, pict_type)) return KESTREL_ERROR_ARGUMENT;
  return Guard([&] {
    source->log.SetFrame(n);
    // Filled aside and copied only on success, so a failed call leaves the caller's struct as it
    // was.
    kestrel_frame_props all{};
    if (int rc = FrameProps(source, n, &all); rc != KESTREL_OK) return rc;
    // A caller with a shorter struct gets just the fields it has room for; in a longer one the
    // bytes past ours stay untouched.
    const size_t size = std::min<size_t>(props->size, sizeof all);
    // The copy covers the size field too, so the caller's own value is put back in first.
    all.size = props->size;
    std::memcpy(props, &all, size);
    return KESTREL_OK;
  });
}

int kestrel_write_timecodes(kestrel_source* source, const char* path, int64_t first, int64_t count) {
  if (!source || !path) return KESTREL_ERROR_ARGUMENT;
  return Guard([&] {
    const kestrel_info& i = source->info;
    // A negative count means up to the end: from frame 40 of 100 it becomes 60.
    if (count < 0) count = i.frame_count - first;
    // Starting right at the end is allowed and gives no frames. Comparing with the difference
    // avoids a sum first + count that could overflow.
    if (first < 0 || first > i.frame_count || count > i.frame_count - first) return KESTREL_ERROR_RANGE;
    std::string why;
    if (!kestrel::WriteTimecodes(path, source->clock, first, count, &why)) {
      source->log.Say(KESTREL_LOG_ERROR, why);
      return KESTREL_ERROR_IO;
    }
    return KESTREL_OK;
  });
}

int kestrel_get_audio_info(kestrel_source* source, int32_t track, kestrel_audio_info* info) {
  // Only the size field itself has to fit, since the copy below is cut to the caller's size.
  if (!source || !info || info->size < sizeof(uint32_t)) return KESTREL_ERROR_ARGUMENT;
  return Guard([&] {
    const kestrel::AudioTrackData* t = nullptr;
    // The first call for a track extracts it, so even asking for its info can take long and can
    // fail as a read does.
    if (int rc = AudioTrackOf(source, track, &t); rc != KESTREL_OK) return rc;
    kestrel_audio_info all{};
    all.size = info->size;
    all.sample_rate = t->sample_rate;
    all.channels = t->channels;
    all.bits_per_sample = t->bits;
    all.block_align = t->block_align;
    all.sample_count = t->sample_count;
    std::memcpy(info, &all, std::min<size_t>(info->size, sizeof all));
    return KESTREL_OK;
  });
}

int kestrel_get_audio(kestrel_source* source, int32_t track, int64_t first_sample, int64_t count, void* buffer) {
  // ReadAudio has checked the arguments and made the track by the time this runs, so it only has
  // to fetch the samples.
  return ReadAudio(source, track, first_sample, count, buffer, [&](const kestrel::AudioTrackData& t, std::string* why) {
    return source->audio.Read(t, first_sample, count, static_cast<uint8_t*>(buffer), why);
  });
}

int kestrel_get_audio_float(kestrel_source* source, int32_t track, int64_t first_sample, int64_t count, float* buffer) {
  return ReadAudio(source, track, first_sample, count, buffer, [&](const kestrel::AudioTrackData& t, std::string* why) {
    return source->audio.ReadFloat(t, first_sample, count, buffer, why);
  });
}

const char* kestrel_last_error(const kestrel_source* source) {
  // This is the frame source's own error. Failures of audio and timecode calls are told through
  // the log callback.
  return source ? source->source.error().c_str() : "no source";
}

// Null is allowed, as deleting it does nothing. The pointer from kestrel_get_info must not be used
// afterwards.
void kestrel_close(kestrel_source* source) {
  // A destructor that throws ends the program; none of the source's does.
  delete source;
}

}  // extern "C"
