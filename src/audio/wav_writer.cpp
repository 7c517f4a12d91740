/*
 * Writes 16-bit stereo WAV files through a 256 KiB buffer and completes the header once the length
 * is known. Create puts down a 48000 Hz header with a data size of zero, Write and WriteZeros fill
 * the buffer and spill it when full, and Close patches the two size fields and commits.
 * data_bytes_ counts the bytes accepted and used_ those still buffered; their difference places
 * the next spill. FinishDecodedWav closes a decoded track after flushing its resampler and
 * normalising the file in place.
 */
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel {
namespace {

constexpr size_t kBufferBytes = 1 << 18;
// Whole sample frames only.
constexpr uint32_t kMaxDataBytes = (0xFFFFFFFFu - 36) & ~3u;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

}  // namespace

// pwrite may take only part of the data, so the rest is retried from where it stopped, as is an
// interrupted call. A result of zero counts as failure, which keeps the loop from spinning.
bool WriteAt(int fd, const void* data, size_t bytes, int64_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, p, bytes, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    bytes -= size_t(n);
    offset += n;
  }
  return true;
}

// Returns less than asked only at the end of the file. An error gives -1 even if some bytes had
// arrived, with errno left for the caller.
int64_t ReadAt(int fd, void* data, size_t bytes, int64_t offset) {
  uint8_t* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::pread(fd, p + done, bytes - done, off_t(offset + int64_t(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

void MakeWavHeader(uint8_t* out, uint32_t sample_rate, uint32_t data_bytes) {
  std::memcpy(out, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  Put32(out + 4, data_bytes + 36);
  std::memcpy(out + 8, "WAVEfmt ", 8);
  Put32(out + 16, 16);
  Put16(out + 20, 1);  // PCM
  Put16(out + 22, 2);  // channels
  Put32(out + 24, sample_rate);
  Put32(out + 28, sample_rate * 4);
  Put16(out + 32, 4);   // block align
  Put16(out + 34, 16);  // bits per sample
  std::memcpy(out + 36, "data", 4);
  Put32(out + 40, data_bytes);
}

const char* WavRateName(int src_precision) { return src_precision == 0 ? "48KHz" : "44.1KHz"; }

const char* Ac3ChannelLayout(int acmod) {
  static const char* const kLayouts[8] = {"1+1", "1_0", "2_0", "3_0", "2_1", "3_1", "2_2", "3_2"};
  // The mask keeps any acmod inside the eight entries.
  return kLayouts[acmod & 7];
}

// Track 1, acmod 7, 448 kbps and SRC off append " AC3 T01 3_2ch 448Kbps 48KHz.wav".
std::string Ac3WavFileName(const std::string& base, int track, int acmod, int kbps, int src_precision) {
  char tail[96];
  std::snprintf(tail, sizeof tail, " AC3 T%02d %sch %dKbps %s.wav", track, Ac3ChannelLayout(acmod), kbps,
                WavRateName(src_precision));
  return base + tail;
}

WavWriter::WavWriter() = default;

WavWriter::~WavWriter() = default;

bool WavWriter::Create(const std::string& path) {
  if (is_open()) Discard();
  path_ = path;
  used_ = 0;
  data_bytes_ = 0;
  if (!file_.Create(path, true)) return false;
  buf_.resize(kBufferBytes);
  uint8_t header[kWavHeaderBytes];
  MakeWavHeader(header, 48000, 0);
  return file_.WriteAt(header, sizeof header, 0);
}

bool WavWriter::SetRate44100() {
  if (!is_open()) return false;
  // 44100 and the low half of 176400; the high half (2) is the same at 48 kHz.
  static const uint8_t kRate[6] = {0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1};
  return file_.WriteAt(kRate, sizeof kRate, 24);
}

// After 300,000 data bytes with 37,856 of them buffered, the write goes to 44 + 262,144. Sync
// therefore calls this before it clears used_.
bool WavWriter::WriteAll(const void* data, size_t bytes) {
  // The buffer holds the last used_ data bytes, which start at 44 + data - used.
  return file_.WriteAt(data, bytes, int64_t(kWavHeaderBytes + data_bytes_ - used_));
}

void WavWriter::Write(const void* data, size_t bytes) {
  if (!is_open()) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const size_t n = std::min(bytes, buf_.size() - used_);
    std::memcpy(buf_.data() + used_, p, n);
    used_ += n;
    data_bytes_ += n;
    p += n;
    bytes -= n;
    // Spilling as soon as the buffer is full leaves room for the next turn, so n is never 0 here.
    if (used_ == buf_.size()) Sync();
  }
}

void WavWriter::WriteZeros(size_t bytes) {
  if (!is_open()) return;
  while (bytes > 0) {
    const size_t n = std::min(bytes, buf_.size() - used_);
    std::memset(buf_.data() + used_, 0, n);
    used_ += n;
    data_bytes_ += n;
    bytes -= n;
    if (used_ == buf_.size()) Sync();
  }
}

bool WavWriter::Sync() {
  if (!is_open()) return false;
  bool good = used_ == 0 || WriteAll(buf_.data(), used_);
  // Cleared even after a failed write; a buffer left full would give Write no room and its loop
  // would not end.
  used_ = 0;
  return good && ok();
}

uint32_t WavWriter::header_data_bytes() const {
  // Rounds down to whole frames, so 1003 bytes are stated as 1000, and caps the size so that
  // adding 36 still fits 32 bits.
  return data_bytes_ > kMaxDataBytes ? kMaxDataBytes : uint32_t(data_bytes_) & ~3u;
}

bool WavWriter::FixSizes(uint32_t data_bytes) {
  if (!is_open()) return false;
  uint8_t v[4];
  Put32(v, data_bytes);
  if (!file_.WriteAt(v, 4, 40)) return false;
  Put32(v, data_bytes + 36);
  return file_.WriteAt(v, 4, 4);
}

bool WavWriter::Close() {
  if (!is_open()) return false;
  // Buffered bytes must be in the file before it is trimmed, or a later spill would put the stray
  // ones back.
  Sync();
  // A stray byte past the last whole sample frame is left out of the data.
  const uint32_t stated = header_data_bytes();
  // With 1003 data bytes the file is cut to 44 + 1000. Data at or over the cap is not trimmed.
  if (data_bytes_ % 4 != 0 && data_bytes_ < kMaxDataBytes && ok() && ::ftruncate(fd(), kWavHeaderBytes + stated) != 0)
    file_.SetError(errno);
  FixSizes(stated);
  const bool committed = file_.Commit();
  buf_.clear();
  // clear alone would keep the 256 KiB allocated.
  buf_.shrink_to_fit();
  return committed;
}

WavFinishOutcome FinishDecodedWav(WavWriter& wav, Resampler* resampler, const NormalizeSettings& norm,
                                  RunningPeak& peak, const PassProgressFn& progress) {
  WavFinishOutcome out;
  if (!wav.is_open()) {
    out.ok = false;
    out.error = wav.error().empty() ? "no open WAV file" : wav.error();
    return out;
  }
  // The last outputs must be written while the file is open and before the length is taken, and
  // they may still raise the peak that NormalizeWav is given.
  if (resampler && resampler->active()) resampler->Flush(wav);
  wav.Sync();
  NormalizeRequest req;
  req.out_fd = wav.fd();
  req.out_offset = kWavHeaderBytes;
  req.bytes = int64_t(wav.data_bytes());
  const NormalizeOutcome n = NormalizeWav(req, norm, peak, progress);
  out.factor = n.factor;
  out.info = n.info;
  out.data_bytes = wav.header_data_bytes();
  // In place, a failing read is the output's too.
  if (!n.ok) wav.SetWriteError(n.error_code);
  // Runs even when normalisation failed, so the sizes are still patched; the error text is read
  // only afterwards to include anything Close itself met.
  out.ok = wav.Close();
  out.error = wav.error();
  return out;
}

}  // namespace kestrel
