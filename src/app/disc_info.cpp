#include "app/disc_info.h"

#include <cstdio>

namespace kestrel {

namespace {

std::string Hex(int id) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", id);
  return b;
}

// Seconds as H:MM:SS.mmm.
std::string Clock(double s) {
  const long long ms = static_cast<long long>(s * 1000 + 0.5);
  char b[32];
  std::snprintf(b, sizeof b, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return b;
}

std::string Number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", v);
  return b;
}

std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) q += c;
  }
  return q + "\"";
}

std::string OrNone(const std::string& s) { return s.empty() ? "--" : s; }

}  // namespace

void PrintDiscText(const Disc& disc) {
  std::printf("disc:        %s (%s)\n", disc.path.c_str(), disc.image ? "image" : "folder");
  std::printf("titles:      %zu, the longest is title %d\n", disc.titles.size(), disc.titles[disc.longest].number);
  for (const DiscTitle& t : disc.titles) {
    std::printf("title %d:     title set %d, %s, %lld frames, %s, %d angle%s%s\n", t.number, t.title_set,
                Clock(t.duration_seconds).c_str(), static_cast<long long>(t.frames), t.display_aspect.c_str(), t.angles,
                t.angles == 1 ? "" : "s", &t == &disc.titles[disc.longest] ? " (longest)" : "");
    for (const DiscChapter& c : t.chapters)
      std::printf("  chapter %d: frame %lld, %lld frames, at %s\n", c.number, static_cast<long long>(c.start_frame),
                  static_cast<long long>(c.frames), Clock(c.start_seconds).c_str());
    for (const DiscAudio& a : t.audio)
      std::printf("  audio %d:   %s, %s, %d ch, %d Hz, stream %s (--audio-track %d)\n", a.number,
                  OrNone(a.language).c_str(), a.format.c_str(), a.channels, a.sample_rate, Hex(a.stream_id).c_str(),
                  a.number);
    for (const DiscSubtitle& s : t.subtitles)
      std::printf("  subtitle %d: %s, stream %s\n", s.number, OrNone(s.language).c_str(), Hex(s.stream_id).c_str());
  }
}

std::string DiscJson(const Disc& disc) {
  std::string j = "{\"titles\":[";
  for (size_t i = 0; i < disc.titles.size(); ++i) {
    const DiscTitle& t = disc.titles[i];
    j += i ? "," : "";
    j += "{\"number\":" + std::to_string(t.number) + ",\"title_set\":" + std::to_string(t.title_set) +
         ",\"duration_seconds\":" + Number(t.duration_seconds) + ",\"frames\":" + std::to_string(t.frames) +
         ",\"angles\":" + std::to_string(t.angles) + ",\"display_aspect\":" + Quoted(t.display_aspect) +
         ",\"chapters\":[";
    for (size_t k = 0; k < t.chapters.size(); ++k) {
      const DiscChapter& c = t.chapters[k];
      j += (k ? "," : "") + std::string("{\"number\":") + std::to_string(c.number) +
           ",\"start_frame\":" + std::to_string(c.start_frame) + ",\"frames\":" + std::to_string(c.frames) +
           ",\"start_seconds\":" + Number(c.start_seconds) + "}";
    }
    j += "],\"audio\":[";
    for (size_t k = 0; k < t.audio.size(); ++k) {
      const DiscAudio& a = t.audio[k];
      j += (k ? "," : "") + std::string("{\"number\":") + std::to_string(a.number) +
           ",\"language\":" + Quoted(a.language) + ",\"format\":" + Quoted(a.format) +
           ",\"channels\":" + std::to_string(a.channels) + ",\"sample_rate\":" + std::to_string(a.sample_rate) +
           ",\"stream_id\":" + Quoted(Hex(a.stream_id)) + "}";
    }
    j += "],\"subtitles\":[";
    for (size_t k = 0; k < t.subtitles.size(); ++k) {
      const DiscSubtitle& s = t.subtitles[k];
      j += (k ? "," : "") + std::string("{\"number\":") + std::to_string(s.number) +
           ",\"language\":" + Quoted(s.language) + ",\"stream_id\":" + Quoted(Hex(s.stream_id)) + "}";
    }
    j += "]}";
  }
  j += "],\"longest_title\":" + std::to_string(disc.titles.empty() ? 0 : disc.titles[disc.longest].number) + "}";
  return j;
}

}  // namespace kestrel

