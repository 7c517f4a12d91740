#pragma once

// EIA-608 closed captions: the byte pairs in a picture's or GOP's user data
// (the DVD layout "CC" 0x01 0xF8 and ATSC A/53 "GA94" cc_data), and a
// decoder of one caption channel (pop-on, roll-up and paint-on captions,
// preamble address and mid-row codes, special and extended characters)
// that turns the pairs into timed captions.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrel::subtitle {

enum class CcLayout : int32_t { kNone = 0, kDvd = 1, kAtsc = 2 };
const char* CcLayoutName(CcLayout layout);  // "DVD", "ATSC A/53"

// One byte pair as it came (parity bits kept). `slot` counts the pairs of
// the field inside one user data element: a DVD element holds the pairs of
// the GOP's frames one after another, an ATSC element those of its picture.
struct CcBytes {
  int32_t field = 0;  // 0 first (CC1, CC2), 1 second (CC3, CC4)
  int32_t slot = 0;
  uint8_t b1 = 0, b2 = 0;
};

// The pairs of one user data element (the bytes behind its start code);
// the layout found, kNone for other user data.
CcLayout ParseCcUserData(std::span<const uint8_t> data, std::vector<CcBytes>* out);

bool OddParity(uint8_t b);

struct Caption {
  int64_t start = 0;  // in the caller's time units
  int64_t end = 0;
  std::string text;  // UTF-8, rows top-down joined by "\n"
};

class Cc608Decoder {
 public:
  // channel 1 or 2 of the field whose pairs it is given (CC1/CC2, CC3/CC4).
  explicit Cc608Decoder(int channel = 1);
  void Pair(uint8_t b1, uint8_t b2, int64_t time);
  // Ends the caption on display at `time`.
  void Finish(int64_t time);

  std::vector<Caption> captions;  // complete ones, in order
  int32_t parity_errors = 0;      // pairs dropped

 private:
  static constexpr int kRows = 15, kCols = 32;
  using Screen = std::u32string[kRows];
  enum class Mode { kPopOn, kRollUp, kPaintOn };

  void Control(uint8_t c, uint8_t b2, int64_t time);
  void Misc(uint8_t b2, int64_t time);
  void Put(char32_t ch);
  void ShowChanged(int64_t time);
  // Roll-up: the screen as it stands is one caption from the last carriage
  // return (or start) to `time`.
  void FlushRollUp(int64_t time);
  Screen& Target() { return mode_ == Mode::kPopOn ? hidden_ : shown_; }
  std::string Text() const;

  int channel_;
  int data_channel_ = 0;  // the channel the last control code named; 0 text mode
  uint16_t last_control_ = 0;
  Mode mode_ = Mode::kPopOn;
  int roll_rows_ = 2;
  int row_ = kRows - 1, col_ = 0;
  Screen shown_, hidden_;
  std::string open_text_;
  int64_t open_start_ = 0;
  int64_t roll_start_ = 0;
};

// Writers: SRT with times in milliseconds, SCC from the first field's pairs
// at their output times (29.97 drop-frame time code).
struct TimedCcBytes {
  int64_t time_ms = 0;
  uint8_t b1 = 0, b2 = 0;
};
std::string SrtText(const std::vector<Caption>& captions_ms);
std::string SccText(const std::vector<TimedCcBytes>& pairs);
// hh:mm:ss;ff of a 29.97 drop-frame count of frames.
std::string DropFrameTimecode(int64_t frames);

}  // namespace kestrel::subtitle
