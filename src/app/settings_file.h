#pragma once

// "KESTREL.ini": the options kept between program runs, sixteen KEY=VALUE
// lines in a fixed order, each ending in CR LF. The same value formats are
// used by the session file and by the command line's --set.

#include <string>
#include <string_view>
#include <vector>

#include "app/ui_services.h"
#include "run/settings.h"

namespace kestrel {

inline constexpr std::string_view kSettingsFileName = "KESTREL.ini";

// home_dir (with its trailing separator) + "KESTREL.ini"; just the name,
// relative to the current directory, when home_dir is empty.
std::string SettingsFilePath(std::string_view home_dir);

// The record as it stands at start-up when the settings file is read: the
// kept fields are zero except the processor's inverse DCT default; the
// session-only fields have their defaults.
Settings SettingsBeforeLoading(int idct_default);

struct SettingsLoadResult {
  bool from_file = false;  // false: the file was missing or of another version, defaults applied
  int lines_read = 0;      // lines that matched, 16 for a complete file
  std::string stopped_at;  // the line that stopped the reading; empty when all matched or the file ended
  // Values in the key's format that are no valid code, as --set refuses
  // them; their fields keep the values they had.
  std::vector<std::string> refused;
  std::string problem;  // why a file that is there was not read (not a regular file, too large)
};

// Reads the settings file into `settings`. A missing file, or one whose
// first line is not "INI_Version=1", gives DefaultSettings(idct_default).
// Otherwise the lines are taken in order until one does not match its
// format; that field and all later ones keep the values `settings` had. A
// value that matches its format but is no valid code is refused (its field
// keeps its value) and the reading goes on. Only a regular file of at most
// kMaxSettingsFileBytes is read.
// Afterwards a Process_Priority or Store_Flag that is not a valid code (the
// zero an unread field has at start-up) takes its default. A window position
// that would put the window's top-left 100 x 100 pixels off the screen
// becomes (100, 100).
SettingsLoadResult LoadSettingsFile(const std::string& path, Settings& settings, int idct_default, int screen_width,
                                    int screen_height);

// The exact contents of the settings file for `settings`.
std::string FormatSettingsFile(const Settings& settings);
// Writes the file, replacing any old one whole; false (with the reason when
// `error` is given) when it cannot be written.
bool SaveSettingsFile(const std::string& path, const Settings& settings, std::string* error = nullptr);

// Start-up: the processor's menu effects and inverse DCT default, then
// "KESTREL.ini" from the current directory into `settings`.
SettingsLoadResult LoadSettings(UiServices& ui, Settings& settings);
// Exit: Window_Position becomes the main window's top-left corner, then the
// file is written in home_dir (see SettingsFilePath). Failure is silent to
// the user.
bool SaveSettings(UiServices& ui, Settings& settings, std::string_view home_dir);

// One value, as a settings or session file line holds it after "KEY=", for
// every Settings key (also Luminance, Picture_Size and Resize_Function).
// Reading takes the value only when the whole text matches the key's format
// (decimal, or hexadecimal for MPEG2_Transport_PID); it does not check codes.
// Both return false for an unknown key.
bool ReadSettingValue(std::string_view key, std::string_view value, Settings& settings);
bool WriteSettingValue(std::string_view key, const Settings& settings, std::string* value);

// Why --set would refuse these values of a decimal key (the key's count of
// them); empty when it would take them or the key is unknown.
std::string SettingValueRefusal(std::string_view key, const int32_t* values);

// "KEY=VALUE" as above (the command line's --set), with the value also
// checked against the field's codes. On failure `settings` is unchanged and
// `error` says why.
bool ParseSettingAssignment(std::string_view assignment, Settings& settings, std::string* error);

}  // namespace kestrel
