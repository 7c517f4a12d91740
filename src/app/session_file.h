#pragma once

// Session files ("<base>.ksf"): the input files, the selected range and the
// options, read back key by key so that missing keys take defaults. The same
// loader drives the "/preview" and "/saveavi" command lines.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

struct Program;
class UiServices;

inline constexpr std::string_view kSessionMagic = "KESTRELSessionFile";
inline constexpr std::string_view kSessionLoadError = "File not found or bad file format !";

// "%s.ksf".
std::string SessionFileName(const std::string& base);
// The save dialog's name with a typed ".ksf" (any case) cut off; also the
// output base name of a loaded session.
std::string SessionBaseName(const std::string& chosen);

// The exact text of the session file for the program's state (lines end in
// CR LF).
std::string FormatSession(const Program& p);
// Save Session: writes "<base>.ksf". False, with the reason when `error` is
// given, when the file cannot be created or written.
bool SaveSession(const Program& p, const std::string& base, std::string* error = nullptr);

// The first line that contains `key` anywhere and also contains "=" gives
// the text after its first "=" (lines without their line ends). False when
// no line does.
bool FindSessionKey(const std::vector<std::string>& lines, std::string_view key, std::string* value);

// Load Session: restores the list, range and options, sets the output base
// name, and starts a run: a range run that previews (preview) or saves AVI
// (save_avi), else a first-picture run. save_avi also makes the program end
// after the run. Returns whether a run was started; when the session cannot
// be loaded the user is told on `ui` (none: the caller tells), unless the
// program is to end after the run. `options_loaded` runs once the options
// are in, before any run starts (the window shows them in its menus there).
// Values that are no valid code (as --set refuses them) keep the option as
// it was; why goes to *warnings.
bool LoadSession(Program& p, UiServices* ui, const std::string& path, bool preview, bool save_avi,
                 const std::function<void()>& options_loaded = {}, std::vector<std::string>* warnings = nullptr);

// For the command line: loads the session as the menu command does, waits
// for its first-picture run and checks that a stream was found. False with
// the reason.
bool LoadSessionForJob(Program& p, const std::string& path, std::string* error);

}  // namespace kestrel
