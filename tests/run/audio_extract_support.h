#pragma once

// Oracles for the audio extraction tests: ffprobe's packet list of a stream,
// ffmpeg's demuxed and decoded audio, WAV headers, and copies of a program
// stream with the audio time stamps moved (to give exact delays).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"

namespace kestrel::testing {

namespace fs = std::filesystem;

inline std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::string s = ReadFileText(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A fresh, empty directory for one test.
inline fs::path FreshDir(const std::string& name) {
  fs::path dir = TempDir("audio") / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct CliResult {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the kestrel binary with `args` (already quoted) in `dir`, after the
// shell commands `prefix` (e.g. "ulimit -f 64;").
inline CliResult RunKestrel(const fs::path& dir, const std::string& args, const std::string& prefix = "") {
  const fs::path out = dir / ".stdout", err = dir / ".stderr";
  std::string cmd = "cd " + Q(dir.string()) + " && " + prefix + Q(KESTREL_BINARY) + " " + args + " >" +
                    Q(out.string()) + " 2>" + Q(err.string()) + " </dev/null";
  int status = std::system(cmd.c_str());
  CliResult r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFileText(out);
  r.err = ReadFileText(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

struct ProbePacket {
  std::string type;  // "video", "audio", "data"
  int stream = -1;
  int64_t pts = -1;
  int64_t pos = -1;  // -1: not at a packet start (a frame found inside a PES)
  int64_t size = 0;
  bool key = false;
};

inline std::vector<ProbePacket> ProbePackets(const std::string& file) {
  std::string text = Capture(
      "ffprobe -v error -show_entries packet=codec_type,stream_index,pts,pos,size,flags "
      "-of compact=p=0 " +
      Q(file));
  std::vector<ProbePacket> list;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ProbePacket pk;
    std::istringstream fields(line);
    std::string f;
    while (std::getline(fields, f, '|')) {
      size_t eq = f.find('=');
      if (eq == std::string::npos) continue;
      std::string k = f.substr(0, eq), v = f.substr(eq + 1);
      if (k == "codec_type")
        pk.type = v;
      else if (k == "stream_index")
        pk.stream = std::stoi(v);
      else if (k == "pts")
        pk.pts = v == "N/A" ? -1 : std::stoll(v);
      else if (k == "pos")
        pk.pos = v == "N/A" ? -1 : std::stoll(v);
      else if (k == "size")
        pk.size = std::stoll(v);
      else if (k == "flags")
        pk.key = !v.empty() && v[0] == 'K';
    }
    list.push_back(pk);
  }
  return list;
}

// The ffprobe stream index of the stream with this id ("0x80", "0x1c0").
inline int StreamIndexOfId(const std::string& file, const std::string& id) {
  std::string text = Capture("ffprobe -v error -show_entries stream=index,id -of csv=p=0 " + Q(file));
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t comma = line.find(',');
    if (comma != std::string::npos && line.substr(comma + 1) == id) return std::stoi(line.substr(0, comma));
  }
  return -1;
}

// Where a run that starts reading at from_byte picks the audio up: the first
// key video packet there or later, and the first packet of the audio stream
// that begins after it, with the bytes of that stream before it.
struct AudioStart {
  bool found = false;
  int64_t video_pts = 0;
  int64_t audio_pts = 0;
  int64_t bytes_before = 0;
  int32_t delay_ms = 0;  // as a signed 32-bit tick difference / 90, truncated
};

// which: 0 for the first such audio packet, 1 for the one after it, ...
inline AudioStart FirstAudioAfterVideo(const std::vector<ProbePacket>& pk, int audio_stream, int64_t from_byte,
                                       int which = 0) {
  AudioStart s;
  int64_t vpos = -1;
  for (const ProbePacket& p : pk)
    if (p.type == "video" && p.key && p.pos >= from_byte) {
      vpos = p.pos;
      s.video_pts = p.pts;
      break;
    }
  if (vpos < 0) return s;
  int64_t before = 0;
  for (const ProbePacket& p : pk) {
    if (p.stream != audio_stream) continue;
    if (p.pos > vpos && which-- == 0) {
      s.found = true;
      s.audio_pts = p.pts;
      s.bytes_before = before;
      s.delay_ms = static_cast<int32_t>(static_cast<uint32_t>(p.pts - s.video_pts)) / 90;
      return s;
    }
    before += p.size;
  }
  return s;
}

// The PES packets of a program stream: where each starts, its stream id,
// where its payload starts (behind the PES header) and ends.
struct PesPacket {
  size_t pos = 0;
  int code = 0;
  size_t payload = 0;
  size_t end = 0;
};

inline std::vector<PesPacket> PesPackets(const std::vector<uint8_t>& d) {
  std::vector<PesPacket> list;
  size_t i = 0;
  while (i + 14 < d.size()) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
      ++i;
      continue;
    }
    const int code = d[i + 3];
    if (code == 0xBA) {
      i += 14 + (d[i + 13] & 7);
      continue;
    }
    if (code < 0xBB) {
      i += 4;
      continue;
    }
    PesPacket pk;
    pk.pos = i;
    pk.code = code;
    pk.end = std::min(d.size(), i + 6 + ((size_t{d[i + 4]} << 8) | d[i + 5]));
    pk.payload = (d[i + 6] & 0xC0) == 0x80 ? i + 9 + d[i + 8] : i + 6;
    list.push_back(pk);
    i = pk.end;
  }
  return list;
}

// Adds delta (90 kHz ticks) to the PTS of every audio PES packet (private
// stream 1 and MPEG audio) of a program stream.
inline std::vector<uint8_t> ShiftAudioPts(std::vector<uint8_t> d, int64_t delta) {
  for (const PesPacket& pk : PesPackets(d)) {
    const bool audio = pk.code == 0xBD || (pk.code >= 0xC0 && pk.code <= 0xC7);
    if (!audio || pk.payload == pk.pos + 6 || !(d[pk.pos + 7] & 0x80)) continue;
    uint8_t* b = &d[pk.pos + 9];
    int64_t pts = (int64_t{b[0] & 0x0E} << 29) | (int64_t{b[1]} << 22) | (int64_t{b[2] & 0xFE} << 14) |
                  (int64_t{b[3]} << 7) | (b[4] >> 1);
    pts = (pts + delta) & ((int64_t{1} << 33) - 1);
    b[0] = static_cast<uint8_t>((b[0] & 0xF0) | ((pts >> 29) & 0x0E) | 1);
    b[1] = static_cast<uint8_t>(pts >> 22);
    b[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
    b[3] = static_cast<uint8_t>(pts >> 7);
    b[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
  }
  return d;
}

// A copy of `fixture` in `dir` whose first audio packet after the first
// video key packet lies `ticks` after that picture.
inline fs::path WithAudioDelay(const std::string& fixture, const std::string& audio_id, int64_t ticks,
                               const fs::path& dir, const std::string& name) {
  const std::string src = FixturePath(fixture);
  AudioStart s = FirstAudioAfterVideo(ProbePackets(src), StreamIndexOfId(src, audio_id), 0);
  EXPECT_TRUE(s.found) << fixture;
  fs::path out = dir / name;
  WriteFile(out, ShiftAudioPts(ReadBytes(src), s.video_pts + ticks - s.audio_pts));
  return out;
}

// The audio stream `map` ("0:a:0") of a file as ffmpeg writes it: copied
// into `format` or decoded to s16le stereo (extra: decoder options).
inline std::vector<uint8_t> FfmpegAudio(const std::string& file, const std::string& map, const std::string& format,
                                        const std::string& extra = "") {
  fs::path out = TempDir("audio") / ("ffmpeg-" + std::to_string(std::hash<std::string>{}(file + map + format + extra)));
  std::string codec = format == "s16le" ? "-c:a pcm_s16le -ac 2" : "-c:a copy";
  std::string cmd = "ffmpeg -v error -nostdin -y " + extra + " -i " + Q(file) + " -map " + map + " " + codec + " -f " +
                    format + " " + Q(out.string());
  EXPECT_EQ(Shell(cmd), 0) << cmd;
  std::vector<uint8_t> bytes = ReadBytes(out);
  fs::remove(out);
  return bytes;
}

struct WavFile {
  bool ok = false;
  uint32_t rate = 0;
  uint32_t riff_size = 0;
  uint32_t data_size = 0;
  std::vector<uint8_t> data;  // everything after the 44-byte header
};

inline WavFile ReadWav(const fs::path& path) {
  WavFile w;
  std::vector<uint8_t> b = ReadBytes(path);
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") return w;
  auto u32 = [&](size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
  };
  w.ok = true;
  w.riff_size = u32(4);
  w.rate = u32(24);
  w.data_size = u32(40);
  w.data.assign(b.begin() + 44, b.end());
  return w;
}

inline std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes, size_t from = 0) {
  std::vector<int16_t> s;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) s.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
  return s;
}

inline int PeakOf(const std::vector<int16_t>& s) {
  int peak = 0;
  for (int16_t v : s) peak = std::max(peak, std::abs(int{v}));
  return peak;
}

// Largest sample difference of two sample runs of equal length.
inline int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int d = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::abs(int{a[i]} - int{b[i]}));
  return d;
}

inline bool AllZero(const std::vector<uint8_t>& b, size_t from, size_t count) {
  if (from + count > b.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (b[i] != 0) return false;
  return true;
}

}  // namespace kestrel::testing
