// The library's audio: `kestrel project`'s run with the track selected,
// writing into a private temporary directory that is removed at once; the
// WAV stays open, unlinked, for the source's life.

#include "lib/audio_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/disc_info.h"
#include "app/jobs.h"
#include "run/program.h"
#include "run/run_project.h"

namespace kestrel {

namespace {

namespace fs = std::filesystem;

uint32_t Le32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }
uint16_t Le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

bool ReadAll(int fd, int64_t at, uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got, at += got, n -= static_cast<size_t>(got);
  }
  return true;
}

// The fmt and data chunks of the WAV open on t.fd.
bool ParseWav(AudioTrackData* t) {
  uint8_t head[12];
  if (!ReadAll(t->fd, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) || std::memcmp(head + 8, "WAVE", 4))
    return t->error = "the extracted WAV has no RIFF header", false;
  const int64_t size = ::lseek(t->fd, 0, SEEK_END);
  bool have_fmt = false;
  for (int64_t at = 12; at + 8 <= size;) {
    uint8_t chunk[24];
    if (!ReadAll(t->fd, at, chunk, 8)) break;
    const int64_t length = Le32(chunk + 4);
    if (!std::memcmp(chunk, "fmt ", 4) && length >= 16 && ReadAll(t->fd, at + 8, chunk + 8, 16)) {
      t->channels = Le16(chunk + 10);
      t->sample_rate = static_cast<int32_t>(Le32(chunk + 12));
      t->block_align = Le16(chunk + 20);
      t->bits = Le16(chunk + 22);
      have_fmt = t->block_align > 0;
    } else if (!std::memcmp(chunk, "data", 4) && have_fmt) {
      t->data_offset = at + 8;
      // A header the run could not complete: the file's end counts.
      const int64_t bytes = std::min(length, size - t->data_offset);
      t->sample_count = bytes / t->block_align;
      return true;
    }
    at += 8 + length + (length & 1);
  }
  return t->error = "the extracted WAV has no data chunk", false;
}

// The run of `kestrel project` with the track selected, its files under dir.
void Extract(const AudioOrigin& o, int track, const fs::path& dir, AudioTrackData* t) {
  auto p = std::make_unique<Program>();
  JobOptions job = o.job;
  job.quiet = true;
  job.note = [](const std::string&) {};  // told when the source was opened
  const bool chosen = track == AudioSource::kChosen;
  if (!chosen) job.audio_track = 0, job.audio_language.clear();
  // Nothing chosen: a disc's first track, or a plain input's first.
  if (chosen && !job.audio_track && job.audio_language.empty()) job.audio_track = 1;
  std::string why;
  if (!o.project_path.empty()) {
    if (!LoadProjectHeader(*p, o.project_path, &why)) return void(t->error = why);
    if (chosen) track = 0;
  } else {
    job.poll = nullptr;
    if (!OpenInputs(*p, job, &why)) return void(t->error = why);
  }
  if (!chosen || !o.project_path.empty()) p->settings.Track_Number = track;
  p->settings.DR_Control = o.dr_control;
  p->settings.DS_Downmix = o.ds_downmix;
  const std::string base = (dir / "a").string();
  if (!OpenProjectFile(*p, base)) return void(t->error = p->project.error);
  p->run.project_output_active.store(1);
  p->run.display_on.store(0);
  const bool ran = RunRangeJob(*p, job);
  if (!ran) return void(t->error = "the audio run stopped: " + p->run.error);
  // Cut to the served frames as `kestrel project --from/--to` cuts its WAV.
  p->project.frames = o.window;
  CutAudioToFrames(*p);
  // A WAV the run could not write whole (a full disk) is not served short.
  if (!p->audio.output_errors.empty()) {
    t->write_failed = true;
    return void(t->error = p->audio.output_errors.front());
  }
  const WavOutput& w = p->audio.wav;
  if (w.name.empty() || !(w.lpcm_started || w.ac3_started))
    return void(t->error = (chosen ? "the chosen track" : "track " + std::to_string(track + 1)) +
                           " has no AC-3 or LPCM audio to decode");
  t->fd = ::open(w.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (t->fd < 0) return void(t->error = "cannot open the extracted WAV: " + std::string(std::strerror(errno)));
  if (!ParseWav(t)) ::close(t->fd), t->fd = -1;
}

}  // namespace

AudioSource::~AudioSource() {
  for (AudioTrackData& t : tracks_)
    if (t.fd >= 0) ::close(t.fd);
}

const AudioTrackData& AudioSource::Track(int track) {
  AudioTrackData& t = tracks_[track];
  if (t.made) return t;
  t.made = true;
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "kestrel-audio-XXXXXX").string();
  if (ec || !::mkdtemp(pattern.data())) {
    t.error = "cannot create a temporary directory: " + std::string(std::strerror(errno));
    return t;
  }
  const fs::path dir = pattern;
  Extract(origin, track, dir, &t);
  fs::remove_all(dir, ec);
  return t;
}

bool AudioSource::Read(const AudioTrackData& t, int64_t first, int64_t count, uint8_t* out, std::string* why) const {
  const size_t block = static_cast<size_t>(t.block_align);
  const int64_t from = std::clamp<int64_t>(first, 0, t.sample_count);
  const int64_t to = std::clamp<int64_t>(first + count, 0, t.sample_count);
  const int64_t lead = std::clamp<int64_t>(-first, 0, count);  // before sample 0
  std::memset(out, 0, static_cast<size_t>(lead) * block);
  if (to > from &&
      !ReadAll(t.fd, t.data_offset + from * t.block_align, out + lead * block, static_cast<size_t>(to - from) * block))
    return *why = "reading the extracted WAV failed", false;
  const int64_t done = lead + std::max<int64_t>(0, to - from);
  std::memset(out + done * block, 0, static_cast<size_t>(count - done) * block);
  return true;
}

bool AudioSource::ReadFloat(const AudioTrackData& t, int64_t first, int64_t count, float* out, std::string* why) const {
  if (t.bits != 16 || t.channels <= 0 || t.block_align != 2 * t.channels)
    return *why = "the track's samples are not 16-bit", false;
  // A slice at a time through a small buffer: the caller's floats are the only large one.
  constexpr int64_t kSlice = 4096;
  int16_t slice[kSlice * 8];
  const int64_t per_slice = std::min<int64_t>(kSlice, kSlice * 8 / t.channels);
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(per_slice, count - done);
    if (!Read(t, first + done, n, reinterpret_cast<uint8_t*>(slice), why)) return false;
    const int64_t values = n * t.channels;
    for (int64_t i = 0; i < values; ++i) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(&slice[i]);
      *out++ = static_cast<float>(static_cast<int16_t>(b[0] | b[1] << 8)) * (1.0f / 32768.0f);
    }
    done += n;
  }
  return true;
}

}  // namespace kestrel
