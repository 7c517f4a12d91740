/*
 * Turns a Settings record into KEY=VALUE text and back, with the table kKeys giving each key's
 * place in the record, number format, valid codes and error wording. Loading pairs the file's
 * lines with the table rows by position, parses into a scratch array, checks the codes and only
 * then stores. Saving walks the same rows, so the table's order is the file's order. The
 * single-value functions look a key up by name instead and also reach the session-only rows.
 * LoadSettingsFile leaves unread fields as they were, so the record has to be prepared with
 * SettingsBeforeLoading first.
 */
#include "app/settings_file.h"

#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <span>
#include <vector>

#include "app/cpu_menu.h"
#include "platform/input_text.h"
#include "platform/output_file.h"

namespace kestrel {

namespace {

// How one key's value is stored: `count` integers in a row of the record,
// comma-separated in the files, "%d" or "%X" each.
struct KeyFormat {
  // Compared exactly, case included, both with names from callers and with the start of a file
  // line.
  std::string_view key;
  size_t offset;  // of the first integer within Settings
  // Must not exceed kMaxValues, the size of the scratch arrays that values are parsed into.
  int count;
  bool hex;
  // The rows with true must stand together at the front, because LoadSettingsFile stops at the
  // first row with false.
  bool in_settings_file;
  // Such a row goes through SetCombinedNormRatio and CombinedNormRatio instead of direct access at
  // `offset`, since its one number carries two fields.
  bool norm_combined;  // Norm_Ratio with the switch folded in
  // Receives `count` parsed integers and judges their codes only; the text format has been checked
  // by then.
  bool (*valid)(const int32_t* v);
  std::string_view codes;  // for error texts
};

constexpr bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Gives the byte offset that FieldOf later adds to a record's address; needed only for the table
// and undefined after it.
#define KEY_AT(field) offsetof(Settings, field)

// Settings file order first; the last three are kept only in sessions.
constexpr KeyFormat kKeys[] = {
    {"INI_Version", KEY_AT(INI_Version), 1, false, true, false, [](const int32_t* v) { return v[0] == 1; }, "1"},
    {"Window_Position", KEY_AT(Window_Position), 2, false, true, false, [](const int32_t*) { return true; }, "x,y"},
    {"iDCT_Algorithm", KEY_AT(iDCT_Algorithm), 1, false, true, false,
     [](const int32_t* v) { return InRange(v[0], 1, 5); }, "1 to 5"},
    {"YUVRGB_Scale", KEY_AT(YUVRGB_Scale), 1, false, true, false, [](const int32_t* v) { return InRange(v[0], 0, 1); },
     "0 (TV scale) or 1 (PC scale)"},
    {"Field_Operation", KEY_AT(Field_Operation), 1, false, true, false,
     [](const int32_t* v) { return InRange(v[0], 0, 2); }, "0 (None), 1 (Forced FILM) or 2 (Swap Field Order)"},
    {"Track_Number", KEY_AT(Track_Number), 1, false, true, false,
     [](const int32_t* v) { return InRange(v[0], 0, 7) || v[0] == 255; }, "0 to 7 (tracks 1 to 8) or 255 (no audio)"},
    {"Channel_Format", KEY_AT(Channel_Format), 1, false, true, false,
     [](const int32_t* v) { return InRange(v[0], 0, 3); }, "0 to 3"},
    {"AC3", KEY_AT(AC3), 1, false, true, false, [](const int32_t* v) { return InRange(v[0], 0, 3); }, "0 to 3"},
    {"DR_Control", KEY_AT(DR_Control), 1, false, true, false, [](const int32_t* v) { return InRange(v[0], 0, 3); },
     "0 to 3"},
    {"DS_Downmix", KEY_AT(DS_Downmix), 1, false, true, false, [](const int32_t* v) { return InRange(v[0], 0, 1); },
     "0 or 1"},
    {"MPA", KEY_AT(MPA), 1, false, true, false, [](const int32_t* v) { return InRange(v[0], 0, 1); }, "0 or 1"},
    {"SRC_Precision", KEY_AT(SRC_Precision), 1, false, true, false,
     [](const int32_t* v) { return InRange(v[0], 0, 4); }, "0 to 4"},
    {"Norm_Ratio", KEY_AT(Norm_Ratio), 1, false, true, true, [](const int32_t* v) { return InRange(v[0], 0, 200); },
     "0 to 100, plus 100 with normalisation on"},
    {"MPEG2_Transport_PID", KEY_AT(MPEG2_Transport_PID), 2, true, true, false,
     [](const int32_t* v) { return InRange(v[0], 0, 0x1FFF) && InRange(v[1], 0, 0x1FFF); },
     "two hexadecimal PIDs up to 1FFF, video first"},
    {"Process_Priority", KEY_AT(Process_Priority), 1, false, true, false,
     [](const int32_t* v) { return InRange(v[0], 1, 3); }, "1 (High), 2 (Normal) or 3 (Low)"},
    {"Store_Flag", KEY_AT(Store_Flag), 1, false, true, false, [](const int32_t* v) { return InRange(v[0], 1, 2); },
     "1 (RGB 24-bit) or 2 (YUV 4:2:2)"},
    {"Luminance", KEY_AT(Luminance), 2, false, false, false,
     [](const int32_t* v) { return InRange(v[0], 0, 256) && InRange(v[1], -256, 256); },
     "gain 0 to 256, offset -256 to 256"},
    {"Picture_Size", KEY_AT(Picture_Size), 6, false, false, false,
     [](const int32_t* v) {
       for (int i = 0; i < 6; ++i)
         if (v[i] < 0) return false;
       return true;
     },
     "six values of 0 or more: clip top, bottom, left, right, width and height reduction"},
    {"Resize_Function", KEY_AT(Resize_Function), 1, false, false, false,
     [](const int32_t* v) { return InRange(v[0], 0, 2); }, "0 to 2"},
};

#undef KEY_AT

// Equals the largest `count` in kKeys, that of Picture_Size; a longer row needs this raised, or
// ParseValue would write past the callers' arrays.
constexpr int kMaxValues = 6;

// Linear search; null for an unknown key, which callers must test before use.
const KeyFormat* FindKey(std::string_view key) {
  for (const KeyFormat& k : kKeys)
    if (k.key == key) return &k;
  return nullptr;
}

// Reaches a field by byte offset, so a row's field must really be `count` adjacent 32-bit integers
// in Settings.
int32_t* FieldOf(Settings& s, const KeyFormat& k) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(&s) + k.offset);
}

