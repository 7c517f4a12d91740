#pragma once

// Helpers for the WAV tests: scratch directories, raw files, command output.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kestrel::test {

// A fresh directory, removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrel-audio-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

inline void Append16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Append32(std::vector<uint8_t>& b, uint32_t v) {
  Append16(b, v);
  Append16(b, v >> 16);
}
inline void AppendTag(std::vector<uint8_t>& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tag[i]));
}

inline std::vector<uint8_t> SamplesToBytes(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}

inline std::vector<int16_t> BytesToSamples(const uint8_t* p, size_t bytes) {
  std::vector<int16_t> s(bytes / 2);
  std::memcpy(s.data(), p, s.size() * 2);
  return s;
}

// Interleaved stereo white noise over the full 16-bit range.
inline std::vector<int16_t> NoiseFrames(size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<int16_t> s(2 * frames);
  for (auto& v : s) v = int16_t(any(rng));
  return s;
}

// A WAV file built by hand (independent of the writer under test).
struct HandWav {
  uint16_t format = 1;
  uint16_t channels = 2;
  uint32_t rate = 48000;
  uint16_t block_align = 4;
  uint16_t bits = 16;
  uint32_t fmt_size = 16;        // a larger value adds zero bytes to the chunk
  bool junk_before_fmt = false;  // a "LIST" chunk of odd size before "fmt "
  bool with_data = true;
  int64_t data_size_field = -1;  // -1: the real size
  std::vector<uint8_t> data;

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> b;
    b.reserve(64 + data.size());
    AppendTag(b, "RIFF");
    Append32(b, 0);
    AppendTag(b, "WAVE");
    if (junk_before_fmt) {
      AppendTag(b, "LIST");
      Append32(b, 5);
      for (uint8_t v : {'a', 'b', 'c', 'd', 'e', '\0'}) b.push_back(v);  // 5 bytes and the pad byte
    }
    AppendTag(b, "fmt ");
    Append32(b, fmt_size);
    Append16(b, format);
    Append16(b, channels);
    Append32(b, rate);
    Append32(b, rate * block_align);
    Append16(b, block_align);
    Append16(b, bits);
    for (uint32_t i = 16; i < fmt_size; ++i) b.push_back(0);
    if (with_data) {
      AppendTag(b, "data");
      Append32(b, data_size_field >= 0 ? uint32_t(data_size_field) : uint32_t(data.size()));
      b.insert(b.end(), data.begin(), data.end());
    }
    const uint32_t riff = uint32_t(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
  }
};

// Standard output of a shell command.
inline std::string RunCommand(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace kestrel::test
