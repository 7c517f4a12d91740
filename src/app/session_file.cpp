#include "app/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "app/cpu_menu.h"
#include "app/jobs.h"
#include "app/settings_file.h"
#include "app/ui_services.h"
#include "platform/cpu_features.h"
#include "platform/input_text.h"
#include "platform/output_file.h"
#include "platform/process_priority.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

// The option lines, in file order, with the value a missing key takes.
struct SessionKey {
  const char* key;
  const char* missing;  // null: written only, not read back
};

// The fallbacks are in the file's text form, such as "128,0" for two numbers, because they pass
// through the same parser as a value that was found.
constexpr SessionKey kSessionKeys[] = {
    {"iDCT_Algorithm", "1"},
    {"Field_Operation", "0"},
    {"Store_Flag", "2"},
    {"YUVRGB_Scale", "1"},
    {"Luminance", "128,0"},
    {"Picture_Size", "0,0,0,0,0,0"},
    {"Resize_Function", "0"},
    {"Track_Number", "255"},
    {"Channel_Format", "0"},
    {"AC3", "2"},
    {"DR_Control", "2"},
    {"DS_Downmix", "0"},
    {"MPA", "1"},
    {"SRC_Precision", "0"},
    {"Norm_Ratio", "100"},
    {"MPEG2_Transport_PID", nullptr},
    {"Process_Priority", "2"},
};

// Lower-cases `s` but not `suffix`, so the suffix must be given in lower case.
bool EndsWithNoCase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

// The lines of a text file without their line ends (CR LF or LF). False
// (with errno) when it cannot be opened; a file that is not a regular one or
// is too large for a session is not read.
bool ReadLines(const std::string& path, std::vector<std::string>* lines, std::string* why = nullptr) {
  std::string text, error;
  errno = 0;
  const TextRead r = ReadTextFile(path, kMaxSettingsFileBytes, &text, &error);
  if (r != TextRead::kOk) {
    const int open_errno = errno;
    if (why) *why = r == TextRead::kNotRegular || r == TextRead::kTooLarge ? error : std::strerror(open_errno);
    return false;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    at = end + 1;
  }
  return true;
}

// The first blank-delimited word is the tag.
bool IsSessionText(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  std::istringstream first(lines[0]);
  std::string word;
  first >> word;
  return word == kSessionMagic;
}

// The files the "AddFile" lines name, in order.
std::vector<std::string> SessionInputFiles(const std::vector<std::string>& lines) {
  std::vector<std::string> files;
  // lines[0] must hold the tag word, which callers check with IsSessionText; the offset below is
  // counted from it.
  for (size_t i = 0; i < lines.size(); ++i) {
    // The rest of the first line, after the word, counts as a line of its own.
    const std::string l = i == 0 ? lines[0].substr(lines[0].find(kSessionMagic) + kSessionMagic.size()) : lines[i];
    if (l.find("AddFile") == std::string::npos) continue;
    const size_t eq = l.find('=');
    // Splitting at the first "=" keeps later ones in the path: "AddFile=a=b.mpg" names "a=b.mpg".
    if (eq != std::string::npos) files.push_back(l.substr(eq + 1));
  }
  return files;
}

// Why Load Session would find no input in the file; empty when it would.
std::string SessionProblem(const std::string& path) {
  std::vector<std::string> lines;
  std::string why;
  if (!ReadLines(path, &lines, &why)) return why;
  if (!IsSessionText(lines)) return "not a session file (its first word is not " + std::string(kSessionMagic) + ")";
  const std::vector<std::string> files = SessionInputFiles(lines);
  if (files.empty()) return "it names no input file";
  std::string piece_path;
  int64_t offset = 0, extent = 0;
  const size_t pieces = static_cast<size_t>(std::count_if(files.begin(), files.end(), [&](const std::string& f) {
    return ParsePieceName(f, &piece_path, &offset, &extent);
  }));
  if (files.size() - pieces > size_t(InputFileList::kMaxFiles)) return "it names more than 256 input files";
  if (files.size() > size_t(InputFileList::kMaxPieces)) return "it names more than 16384 inputs";
  for (const std::string& f : files) {
    struct stat st;
    if (::stat(f.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "its input " + f + " is not a regular file";
    const int fd = OpenRegularFile(f);
    if (fd < 0) return "cannot open its input " + f + ": " + std::strerror(errno);
    ::close(fd);
  }
  return {};
}

// Location "%d,%X,%d,%X": all four values or nothing.
bool ParseLocationValue(const std::string& text, StreamLocation* start, StreamLocation* end) {
  // Parsed into locals, so a partial match leaves the caller's range alone. "0,1F,1,A0" means
  // block 31 of file 0 to block 160 of file 1; FFFFFFFF widens from unsigned and stays positive.
  int f0 = 0, f1 = 0;
  unsigned b0 = 0, b1 = 0;
  if (std::sscanf(text.c_str(), "%d,%X,%d,%X", &f0, &b0, &f1, &b1) != 4) return false;
  *start = {f0, static_cast<int64_t>(b0)};
  *end = {f1, static_cast<int64_t>(b1)};
  return true;
}

// A range read from a file may name files the list does not have.
void KeepRangeInList(Program& p) {
  const InputFileList& fl = p.files;
  // The list must not be empty, or `last` would be -1; LoadSession calls this with at least one
  // file.
  const int last = fl.count() - 1;
  StreamLocation& s = p.run.selected_start;
  StreamLocation& e = p.run.selected_end;
  // With two files, file 5 becomes file 1: at block 0 for the start, at the file's size in blocks
  // for the end.
  auto fit = [&](StreamLocation& l, bool is_end) {
    if (l.file < 0) l = {0, 0};
    if (l.file > last) l = is_end ? StreamLocation{last, fl.SizeOf(last) / kBlockSize} : StreamLocation{last, 0};
    if (l.block < 0) l.block = 0;
  };
  fit(s, false);
  fit(e, true);
}

}  // namespace

std::string SessionFileName(const std::string& base) { return base + ".ksf"; }

std::string SessionBaseName(const std::string& chosen) {
  return EndsWithNoCase(chosen, ".ksf") ? chosen.substr(0, chosen.size() - 4) : chosen;
}

std::string FormatSession(const Program& p) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\r\n"; };
  line(std::string(kSessionMagic));
  for (const InputFile& f : p.files.files) line("AddFile=" + InputName(f));
  char loc[96];
  std::snprintf(loc, sizeof loc, "Location=%d,%X,%d,%X", p.run.selected_start.file,
                static_cast<unsigned>(p.run.selected_start.block), p.run.selected_end.file,
                static_cast<unsigned>(p.run.selected_end.block));
  line(loc);
  for (const SessionKey& k : kSessionKeys) {
    std::string value;
    WriteSettingValue(k.key, p.settings, &value);
    line(std::string(k.key) + "=" + value);
  }
  return out;
}