#include "app/jobs.h"
#include "app/threaded_jobs.h"
#include "input/stream_scan.h"
#include "lib/frame_source.h"
#include "run/program.h"

namespace kestrel {

int InfoOfDisc(const std::string& input, bool json, std::vector<std::string>* inputs) {
  if (!LooksLikeDisc(input)) return -1;
  Disc disc;
  std::vector<std::string> vobs;
  std::string error;
  switch (OpenDisc(input, &disc, &vobs, &error)) {
    case DiscStatus::kOk:
      if (json)
        std::printf("%s\n", DiscJson(disc).c_str());
      else
        PrintDiscText(disc);
      return 0;
    case DiscStatus::kNotDisc: return -1;
    case DiscStatus::kVobsOnly:
      std::fprintf(stderr, "kestrel: warning: %s: opening its %zu VOB%s as one list of files\n", error.c_str(),
                   vobs.size(), vobs.size() == 1 ? "" : "s");
      *inputs = vobs;
      return -1;
    case DiscStatus::kDamaged:
    case DiscStatus::kEncrypted:
    case DiscStatus::kError: break;
  }
  std::fprintf(stderr, "kestrel: %s\n", error.c_str());
  return 1;
}

namespace {

const char* FormatName(TrackFormat f) {
  switch (f) {
    case kTrackAc3: return "ac3";
    case kTrackLpcm: return "lpcm";
    case kTrackMpa: return "mpeg";
    case kTrackDts: return "dts";
    default: return "unknown";
  }
}

}  // namespace

bool PlainInputJson(Program& p, std::string* json, std::string* error) {
  DiscTitle t;
  t.number = 1;
  const int ar = p.video.sequence().aspect_ratio_information;
  t.display_aspect = ar == 3 ? "16:9" : ar == 4 ? "2.21:1" : ar == 1 ? "1:1" : "4:3";
  {
    IndexFile index;
    if (!index.Prepare(p, "", error)) return false;
    p.project.base = index.path().substr(0, index.path().size() - 4);
    p.run.display_on.store(0);
    JobOptions whole;
    if (!RunRangeJob(p, whole)) return *error = "the indexing pass stopped", false;
    if (!p.project.error.empty()) return *error = p.project.error, false;
    FrameSource source;
    if (source.Open(index.path(), ServeTuning{}) != kServeOk) return *error = source.error(), false;
    t.frames = source.info().frame_count;
    t.rate_num = source.info().fps_num;
    t.rate_den = source.info().fps_den;
  }
  t.duration_seconds = t.rate_num > 0 ? static_cast<double>(t.frames) * t.rate_den / t.rate_num : 0;
  DiscChapter whole;
  whole.number = 1;
  whole.frames = t.frames;
  t.chapters.push_back(whole);
  if (p.stream_kind == kProgramStream) {
    const std::vector<uint8_t> start = ReadInputStart(p.files, kScanBytes);
    for (const AudioStreamInfo& a : ScanProgramStream(start.data(), start.size()).audio) {
      if (a.track < 0) continue;
      DiscAudio d;
      d.number = a.track + 1;
      d.format = FormatName(a.format);
      d.channels = a.channels;
      d.sample_rate = a.sample_rate;
      d.stream_id = a.substream >= 0 ? a.substream : a.stream_id;
      t.audio.push_back(d);
    }
  }
  Disc disc;
  disc.titles.push_back(t);
  *json = DiscJson(disc);
  return true;
}

}  // namespace kestrel
