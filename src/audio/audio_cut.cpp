#include "audio/audio_cut.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/ac3.h"
#include "audio/dts.h"

namespace kestrel {

namespace {

// An open file, closed on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool Failed(const std::string& path, std::string* error) {
  *error = "cutting " + path + ": " + std::strerror(errno ? errno : EIO);
  return false;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// One frame at the start of `h` (at least kHeaderBytes of it): its size in
// bytes and length in seconds; size 0 when no frame starts there.
struct FrameShape {
  size_t bytes = 0;
  double seconds = 0;
};
constexpr size_t kHeaderBytes = kDtsHeaderBytes;  // the longest a shape reads

FrameShape Ac3Frame(const uint8_t* h) {
  if (h[0] != 0x0B || h[1] != 0x77) return {};
  const int fscod = h[4] >> 6, frmsizecod = h[4] & 0x3F;
  const uint32_t rate = Ac3SampleRate(fscod);
  const uint32_t words = Ac3FrameSizeWords(frmsizecod, fscod);
  if (rate == 0 || words == 0) return {};
  return {size_t{words} * 2, 1536.0 / rate};
}

FrameShape DtsFrame(const uint8_t* h) {
  DtsHeader d;
  if (!ParseDtsHeader(h, &d)) return {};
  return {d.bytes, static_cast<double>(d.samples) / d.sample_rate};
}

FrameShape MpegAudioFrame(const uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return {};
  const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = 4 - ((h[1] >> 1) & 3);
  const int bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 4 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return {};
  static const int kKbps[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II, III
  };
  static const int kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int kbps = kKbps[mpeg1 ? layer - 1 : layer == 1 ? 3 : 4][bitrate_index];
  if (layer == 1) return {size_t(12000 * kbps / rate + padding) * 4, 384.0 / rate};
  const int samples = layer == 3 && !mpeg1 ? 576 : 1152;
  return {size_t(samples / 8 * 1000 * kbps / rate + padding), double(samples) / rate};
}

// Opens a raw copy (its size to *size) and finds where its first frame
// lies for which take(t, seconds) holds, t its start: the frames' times run
// from `start`. Bytes that hold no frame are passed over until the next
// one. The file's size when none does.
struct FrameAt {
  off_t at = 0;
  double t = 0;
};
template <class Take>
bool FindFrame(const std::string& path, Fd* f, off_t* size_out, double start, FrameShape (*frame)(const uint8_t*),
               Take take, FrameAt* found, std::string* error) {
  errno = 0;
  if ((f->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0) return Failed(path, error);
  const int fd = f->fd;
  const off_t size = *size_out = ::lseek(fd, 0, SEEK_END);
  if (size < 0) return Failed(path, error);
  std::vector<uint8_t> buf(1 << 16);
  off_t buf_at = 0;
  size_t buf_len = 0;
  double t = start;
  off_t at = 0;
  while (at + off_t{kHeaderBytes} <= size) {
    if (at < buf_at || at + off_t{kHeaderBytes} > buf_at + off_t(buf_len)) {
      const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
      if (n < 0) return Failed(path, error);
      buf_at = at;
      buf_len = static_cast<size_t>(n);
      if (buf_len < kHeaderBytes) break;
    }
    const FrameShape s = frame(buf.data() + (at - buf_at));
    if (s.bytes == 0) {
      ++at;
      continue;
    }
    if (take(t, s.seconds)) {
      *found = {at, t};
      return true;
    }
    t += s.seconds;
    at += static_cast<off_t>(s.bytes);
  }
  *found = {size, t};
  return true;
}

// Moves `count` bytes at `from` to `to` (below it) within the file.
bool MoveDown(int fd, off_t from, off_t to, off_t count) {
  std::vector<uint8_t> chunk(1 << 20);
  for (off_t done = 0; done < count;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(chunk.size()), count - done));
    if (::pread(fd, chunk.data(), n, from + done) != static_cast<ssize_t>(n) ||
        ::pwrite(fd, chunk.data(), n, to + done) != static_cast<ssize_t>(n))
      return false;
    done += static_cast<off_t>(n);
  }
  return true;
}

// Cuts a raw copy before the first frame that starts at `end` or later.
bool CutFramesAt(const std::string& path, double start, double end, FrameShape (*frame)(const uint8_t*),
                 std::string* error) {
  Fd f;
  off_t size = 0;
  FrameAt cut;
  if (!FindFrame(
          path, &f, &size, start, frame, [end](double t, double) { return t >= end; }, &cut, error))
    return false;
  return cut.at >= size || ::ftruncate(f.fd, cut.at) == 0 || Failed(path, error);
}

// Cuts a raw copy's frames that end at `cut` or before from its front.
bool CutFramesBefore(const std::string& path, double start, double cut, double* first,
                     FrameShape (*frame)(const uint8_t*), std::string* error) {
  Fd f;
  off_t size = 0;
  FrameAt keep;
  // A frame's end is compared within a microsecond, as its start is named
  // to the millisecond.
  auto ends_after = [cut](double t, double d) { return t + d > cut + 1e-6; };
  if (!FindFrame(path, &f, &size, start, frame, ends_after, &keep, error)) return false;
  *first = keep.t;
  if (keep.at == 0) return true;
  if (!MoveDown(f.fd, keep.at, 0, size - keep.at) || ::ftruncate(f.fd, size - keep.at) != 0) return Failed(path, error);
  return true;
}

// Opens a WAV file as the writer makes it and reads its 44-byte header.
bool OpenWavHeader(const std::string& path, Fd* f, uint8_t h[44], std::string* error) {
  errno = 0;
  if ((f->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0) return Failed(path, error);
  if (::pread(f->fd, h, 44, 0) != 44) return Failed(path, error);
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 36, "data", 4) != 0) {
    *error = "cutting " + path + ": not a WAV file as the writer makes them";
    return false;
  }
  return true;
}

}  // namespace