bool SaveSession(const Program& p, const std::string& base, std::string* error) {
  return WriteWholeFile(SessionFileName(base), FormatSession(p), error);
}

bool FindSessionKey(const std::vector<std::string>& lines, std::string_view key, std::string* value) {
  for (const std::string& l : lines) {
    if (l.find(key) == std::string::npos) continue;
    const size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    *value = l.substr(eq + 1);
    return true;
  }
  return false;
}

bool LoadSession(Program& p, UiServices* ui, const std::string& path, bool preview, bool save_avi,
                 const std::function<void()>& options_loaded, std::vector<std::string>* warnings) {
  RunState& run = p.run;
  // The input files and the decoder are about to change under a run that
  // may still be showing a picture: let it end first.
  WaitForRun(p);
  std::vector<std::string> lines;
  const bool opened = ReadLines(path, &lines);
  if (save_avi) run.exit_after_run.store(1);
  const std::string base = SessionBaseName(path);
  p.out.avi.base = base;
  p.project.base = base;
  CloseAll(p.files);

  if (opened && IsSessionText(lines)) {
    for (const std::string& file : SessionInputFiles(lines)) {
      if (!AppendNamedInput(p.files, file)) {
        CloseAll(p.files);
        break;
      }
    }
  }
  ResetForNewFileList(p);

  Settings& s = p.settings;
  if (opened) {
    if (p.files.count() > 0) {
      SelectWholeInput(p);
      std::string value;
      StreamLocation start = run.selected_start, end = run.selected_end;
      if (FindSessionKey(lines, "Location", &value) && ParseLocationValue(value, &start, &end)) {
        run.selected_start = start;
        run.selected_end = end;
      }
      KeepRangeInList(p);
      SetRunRangeFromSelection(p);
    }
    for (const SessionKey& k : kSessionKeys) {
      if (!k.missing) continue;
      std::string value;
      if (!FindSessionKey(lines, k.key, &value)) value = k.missing;
      // A value that does not parse (or is no valid code) leaves the option as it was.
      std::string refused;
      if (!ParseSettingAssignment(std::string(k.key) + "=" + value, s, &refused) && warnings)
        warnings->push_back(refused);
    }
    // The loaded sizes stay: no automatic sizing at the first picture.
    p.out.aspect_choice = 0;
  }
  s.iDCT_Algorithm = ConsistentIdctAlgorithm(s.iDCT_Algorithm, DetectCpuFeatures());
  ApplyProcessPriority(s.Process_Priority);
  if (options_loaded) options_loaded();

  if (p.files.count() == 0) {
    if (ui && !run.exit_after_run.load()) ui->ShowMessage("Error", kSessionLoadError, UiIcon::kError);
    return false;
  }
  if (save_avi) {
    // Its files must not overwrite its inputs.
    if (const std::string clash = RunOutputClash(p, base, false, true); !clash.empty()) {
      if (ui) ui->ShowMessage("Error", clash, UiIcon::kError);
      return false;
    }
  }

  if (preview) {
    run.display_on.store(1);
  } else if (save_avi) {
    run.avi_output_active.store(1);
    run.display_on.store(0);
  }
  if (preview || save_avi) LockForRangeRun(p);
  ReleaseResizer(p);
  StartRun(p, preview || save_avi ? kModeRange : kModeFirstPicture);
  return true;
}

bool LoadSessionForJob(Program& p, const std::string& path, std::string* error) {
  const std::string problem = SessionProblem(path);
  std::vector<std::string> warnings;
  const bool loaded = problem.empty() && LoadSession(p, nullptr, path, false, false, {}, &warnings);
  for (const std::string& w : warnings)
    std::fprintf(stderr, "kestrel: warning: %s: %s; the option keeps its value\n", path.c_str(), w.c_str());
  if (!loaded) {
    *error = "cannot load session " + path + ": " + (problem.empty() ? std::string(kSessionLoadError) : problem);
    return false;
  }
  WaitForRun(p);
  if (!p.run.decoder_ready.load()) {
    *error = "no MPEG-2 sequence header in the input of " + path;
    return false;
  }
  if (!(p.run.selected_start < p.run.selected_end)) {
    *error = "cannot use session " + path + ": its Location ends before it starts";
    return false;
  }
  return true;
}

}  // namespace kestrel