const int32_t* FieldOf(const Settings& s, const KeyFormat& k) {
  return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(&s) + k.offset);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// One number as "%d" or "%X" reads it: leading blanks, then for %d an
// optional sign and decimal digits, for %X an optional "0x" and hex digits
// (any 32-bit pattern). Values beyond 32 bits do not match.
bool ReadNumber(std::string_view& t, bool hex, int32_t* out) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (hex) {
    // The prefix is skipped only when something follows it. A bare "0x" reads as 0 and leaves the
    // "x" behind, which then fails the whole-value match in ParseValue.
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) first += 2;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(first, last, v, 16);
    // from_chars reports both a missing digit and a value beyond 32 bits here, so nothing wraps
    // round silently.
    if (ec != std::errc()) return false;
    *out = static_cast<int32_t>(v);
    // Counted from the start of `t`, not from `first`, so that a skipped "0x" is removed as well.
    t.remove_prefix(end - t.data());
    return true;
  }
  // from_chars takes a minus sign but no plus sign, so the plus is stepped over by hand.
  if (first != last && *first == '+') ++first;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(first, last, v, 10);
  if (ec != std::errc()) return false;
  *out = v;
  t.remove_prefix(end - t.data());
  return true;
}

// Parses a whole value; all of it must match.
bool ParseValue(const KeyFormat& k, std::string_view text, int32_t* values) {
  // For a row of two hexadecimal values, "1E0, 1C0" gives 480 and 448. A blank after the comma is
  // skipped by ReadNumber, but one before it fails the comma test. A failure can leave the first
  // values already written, which is why callers pass a scratch array and not the record.
  for (int i = 0; i < k.count; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != ',') return false;
      text.remove_prefix(1);
    }
    if (!ReadNumber(text, k.hex, &values[i])) return false;
  }
  // Trailing blanks are accepted; any other leftover, such as a third number for a two-value key,
  // refuses the text.
  return Trim(text).empty();
}

// Does no checking; callers that care about codes must run `valid` first.
void StoreValue(const KeyFormat& k, const int32_t* values, Settings& s) {
  if (k.norm_combined) {
    SetCombinedNormRatio(s, values[0]);
    return;
  }
  int32_t* field = FieldOf(s, k);
  for (int i = 0; i < k.count; ++i) field[i] = values[i];
}

std::string FormatValue(const KeyFormat& k, const Settings& s) {
  const int32_t* field = FieldOf(s, k);
  std::string out;
  // The longest text is "-2147483648", eleven characters and the terminator.
  char buf[16];
  for (int i = 0; i < k.count; ++i) {
    // A combined row has a count of 1, so the combined number is written once.
    int32_t v = k.norm_combined ? CombinedNormRatio(s) : field[i];
    if (k.hex)
      std::snprintf(buf, sizeof buf, "%" PRIX32, static_cast<uint32_t>(v));
    else
      std::snprintf(buf, sizeof buf, "%" PRId32, v);
    if (i > 0) out += ',';
    out += buf;
  }
  return out;
}