bool CutWavAt(const std::string& path, double seconds, std::string* error) {
  Fd f;
  uint8_t h[44];
  if (!OpenWavHeader(path, &f, h, error)) return false;
  const uint32_t byte_rate = Le32(h + 28), align = h[32] | h[33] << 8, data = Le32(h + 40);
  if (align == 0 || seconds < 0) return true;
  const double frames = std::floor(seconds * byte_rate / align);
  if (frames * align >= data) return true;
  const uint32_t keep = static_cast<uint32_t>(frames) * align;
  PutLe32(h + 4, keep + 36);
  PutLe32(h + 40, keep);
  if (::ftruncate(f.fd, 44 + off_t{keep}) != 0 || ::pwrite(f.fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
    return Failed(path, error);
  return true;
}

bool CutWavBefore(const std::string& path, double seconds, std::string* error) {
  Fd f;
  uint8_t h[44];
  if (!OpenWavHeader(path, &f, h, error)) return false;
  const uint32_t byte_rate = Le32(h + 28), align = h[32] | h[33] << 8, data = Le32(h + 40);
  if (align == 0 || !(seconds > 0)) return true;
  const double frames = std::floor(seconds * byte_rate / align);
  const uint32_t drop = frames * align >= data ? data : static_cast<uint32_t>(frames) * align;
  const uint32_t keep = data - drop;
  if (!MoveDown(f.fd, 44 + off_t{drop}, 44, keep)) return Failed(path, error);
  PutLe32(h + 4, keep + 36);
  PutLe32(h + 40, keep);
  if (::ftruncate(f.fd, 44 + off_t{keep}) != 0 || ::pwrite(f.fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
    return Failed(path, error);
  return true;
}

bool CutAc3At(const std::string& path, double start, double end, std::string* error) {
  return CutFramesAt(path, start, end, Ac3Frame, error);
}

bool CutMpegAudioAt(const std::string& path, double start, double end, std::string* error) {
  return CutFramesAt(path, start, end, MpegAudioFrame, error);
}

bool CutDtsAt(const std::string& path, double start, double end, std::string* error) {
  return CutFramesAt(path, start, end, DtsFrame, error);
}

bool CutDtsBefore(const std::string& path, double start, double cut, double* first, std::string* error) {
  return CutFramesBefore(path, start, cut, first, DtsFrame, error);
}

bool CutAc3Before(const std::string& path, double start, double cut, double* first, std::string* error) {
  return CutFramesBefore(path, start, cut, first, Ac3Frame, error);
}

bool CutMpegAudioBefore(const std::string& path, double start, double cut, double* first, std::string* error) {
  return CutFramesBefore(path, start, cut, first, MpegAudioFrame, error);
}

}  // namespace kestrel
