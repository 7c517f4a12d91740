/*
 * Turns closed caption bytes from video user data into timed captions, and writes them as SRT or
 * SCC text. ParseCcUserData extracts byte pairs, and Cc608Decoder::Pair checks each one and either
 * acts on a control code or puts characters on a screen. Captions are closed by ShowChanged when
 * the visible text differs, or by FlushRollUp when a roll-up window moves on or ends. Pairs must
 * come in display order with rising times, and Finish closes what is still open. SccText works
 * from the raw pairs and needs no decoder.
 */
#include "subtitle/cc608.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kestrel::subtitle {

namespace {

// The characters of the basic set that are not ASCII.
char32_t BasicChar(uint8_t b) {
  switch (b) {
    case 0x2A: return U'á';
    case 0x5C: return U'é';
    case 0x5E: return U'í';
    case 0x5F: return U'ó';
    case 0x60: return U'ú';
    case 0x7B: return U'ç';
    case 0x7C: return U'÷';
    case 0x7D: return U'Ñ';
    case 0x7E: return U'ñ';
    case 0x7F: return U'█';
    default: return b;
  }
}

constexpr char32_t kSpecial[16] = {U'®', U'°', U'½', U'¿', U'™', U'¢', U'£', U'♪',
                                   U'à', U' ', U'è', U'â', U'ê', U'î', U'ô', U'û'};
constexpr char32_t kExtended[2][32] = {
    {U'Á', U'É', U'Ó', U'Ú', U'Ü', U'ü', U'‘', U'¡', U'*', U'’', U'—', U'©', U'℠', U'•', U'“', U'”',
     U'À', U'Â', U'Ç', U'È', U'Ê', U'Ë', U'ë', U'Î', U'Ï', U'ï', U'Ô', U'Ù', U'ù', U'Û', U'«', U'»'},
    {U'Ã', U'ã', U'Í', U'Ì', U'ì', U'Ò', U'ò', U'Õ', U'õ', U'{', U'}', U'\\', U'^', U'_', U'|', U'~',
     U'Ä', U'ä', U'Ö', U'ö', U'ß', U'¥', U'¤', U'¦', U'Å', U'å', U'Ø', U'ø',  U'┌', U'┐', U'└', U'┘'}};

// Row (0..14) of a preamble address code by its first byte (channel bit
// cleared, 0x10..0x17) and the second byte's 0x20 bit.
constexpr int kPacRow[8][2] = {{10, 10}, {0, 1}, {2, 3}, {11, 12}, {13, 14}, {4, 5}, {6, 7}, {8, 9}};

void AppendUtf8(std::string* s, char32_t c) {
  if (c < 0x80) {
    s->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s->push_back(static_cast<char>(0xC0 | (c >> 6)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Three bytes cover the note sign U+266A, which becomes E2 99 AA.
    s->push_back(static_cast<char>(0xE0 | (c >> 12)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s->push_back(static_cast<char>(0xF0 | (c >> 18)));
    s->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

const char* CcLayoutName(CcLayout layout) {
  switch (layout) {
    case CcLayout::kDvd: return "DVD";
    case CcLayout::kAtsc: return "ATSC A/53";
    default: return "none";
  }
}

bool OddParity(uint8_t b) { return (__builtin_popcount(b) & 1) != 0; }

CcLayout ParseCcUserData(std::span<const uint8_t> d, std::vector<CcBytes>* out) {
  // Numbers the pairs of each field separately, starting from 0 in every call.
  int slot[2] = {0, 0};
  auto add = [&](int field, uint8_t b1, uint8_t b2) { out->push_back({field, slot[field]++, b1, b2}); };
  if (d.size() >= 5 && d[0] == 'C' && d[1] == 'C' && d[2] == 0x01 && d[3] == 0xF8) {
    // caption_block_count blocks of two fields, one more field when flagged
    const size_t entries = static_cast<size_t>(((d[4] >> 1) & 0x1F) * 2 + (d[4] & 1));
    for (size_t k = 0, at = 5; k < entries && at + 3 <= d.size(); ++k, at += 3) {
      if ((d[at] & 0xFE) != 0xFE) break;  // a filler pattern that is not there: the rest is not caption data
      add((d[at] & 1) ? 0 : 1, d[at + 1], d[at + 2]);
    }
    return CcLayout::kDvd;
  }
  if (d.size() >= 7 && d[0] == 'G' && d[1] == 'A' && d[2] == '9' && d[3] == '4' && d[4] == 0x03) {
    // The layout is still reported, with no pairs added, so a caller can tell the format from user
    // data that is not captions.
    if ((d[5] & 0x40) == 0) return CcLayout::kAtsc;  // process_cc_data_flag off
    const size_t count = d[5] & 0x1F;
    for (size_t k = 0, at = 7; k < count && at + 3 <= d.size(); ++k, at += 3) {
      const bool valid = (d[at] & 0x04) != 0;
      const int type = d[at] & 0x03;
      if (valid && type < 2) add(type, d[at + 1], d[at + 2]);
    }
    return CcLayout::kAtsc;
  }
  return CcLayout::kNone;
}

Cc608Decoder::Cc608Decoder(int channel) : channel_(channel) {
  // Every row gets its full width at once, because the writing code indexes columns without
  // growing a row. Zero marks an empty cell.
  for (int r = 0; r < kRows; ++r) shown_[r].assign(kCols, 0), hidden_[r].assign(kCols, 0);
}

void Cc608Decoder::Pair(uint8_t b1, uint8_t b2, int64_t time) {
  if (!OddParity(b1) || !OddParity(b2)) {
    ++parity_errors;
    return;
  }
  b1 &= 0x7F;
  b2 &= 0x7F;
  // Returns before last_control_ is touched, so a repeated control code is still recognised after
  // padding.
  if (b1 == 0 && b2 == 0) return;  // padding
  if (b1 >= 0x10 && b1 <= 0x1F) {
    const uint16_t code = static_cast<uint16_t>((b1 << 8) | b2);
    // Control codes come twice; the repetition is not acted on.
    if (code == last_control_) {
      // Forgetting the code lets a third copy act again, so a command sent twice in a row works
      // twice.
      last_control_ = 0;
      return;
    }
    last_control_ = code;
    data_channel_ = (b1 & 0x08) ? 2 : 1;
    // Clearing bit 3 folds the second channel's codes onto the first's, 0x1C to 0x14, so Control
    // needs one set of cases.
    if (data_channel_ == channel_) Control(static_cast<uint8_t>(b1 & 0xF7), b2, time);
    return;
  }
  last_control_ = 0;
  // Characters carry no channel of their own; they belong to the channel of the last control code.
  if (data_channel_ != channel_) return;
  if (b1 >= 0x20) Put(BasicChar(b1));
  if (b2 >= 0x20) Put(BasicChar(b2));
  if (mode_ == Mode::kPaintOn) ShowChanged(time);
}

void Cc608Decoder::Control(uint8_t c, uint8_t b2, int64_t time) {
  if (b2 >= 0x40) {  // preamble address code
    // For 0x14 0x70 the table gives row 14, the bottom one.
    const int row = kPacRow[c & 7][(b2 >> 5) & 1];
    if (mode_ == Mode::kRollUp && row != row_) {
      // The roll-up window moves with its base row.
      Screen moved;
      // The base row is kept low enough for the whole window to fit above it: three rows asked for
      // at row 1 get base row 2.
      const int base = std::max(row, roll_rows_ - 1);
      for (int r = 0; r < kRows; ++r) moved[r].assign(kCols, 0);
      for (int k = 0; k < roll_rows_; ++k)
        if (row_ - k >= 0) moved[base - k] = shown_[row_ - k];
      for (int r = 0; r < kRows; ++r) shown_[r] = moved[r];
      row_ = base;
    } else {
      row_ = row;
    }
    // Indents go in steps of four columns: 0x54 gives column 8. Without the 0x10 bit the second
    // byte holds no indent and the column is 0.
    col_ = (b2 & 0x10) ? ((b2 >> 1) & 7) * 4 : 0;
    return;
  }
  if ((c == 0x14 || c == 0x15) && b2 >= 0x20 && b2 <= 0x2F) return Misc(b2, time);
  if (c == 0x17 && b2 >= 0x21 && b2 <= 0x23) {
    // Tab offsets move one to three columns without erasing what they pass.
    col_ = std::min(col_ + (b2 - 0x20), kCols - 1);
    return;
  }
  if (c == 0x11 && b2 >= 0x20 && b2 <= 0x2F) {
    Put(U' ');  // a mid-row code takes a column as a space
  } else if (c == 0x11 && b2 >= 0x30 && b2 <= 0x3F) {
    Put(kSpecial[b2 - 0x30]);
  } else if ((c == 0x12 || c == 0x13) && b2 >= 0x20 && b2 <= 0x3F) {
    // An extended character replaces the basic one sent before it.
    if (col_ > 0) --col_;
    Put(kExtended[c - 0x12][b2 - 0x20]);
  } else {
    return;
  }
  if (mode_ == Mode::kPaintOn) ShowChanged(time);
}

void Cc608Decoder::Misc(uint8_t b2, int64_t time) {
  auto clear = [](Screen& s) {
    for (auto& row : s) row.assign(kCols, 0);
  };
  // Leaving roll-up, or erasing it, ends what the window showed.
  const bool rolling = mode_ == Mode::kRollUp;
  switch (b2) {
    case 0x20:  // RCL
      if (rolling) FlushRollUp(time);
      mode_ = Mode::kPopOn;
      break;
    case 0x21:  // BS
      // The column can stand at kCols after a full row; stepping back first keeps the index inside
      // the row.
      if (col_ > 0) Target()[row_][--col_] = 0;
      if (mode_ == Mode::kPaintOn) ShowChanged(time);
      break;
    case 0x24:  // DER
      for (int k = col_; k < kCols; ++k) Target()[row_][k] = 0;
      if (mode_ == Mode::kPaintOn) ShowChanged(time);
      break;
    case 0x25:
    case 0x26:
    case 0x27:  // RU2..RU4
      // A repeated roll-up command only changes the window. On entry the screens are cleared
      // before ShowChanged, so that it sees empty text and closes a caption still open from
      // another mode.
      if (!rolling) {
        clear(shown_);
        clear(hidden_);
        ShowChanged(time);
        mode_ = Mode::kRollUp;
        roll_start_ = time;
      }
      // 0x25 gives two rows, 0x27 gives four.
      roll_rows_ = b2 - 0x23;
      row_ = std::max(row_, roll_rows_ - 1);
      col_ = 0;
      break;
    case 0x29:  // RDC
      if (rolling) FlushRollUp(time);
      mode_ = Mode::kPaintOn;
      break;
    case 0x2A:
    // Zero matches neither data channel, so characters are ignored until the next control code
    // selects one.
    case 0x2B: data_channel_ = 0; break;  // TR, RTD: the text service follows
    case 0x2C:                            // EDM
      // Must come before the clear, since the caption is built from the text still on the screen.
      if (rolling) FlushRollUp(time);
      clear(shown_);
      ShowChanged(time);
      break;
    case 0x2D:  // CR
      if (rolling) {
        // The caption is taken before the rows shift, so it holds the window as it stood until
        // this time.
        FlushRollUp(time);
        // The window's top row rolls off, the base row starts empty.
        for (int r = row_ - roll_rows_ + 1; r < row_; ++r) shown_[r] = shown_[r + 1];
        shown_[row_].assign(kCols, 0);
      }
      col_ = 0;
      break;
    case 0x2E: clear(hidden_); break;  // ENM
    case 0x2F:                         // EOC
      if (rolling) FlushRollUp(time);
      // The finished hidden screen becomes visible and the old visible one becomes hidden, where
      // it stays until it is erased or overwritten.
      for (int r = 0; r < kRows; ++r) std::swap(shown_[r], hidden_[r]);
      mode_ = Mode::kPopOn;
      ShowChanged(time);
      break;
    default: break;
  }
}

void Cc608Decoder::Put(char32_t ch) {
  // Once a row is full, further characters overwrite its last column instead of wrapping.
  Target()[row_][std::min(col_, kCols - 1)] = ch;
  col_ = std::min(col_ + 1, kCols);
}

std::string Cc608Decoder::Text() const {
  std::string text;
  for (const std::u32string& row : shown_) {
    size_t first = 0, last = row.size();
    while (first < last && (row[first] == 0 || row[first] == U' ')) ++first;
    while (last > first && (row[last - 1] == 0 || row[last - 1] == U' ')) --last;
    // Rows with nothing but blanks give no line; empty cells between characters become spaces.
    if (first == last) continue;
    if (!text.empty()) text += '\n';
    for (size_t k = first; k < last; ++k) AppendUtf8(&text, row[k] ? row[k] : U' ');
  }
  return text;
}

void Cc608Decoder::ShowChanged(int64_t time) {
  std::string t = Text();
  // Unchanged text keeps its original start time, so repeated calls do not split a caption.
  if (t == open_text_) return;
  // Text that appeared and vanished at the same time would have no duration and is dropped.
  if (!open_text_.empty() && time > open_start_) captions.push_back({open_start_, time, open_text_});
  open_text_ = std::move(t);
  open_start_ = time;
}

void Cc608Decoder::FlushRollUp(int64_t time) {
  const std::string t = Text();
  if (!t.empty() && time > roll_start_) captions.push_back({roll_start_, time, t});
  // Moves on even when nothing was stored, so an empty window's time is not added to the next
  // caption.
  roll_start_ = time;
}

// In roll-up mode the window is flushed; in the others the open caption is closed at this time.
// Text still on the hidden screen yields no caption.
void Cc608Decoder::Finish(int64_t time) {
  if (mode_ == Mode::kRollUp) FlushRollUp(time);
  if (!open_text_.empty() && time > open_start_) captions.push_back({open_start_, time, open_text_});
  open_text_.clear();
}

namespace {

std::string SrtTime(int64_t ms) {
  // Negative times are written as zero. As an example of the split, 3723004 becomes 01:02:03,004.
  ms = std::max<int64_t>(ms, 0);
  char s[32];
  std::snprintf(s, sizeof s, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return s;
}

}  // namespace

std::string SrtText(const std::vector<Caption>& captions_ms) {
  std::string s;
  int n = 0;
  for (const Caption& c : captions_ms) {
    s += std::to_string(++n) + "\n" + SrtTime(c.start) + " --> " + SrtTime(c.end) + "\n" + c.text + "\n\n";
  }
  return s;
}

std::string DropFrameTimecode(int64_t frames) {
  // Two frame numbers dropped each minute but every tenth.
  const int64_t per_10min = 17982, per_min = 1798;
  const int64_t d = frames / per_10min, m = frames % per_10min;
  // Taking 2 from m accounts for the first minute of each ten, which keeps its two numbers and is
  // two frames longer.
  frames += 18 * d + (m > 2 ? 2 * ((m - 2) / per_min) : 0);
  char s[32];
  std::snprintf(s, sizeof s, "%02lld:%02lld:%02lld;%02lld", static_cast<long long>(frames / 108000),
                static_cast<long long>(frames / 1800 % 60), static_cast<long long>(frames / 30 % 60),
                static_cast<long long>(frames % 30));
  return s;
}

std::string SccText(const std::vector<TimedCcBytes>& pairs) {
  std::string s = "Scenarist_SCC V1.0";
  int64_t next = -1;
  char word[8];
  for (const TimedCcBytes& p : pairs) {
    if ((p.b1 & 0x7F) == 0 && (p.b2 & 0x7F) == 0) {
      next = -1;  // padding ends a line
      continue;
    }
    // The frame of 29.97 time code the pair falls in; a line goes on while
    // the pairs follow frame after frame.
    int64_t frame = (p.time_ms * 30000 + 1000999) / 1001000;  // back from a rounded-down time
    // Two pairs falling in one frame are spread over successive frames, so the line stays
    // unbroken.
    if (frame < next) frame = next;
    // A gap, or the -1 left by padding, opens a new line with its own time code.
    s += frame != next ? "\n\n" + DropFrameTimecode(frame) + "\t" : std::string(" ");
    // The bytes are written with their parity bits as received.
    std::snprintf(word, sizeof word, "%02x%02x", p.b1, p.b2);
    s += word;
    next = frame + 1;
  }
  s += "\n";
  return s;
}

}  // namespace kestrel::subtitle