// Matches one line against "KEY=" and the key's value format.
bool MatchLine(std::string_view line, const KeyFormat& k, int32_t* values) {
  // Also removes the CR that remains when a CR LF file is split at LF.
  line = Trim(line);
  // The size test comes first so that indexing the character after the key stays inside the line.
  // Requiring "=" there keeps a key from matching a longer name that begins with it.
  if (line.size() <= k.key.size() || line.substr(0, k.key.size()) != k.key || line[k.key.size()] != '=') return false;
  return ParseValue(k, line.substr(k.key.size() + 1), values);
}

// Why a value that parses is refused, as --set says it.
std::string RefusalText(const KeyFormat& k, std::string_view value) {
  // For example: bad value "9" for iDCT_Algorithm: must be 1 to 5.
  return "bad value \"" + std::string(value) + "\" for " + std::string(k.key) + ": must be " + std::string(k.codes);
}

// The file's lines without their ends; blank lines are passed over, as the
// whitespace between the fields of the original scanf formats was.
std::vector<std::string_view> NonBlankLines(std::string_view text) {
  // The views point into `text`, so the caller's string must outlive the list.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!Trim(line).empty()) lines.push_back(line);
    // The last line may lack its LF; it has been added by now, and there is nothing left to
    // remove.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::string SettingsFilePath(std::string_view home_dir) {
  // No separator is inserted, so a folder without its trailing one would run into the file name.
  return std::string(home_dir) + std::string(kSettingsFileName);
}

Settings SettingsBeforeLoading(int idct_default) {
  Settings s;
  for (const KeyFormat& k : kKeys) {
    // Session-only fields are passed over and keep the defaults Settings is constructed with.
    if (!k.in_settings_file) continue;
    int32_t* field = FieldOf(s, k);
    for (int i = 0; i < k.count; ++i) field[i] = 0;
  }
  // The switch has no row of its own, being folded into Norm_Ratio, so the loop above does not
  // reach it.
  s.Norm_Enabled = 0;
  // Must follow the loop, which has just zeroed this field.
  s.iDCT_Algorithm = idct_default;
  return s;
}

SettingsLoadResult LoadSettingsFile(const std::string& path, Settings& settings, int idct_default, int screen_width,
                                    int screen_height) {
  SettingsLoadResult result;
  std::string contents, why;
  const TextRead read = ReadTextFile(path, kMaxSettingsFileBytes, &contents, &why);
  if (read != TextRead::kOk) {
    // A missing file is an ordinary case and reports no problem; any other failure passes its
    // reason on.
    if (read != TextRead::kMissing) result.problem = why;
    settings = DefaultSettings(idct_default);
    return result;
  }
  std::vector<std::string_view> lines = NonBlankLines(contents);
  int32_t values[kMaxValues];
  // Relies on INI_Version being the first row. The test for an empty list must come first, as
  // lines[0] does not exist then.
  if (lines.empty() || !MatchLine(lines[0], kKeys[0], values) || values[0] != 1) {
    settings = DefaultSettings(idct_default);
    return result;
  }
  result.from_file = true;
  settings.INI_Version = 1;
  result.lines_read = 1;
  // Line i is matched against row i only, so a missing, extra or moved line stops the reading
  // there instead of being searched for.
  for (size_t i = 1; i < std::size(kKeys) && kKeys[i].in_settings_file; ++i) {
    const KeyFormat& k = kKeys[i];
    // A file that simply ends early is no mismatch, so stopped_at stays empty.
    if (i >= lines.size()) break;
    if (!MatchLine(lines[i], k, values)) {
      result.stopped_at = Trim(lines[i]);
      break;
    }
    // Counted before the code check: a refused line still matched its format.
    ++result.lines_read;
    if (!k.valid(values)) {
      // The field keeps the value it had, as a session's does.
      const std::string_view line = Trim(lines[i]);
      // MatchLine has proved that the key and "=" open this line, so the rest is the value as
      // written.
      result.refused.push_back(RefusalText(k, line.substr(k.key.size() + 1)));
      continue;
    }
    if (k.offset == offsetof(Settings, Window_Position)) {
      // Widened to 64 bits so that adding 100 to a huge coordinate cannot overflow. On a screen
      // 1920 wide, x = 1820 is kept, while 1821 resets both coordinates to 100.
      int64_t x = values[0], y = values[1];
      if (x < 0 || x + 100 > screen_width || y < 0 || y + 100 > screen_height) values[0] = values[1] = 100;
    }
    StoreValue(k, values, settings);
  }
  // Fields the reading never reached are zero at start-up, which is no
  // valid code for these two.
  if (!InRange(settings.Process_Priority, 1, 3)) settings.Process_Priority = Settings{}.Process_Priority;
  if (!InRange(settings.Store_Flag, 1, 2)) settings.Store_Flag = Settings{}.Store_Flag;
  return result;
}

