/*
 * Turns a 16-bit stereo WAV into a new one, shifted by a delay and, if asked, resampled and
 * normalised. ProbeWavFile finds the PCM, and from its place and rate ProcessWavFile works out the
 * cut or silence and the output size before it creates the output. Resampled data passes through
 * the writer and is then normalised in place; otherwise NormalizeWav takes the samples from the
 * input descriptor to the output one. Both routes sync the writer first, because NormalizeWav
 * works on the descriptor and cannot see buffered bytes.
 */
#include "audio/wav_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "audio/resample.h"
#include "audio/wav_writer.h"

namespace kestrel {
namespace {

// 65,536 bytes are 16,384 frames of 4 bytes, as many as one resampler half.
constexpr size_t kReadPiece = 65536;  // one ring half
// The RIFF size field counts 36 header bytes besides the data, so 4,294,967,259 data bytes are the
// most it can state.
constexpr uint64_t kMaxWavData = 0xFFFFFFFFull - 36;

uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

// Exactly n bytes at offset.
bool ReadExact(int fd, void* p, size_t n, int64_t offset) { return ReadAt(fd, p, n, offset) == int64_t(n); }

// Closes the descriptor on every return path. A failed open's -1 is held but not closed, and
// copying is barred because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes the result by value, so fields filled in before the failure, such as the output path,
// reach the caller.
ProcessWavResult Failed(ProcessWavResult r, ProcessWavStatus status, std::string error) {
  r.status = status;
  r.error = std::move(error);
  return r;
}

// Reads errno, so call it before another system call can change it.
std::string Errno(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

WavProbe ProbeWavFile(int fd, WavDataInfo* info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return WavProbe::kNotWav;
  const int64_t file_size = st.st_size;
  uint8_t riff[12] = {};
  const int64_t got = ReadAt(fd, riff, 12, 0);
  // A failed read (-1) lands here too. Four to eleven bytes that begin with RIFF count as
  // truncated instead.
  if (got < 4 || std::memcmp(riff, "RIFF", 4)) return WavProbe::kNotWav;
  if (got < 12) return WavProbe::kTruncated;
  if (std::memcmp(riff + 8, "WAVE", 4)) return WavProbe::kNotWav;
  bool fmt_ok = false, have_fmt = false, have_data = false;
  WavDataInfo found;
  // Chunks are word aligned; the first "fmt " and the first "data" count.
  for (int64_t pos = 12; pos + 8 <= file_size && !(have_fmt && have_data);) {
    uint8_t head[8];
    if (!ReadExact(fd, head, 8, pos)) return WavProbe::kTruncated;
    // Kept in 64 bits so that body + size cannot wrap for a stated size near 4 GB.
    const int64_t size = Get32(head + 4);
    const int64_t body = pos + 8;
    if (!have_fmt && !std::memcmp(head, "fmt ", 4)) {
      have_fmt = true;
      uint8_t fmt[16];
      if (body + size > file_size) return WavProbe::kTruncated;
      if (size < 16 || !ReadExact(fd, fmt, 16, body)) return WavProbe::kUnsupported;
      found.sample_rate = Get32(fmt + 4);
      // Two channels at block align 4 leave 2 bytes per sample, which settles the 16-bit width.
      fmt_ok = Get16(fmt) == 1 && Get16(fmt + 2) == 2 && Get16(fmt + 12) == 4 &&
               (found.sample_rate == 48000 || found.sample_rate == 44100);
    } else if (!have_data && !std::memcmp(head, "data", 4)) {
      have_data = true;
      found.data_offset = body;
      // The header may state more than the file holds: with the body at 44, a stated 4000 bytes in
      // a 1044-byte file give 1000.
      found.data_size = std::min(size, file_size - body);
    }
    // An odd chunk is followed by a pad byte, so a size of 5 moves on by 6.
    pos = body + size + (size & 1);
  }
  // The file ended before its format or its data.
  if (!have_fmt || !have_data) return WavProbe::kTruncated;
  // Judged only after the chunk search, so a foreign format without a data chunk reports
  // kTruncated.
  if (!fmt_ok) return WavProbe::kUnsupported;
  *info = found;
  return WavProbe::kOk;
}

bool ProbeWav(int fd, WavDataInfo* info) { return ProbeWavFile(fd, info) == WavProbe::kOk; }

bool WavFormatOk(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  WavDataInfo info;
  return fd.get() >= 0 && ProbeWav(fd.get(), &info);
}

std::string WavProbeText(WavProbe probe) {
  switch (probe) {
    case WavProbe::kOk: return "";
    case WavProbe::kNotWav: return "not a WAV file";
    case WavProbe::kTruncated: return "truncated WAV file";
    case WavProbe::kUnsupported: break;
  }
  return "Support 16-bit 48/44.1KHz Stereo LPCM Only !";
}

// The input has to be probed because the name depends on its rate: with SRC off, a 44100 Hz file
// is still named 44.1KHz. Only one of path and error is set.
bool ProcessWavOutputPath(const ProcessWavEntry& entry, const ProcessWavSettings& settings, std::string* path,
                          std::string* error) {
  const Fd fd(::open(entry.input.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return *error = Errno("cannot open", entry.input), false;
  WavDataInfo info;
  const WavProbe probe = ProbeWavFile(fd.get(), &info);
  if (probe != WavProbe::kOk) return *error = entry.input + ": " + WavProbeText(probe), false;
  *path =
      ProcessWavOutputName(entry.output_base, entry.delay_ms, settings.src_precision != 0 || info.sample_rate == 44100);
  return true;
}

int32_t DelayFromText(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars accepts a minus sign but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // Empty text and numbers beyond 64 bits set ec; trailing characters, as in "12x", leave ptr
  // short of the end.
  if (ec != std::errc() || ptr != end) return 0;
  return (v > kMaxDelayMs || v < -kMaxDelayMs) ? 0 : int32_t(v);
}

bool ProcessWavList::Add(ProcessWavEntry entry) {
  if (entries_.size() >= kMaxEntries) return false;
  entries_.push_back(std::move(entry));
  return true;
}

int ProcessWavList::Remove(int index) {
  if (index < 0 || size_t(index) >= entries_.size()) return entries_.empty() ? -1 : index;
  entries_.erase(entries_.begin() + index);
  // Removing index 2 of three entries gives min(2, 1) = 1; removing the only entry gives -1.
  return std::min(index, int(entries_.size()) - 1);
}

std::string ProcessWavList::ListText(const ProcessWavEntry& entry) {
  return entry.input + " " + std::to_string(entry.delay_ms) + "ms";
}

// Only the tail is formatted in the fixed buffer, which has room for any 32-bit delay; the base
// may be of any length.
std::string ProcessWavOutputName(const std::string& base, int32_t delay_ms, bool rate_44100) {
  char tail[64];
  std::snprintf(tail, sizeof tail, " %s DELAY %dms compensated.wav", rate_44100 ? "44.1KHz" : "48KHz", delay_ms);
  return base + tail;
}

// At 44.1 kHz, 7 ms is 12348 / 10 = 1234 bytes, rounded down to 1232, which is 308 whole frames.
int64_t DelaySilenceBytes(int32_t delay_ms, bool rate_44100) {
  if (delay_ms <= 0) return 0;
  // 176.4 bytes per ms, exact in integers.
  return rate_44100 ? int64_t(delay_ms) * 1764 / 10 / 4 * 4 : int64_t(delay_ms) * 192;
}

// The cut is made before resampling, so it is measured at the input's rate even when the output is
// 44100 Hz.
int64_t DelayCutBytes(int32_t delay_ms, uint32_t input_rate) {
  if (delay_ms >= 0) return 0;
  return DelaySilenceBytes(-delay_ms, input_rate == 44100);
}

ProcessWavResult ProcessWavFile(const ProcessWavEntry& entry, const ProcessWavSettings& settings,
                                const PassProgressFn& progress, const std::atomic<bool>* stop, const ResampleDsp& dsp) {
  ProcessWavResult r;
  RunningPeak peak;
  const Fd in(::open(entry.input.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Failed(r, ProcessWavStatus::kInputError, Errno("cannot open", entry.input));
  WavDataInfo wav;
  if (const WavProbe probe = ProbeWavFile(in.get(), &wav); probe != WavProbe::kOk)
    return Failed(r, ProcessWavStatus::kUnsupportedFormat, WavProbeText(probe));
  r.input_rate = wav.sample_rate;
  const bool out_44100 = settings.src_precision != 0 || wav.sample_rate == 44100;
  // The filter only goes from 48000 to 44100 Hz, so a 44100 Hz input is copied even with SRC on.
  r.resampled = settings.src_precision != 0 && wav.sample_rate == 48000;
  r.output_path = ProcessWavOutputName(entry.output_base, entry.delay_ms, out_44100);

  // Whole sample frames only: a stray last byte of an odd data size is left out.
  int64_t offset = wav.data_offset, size = wav.data_size / 4 * 4;
  const int64_t cut = DelayCutBytes(entry.delay_ms, wav.sample_rate);
  // A cut equal to the data is still an ordinary cut that leaves size 0. Only a longer one takes
  // the bare-header route, and cut_bytes then stays 0.
  const bool cut_all = cut > size;
  if (!cut_all) {
    offset += cut;
    size -= cut;
    r.cut_bytes = cut;
  }
  r.silence_bytes = DelaySilenceBytes(entry.delay_ms, out_44100);
  // 1,920,000 input bytes are 480,000 frames, which resample to 441,000 frames or 1,764,000 bytes.
  const int64_t expected = cut_all ? 0 : (r.resampled ? Resampler::OutputFramesFor(size / 4) * 4 : size);
  if (uint64_t(r.silence_bytes + expected) > kMaxWavData)
    return Failed(r, ProcessWavStatus::kTooLarge, "output over 4 GB: " + r.output_path);

  WavWriter out;
  if (!out.Create(r.output_path)) return Failed(r, ProcessWavStatus::kOutputError, out.error());
  // Create has just written a header for 48000 Hz.
  if (out_44100) out.SetRate44100();
  if (cut_all) {  // the cut takes everything: a bare header
    if (!out.Close()) return Failed(r, ProcessWavStatus::kOutputError, out.error());
    return r;
  }
  out.WriteZeros(size_t(r.silence_bytes));

  NormalizeRequest norm;
  norm.out_fd = out.fd();
  // The added silence lies before this offset, outside the range to normalise.
  norm.out_offset = kWavHeaderBytes + r.silence_bytes;
  if (r.resampled) {
    Resampler src;
    src.Init(settings.src_precision, dsp);
    src.set_peak(&peak);
    std::vector<uint8_t> piece(kReadPiece);
    const PassClock clock;
    for (int64_t done = 0; done < size;) {
      // Leaves the loop rather than the function, so the flush, normalisation and Close below
      // still finish the shortened file.
      if (stop && stop->load(std::memory_order_relaxed)) {
        r.status = ProcessWavStatus::kStopped;
        break;
      }
      const int64_t got =
          ReadAt(in.get(), piece.data(), size_t(std::min<int64_t>(size - done, kReadPiece)), offset + done);
      if (got < 0) return Failed(r, ProcessWavStatus::kInputError, Errno("cannot read", entry.input));
      // The file ended before the probed size; what was read is still finished normally.
      if (got == 0) break;
      src.Feed(out, piece.data(), size_t(got));
      done += got;
      if (progress) progress(clock.Update(done, size));
    }
    // Flush adds the last outputs, so it must come before Sync empties the buffer and before
    // frames_out is taken as the length.
    src.Flush(out);
    out.Sync();
    norm.bytes = src.frames_out() * 4;
  } else {
    // Writes out any silence still buffered before the samples go straight to the descriptor.
    out.Sync();
    norm.in_fd = in.get();
    norm.in_offset = offset;
    norm.bytes = size;
  }
  const NormalizeOutcome n = NormalizeWav(norm, settings.norm, peak, progress);
  // Only a copy reads the input here. After resampling, the data read is the output's own, so that
  // failure is reported as an output error through Close.
  if (!n.ok && !n.write_failed && !r.resampled)
    return Failed(r, ProcessWavStatus::kInputError, "cannot read " + entry.input + ": " + std::strerror(n.error_code));
  if (!n.ok) out.SetWriteError(n.error_code);
  // Copied samples bypassed Write, so the writer has to be told of them for its header sizes.
  if (!r.resampled) out.AddWritten(uint64_t(n.bytes_done));
  r.peak = peak.value;
  r.factor = n.factor;
  r.info = n.info;
  r.data_bytes = out.header_data_bytes();
  // A failed Close replaces an earlier kStopped.
  if (!out.Close()) return Failed(r, ProcessWavStatus::kOutputError, out.error());
  return r;
}

std::vector<ProcessWavResult> ProcessWavFiles(const std::vector<ProcessWavEntry>& entries,
                                              const ProcessWavSettings& settings, const PassProgressFn& progress,
                                              const std::atomic<bool>* stop) {
  std::vector<ProcessWavResult> results;
  for (const ProcessWavEntry& e : entries) {
    // A failed file does not end the batch, but a stop does, so there may be fewer results than
    // entries.
    if (stop && stop->load(std::memory_order_relaxed)) break;
    results.push_back(ProcessWavFile(e, settings, progress, stop));
  }
  return results;
}

}  // namespace kestrel
