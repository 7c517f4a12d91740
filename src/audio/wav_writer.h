#pragma once

// Writer of the program's one WAV layout: a 44-byte header for 16-bit stereo
// PCM at 48000 Hz (or 44100 Hz after SetRate44100), sizes filled in when the
// file is finished, PCM data from offset 44 on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/resample.h"
#include "platform/output_file.h"

namespace kestrel {

inline constexpr int kWavHeaderBytes = 44;

// Positioned file I/O that retries short transfers. WriteAt: true when every
// byte went out. ReadAt: the bytes read, fewer only at the end of the file, -1
// on error.
bool WriteAt(int fd, const void* data, size_t bytes, int64_t offset);
int64_t ReadAt(int fd, void* data, size_t bytes, int64_t offset);

// The header with the given rate and data size (RIFF size = data + 36).
void MakeWavHeader(uint8_t* out, uint32_t sample_rate, uint32_t data_bytes);

// "48KHz" for SRC_Precision 0, "44.1KHz" otherwise.
const char* WavRateName(int src_precision);
// AC-3 channel layout by acmod 0..7: "1+1", "1_0", ... "3_2".
const char* Ac3ChannelLayout(int acmod);
// "%s AC3 T%02d %sch %dKbps %s.wav": the decoded track's file; track is 1..8.
std::string Ac3WavFileName(const std::string& base, int track, int acmod, int kbps, int src_precision);

class WavWriter final : public PcmSink {
 public:
  WavWriter();
  ~WavWriter();  // discards a file that is still open
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the file (under a temporary name until Close), open for reading
  // too so the data can be normalised in place, and writes the header with
  // zero sizes. False, with error() set, when the file cannot be created.
  bool Create(const std::string& path);
  // Rewrites bytes 24..29 for 44100 Hz; the next data goes at offset 44.
  bool SetRate44100();

  void Write(const void* data, size_t bytes);
  void WriteZeros(size_t bytes);
  void WritePcm(const int16_t* frames, size_t count) override { Write(frames, 4 * count); }

  // Hands the buffered bytes to the file, so fd() sees all the data.
  bool Sync();
  // Counts `bytes` that the caller wrote through fd(), after Sync(), at the
  // end of the data.
  void AddWritten(uint64_t bytes) { data_bytes_ += bytes; }
  // Writes `data_bytes` at offset 40 and data_bytes + 36 at offset 4.
  bool FixSizes(uint32_t data_bytes);
  // Sync, FixSizes with the bytes actually written, close; the file appears
  // under its name. True when every write and the close succeeded; else
  // nothing appears.
  bool Close();
  // Drops the file: nothing appears under its name.
  void Discard() { file_.Discard(); }
  // Keeps a failed write made through fd() (an errno value) as the error.
  void SetWriteError(int err) { file_.SetError(err); }

  bool is_open() const { return file_.is_open(); }
  int fd() const { return file_.fd(); }
  const std::string& path() const { return path_; }
  // PCM bytes handed to the writer since Create (silence included).
  uint64_t data_bytes() const { return data_bytes_; }
  // The size the header states: data_bytes(), capped at what 32 bits hold.
  uint32_t header_data_bytes() const;
  bool ok() const { return file_.ok(); }
  const std::string& error() const { return file_.error(); }

 private:
  bool WriteAll(const void* data, size_t bytes);

  OutputFile file_;
  std::string path_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
  uint64_t data_bytes_ = 0;
};

// The end of a decoded track's WAV, in order: flush the resampler (when one
// is given and active), normalise the data in place from offset 44, write the
// sizes of the bytes really written, close.
struct WavFinishOutcome {
  bool ok = true;
  std::string error;
  uint32_t data_bytes = 0;
  double factor = 1.0;
  std::string info;  // Info field text, "%.2f" ("1.00" when normalisation is off)
};
WavFinishOutcome FinishDecodedWav(WavWriter& wav, Resampler* resampler, const NormalizeSettings& norm,
                                  RunningPeak& peak, const PassProgressFn& progress = {});

}  // namespace kestrel