std::string FormatSettingsFile(const Settings& settings) {
  std::string out;
  // LoadSettingsFile expects exactly this order; moving a row in kKeys stops the reading of files
  // written before.
  for (const KeyFormat& k : kKeys) {
    if (!k.in_settings_file) continue;
    out += k.key;
    out += '=';
    out += FormatValue(k, settings);
    out += "\r\n";
  }
  return out;
}

bool SaveSettingsFile(const std::string& path, const Settings& settings, std::string* error) {
  return WriteWholeFile(path, FormatSettingsFile(settings), error);
}

SettingsLoadResult LoadSettings(UiServices& ui, Settings& settings) {
  int idct_default = ApplyProcessorMenu(ui, DetectCpuFeatures());
  // Must come before the load, which leaves every field it does not reach as it finds it.
  settings = SettingsBeforeLoading(idct_default);
  return LoadSettingsFile(std::string(kSettingsFileName), settings, idct_default, ui.ScreenWidth(), ui.ScreenHeight());
}

bool SaveSettings(UiServices& ui, Settings& settings, std::string_view home_dir) {
  // Needs the main window to exist still. The record takes the new position even when the write
  // then fails.
  UiRect r = ui.WindowRect(kMainWindow);
  settings.Window_Position[0] = r.left;
  settings.Window_Position[1] = r.top;
  return SaveSettingsFile(SettingsFilePath(home_dir), settings);
}

bool ReadSettingValue(std::string_view key, std::string_view value, Settings& settings) {
  const KeyFormat* k = FindKey(key);
  int32_t values[kMaxValues];
  // The null test guards the dereference, and the parse fills only the scratch array, so a failure
  // leaves `settings` untouched.
  if (!k || !ParseValue(*k, value, values)) return false;
  StoreValue(*k, values, settings);
  return true;
}

bool WriteSettingValue(std::string_view key, const Settings& settings, std::string* value) {
  const KeyFormat* k = FindKey(key);
  if (!k) return false;
  *value = FormatValue(*k, settings);
  return true;
}

std::string SettingValueRefusal(std::string_view key, const int32_t* values) {
  const KeyFormat* k = FindKey(key);
  // An empty answer covers both an unknown key and acceptable values; callers cannot tell them
  // apart.
  if (!k || k->valid(values)) return {};
  std::string text;
  // Rebuilds the text in decimal: a Luminance of 300 and 0 is reported as "300,0", refused because
  // the gain ends at 256.
  for (int i = 0; i < k->count; ++i) text += (i > 0 ? "," : "") + std::to_string(values[i]);
  return RefusalText(*k, text);
}

bool ParseSettingAssignment(std::string_view assignment, Settings& settings, std::string* error) {
  // Returns false itself, so each failure can set the optional message and leave in one statement.
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // Splits at the first "=". The key is not trimmed, so "AC3 =1" is an unknown setting.
  size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return fail("expected KEY=VALUE, got \"" + std::string(assignment) + "\"");
  std::string_view key = assignment.substr(0, eq);
  std::string_view value = assignment.substr(eq + 1);
  const KeyFormat* k = FindKey(key);
  if (!k) {
    std::string known;
    for (const KeyFormat& f : kKeys) known += (known.empty() ? "" : ", ") + std::string(f.key);
    return fail("unknown setting \"" + std::string(key) + "\" (known: " + known + ")");
  }
  int32_t values[kMaxValues];
  // For MPEG2_Transport_PID this reads "2 comma-separated hexadecimal numbers".
  std::string expected = std::to_string(k->count) + (k->count == 1 ? " " : " comma-separated ") +
                         (k->hex ? "hexadecimal" : "decimal") + (k->count == 1 ? " number" : " numbers");
  if (!ParseValue(*k, value, values))
    return fail("bad value \"" + std::string(value) + "\" for " + std::string(k->key) + ": expected " + expected);
  // Format and codes are both checked before StoreValue, which keeps the record unchanged on
  // failure.
  if (!k->valid(values)) return fail(RefusalText(*k, value));
  StoreValue(*k, values, settings);
  return true;
}

}  // namespace kestrel
