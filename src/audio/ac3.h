#pragma once

// KESTREL's AC-3 (ATSC A/52) decoder: turns the byte stream of one AC-3
// track, handed over in payloads of any size, into 16-bit stereo PCM at the
// stream's own sampling rate.
//
//   Ac3Decoder dec(config);          // Init() is implied
//   uint32_t off = 0;
//   off = dec.Decode(payload, off);  // PCM bytes [old off, off) in dec.pcm()
//
// A frame that fails its CRC or cannot be decoded yields no PCM (the audio
// gets 1536 samples shorter) and raises the count behind the "A.E.!" mark.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kestrel {

// Options the decoder takes from the settings record and the pre-scale
// decision.
struct Ac3Config {
  int32_t dr_control = 0;      // DR_Control: 0 off, 1 light, 2 normal, 3 heavy (read by Init)
  bool ds_downmix = false;     // DS_Downmix: Dolby Surround matrix for 2/1..3/2 (read per block)
  double prescale_gain = 1.0;  // from the Pre-Scale Decision (read per block)
  bool measure_peak = false;   // keep the running peak over decoded samples
};

// Decoded PCM: 16-bit little-endian samples, stereo interleaved, left first.
// Starts with room for eight frames and grows when one call completes more.
class PcmBuffer {
 public:
  static constexpr uint32_t kFrameBytes = 6144;  // 1536 sample pairs
  static constexpr uint32_t kInitialBytes = 8 * kFrameBytes;

  PcmBuffer();
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  const int16_t* samples() const { return reinterpret_cast<const int16_t*>(data_.get()); }
  uint32_t capacity() const { return capacity_; }
  // Keeps the first keep_bytes bytes.
  void Reserve(uint32_t bytes, uint32_t keep_bytes);

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  uint32_t capacity_ = 0;
};

struct Ac3Stats {
  uint64_t frames_decoded = 0;  // frames that gave PCM
  uint64_t crc_errors = 0;      // frames rejected by the CRC (or with no valid size)
  uint64_t decode_errors = 0;   // errors raised while parsing or decoding a frame
  uint64_t frames_lost = 0;     // accepted frames that gave no PCM
  uint64_t error_marks = 0;     // times "A.E.!" is due in the Info field
};

class Ac3Decoder {
 public:
  Ac3Decoder();
  explicit Ac3Decoder(const Ac3Config& config);
  ~Ac3Decoder();
  Ac3Decoder(const Ac3Decoder&) = delete;
  Ac3Decoder& operator=(const Ac3Decoder&) = delete;

  // Ac3DecoderInit: starts a track. Clears the search, the persistent bsi
  // and audblk fields, the overlap and filter state, the error flag and
  // seeds the dither generator; builds the gain table from dr_control.
  void Init();

  // ds_downmix, prescale_gain and measure_peak apply from the next block;
  // dr_control from the next Init().
  void set_config(const Ac3Config& config);
  const Ac3Config& config() const;

  // Ac3Decode: consumes every byte of payload and appends 6144 bytes to
  // pcm() at pcm_offset for each frame completed within it; returns the new
  // offset. A frame may be spread over any number of calls.
  uint32_t Decode(std::span<const uint8_t> payload, uint32_t pcm_offset);
  PcmBuffer& pcm();

  // Calls sink(const int16_t* pairs) with the 1536 interleaved sample pairs
  // of each frame completed within payload.
  template <class Sink>
  void DecodeTo(std::span<const uint8_t> payload, Sink&& sink) {
    const uint8_t* p = payload.data();
    const uint8_t* end = p + payload.size();
    while (const int16_t* frame = DecodeNext(p, end)) sink(frame);
  }

  // Consumes bytes from [p, end) until one frame has been decoded and
  // returns its 1536 sample pairs (valid until the next call), or returns
  // nullptr once the bytes are used up.
  const int16_t* DecodeNext(const uint8_t*& p, const uint8_t* end);

  // Syncinfo and bsi of the latest frame (0 before the first).
  uint32_t sample_rate() const;    // 48000, 44100, 32000
  uint32_t bit_rate_kbps() const;  // nominal
  uint32_t frame_bytes() const;    // whole frame, syncword included
  int frmsizecod() const;
  int fscod() const;
  int acmod() const;
  int nfchans() const;
  bool lfeon() const;
  const char* channel_text() const;  // "3/2" etc.

  // Where each audio block of the latest accepted frame starts, in bits
  // from its syncword (0 for blocks not reached), and as entry 6 where the
  // last block's data ends; lets tools rewrite per-block fields of a stream.
  std::span<const uint32_t, 7> audblk_bit_offsets() const;

  bool error_flag() const;
  const Ac3Stats& stats() const;

  // Running peak: largest absolute sample value since ResetPeak() (which
  // sets it to 1), kept while measure_peak is on.
  int32_t peak() const;
  void ResetPeak();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// The two names the rest of the program calls the decoder by.
void Ac3DecoderInit(Ac3Decoder& decoder);
uint32_t Ac3Decode(Ac3Decoder& decoder, const uint8_t* data, uint32_t length, uint32_t pcm_offset);

// A/52 Table 5.18: frame size in 16-bit words (0 for frmsizecod 38..63 or
// fscod 3) and nominal bit rate (0 when reserved).
uint32_t Ac3FrameSizeWords(int frmsizecod, int fscod);
uint32_t Ac3BitRateKbps(int frmsizecod);
uint32_t Ac3SampleRate(int fscod);  // 0 for fscod 3
// Channel configuration by acmod: "1+1", "1/0", "2/0", ... "3/2" for the
// statistics window, "1+1", "1_0", "2_0", ... "3_2" for file names.
const char* Ac3ChannelText(int acmod);
const char* Ac3ChannelFileText(int acmod);

}  // namespace kestrel
