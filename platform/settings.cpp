// The machine's settings: the help made from their table, and the file they
// may also stand in.
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/bus.h"
#include "platform/dos.h"
#include "platform/lines.h"

// ---- state -------------------------------------------------------------------------
//
// What the file holds is kept by the bus (PcSettingInFile), beside the
// environment it stands behind.
static std::string SettingsPath;  // the file read, "" for none

constexpr size_t kMaxSettingsBytes = 64 * 1024;  // a few dozen lines; more is no settings file
constexpr char kPrefix[] = "DOORPC_";

// ---- the settings file -----------------------------------------------------------------

static bool KnownSetting(const std::string& name) {
  for (const PcSettingRow& row : kPcSettings) {
    if (name == row.name) return std::strcmp(row.name, "SETTINGS") != 0;
    // A range: COM1 .. COM4, the digit counting up.
    if (row.last != nullptr) {
      std::string first = row.name, last = row.last;
      size_t stem = first.size() - 1;
      if (name.size() == first.size() && name.compare(0, stem, first, 0, stem) == 0 &&
          name[stem] >= first[stem] && name[stem] <= last[stem])
        return true;
    }
  }
  return false;
}

static std::string KnownNames() {
  std::string names;
  for (const PcSettingRow& row : kPcSettings) {
    if (std::strcmp(row.name, "SETTINGS") == 0) continue;
    names += std::string(names.empty() ? "" : ", ") + row.name;
    if (row.last != nullptr) names += std::string("..") + row.last;
  }
  return names;
}

// A line as a message quotes it: control bytes shown as '?', at most 60
// characters, so that a file of binary junk cannot draw on the terminal.
static std::string Quoted(const std::string& text) {
  constexpr size_t kMostShown = 60;
  std::string shown = text.substr(0, kMostShown);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return "'" + shown + (text.size() > kMostShown ? "...'" : "'");
}

[[noreturn]] static void FileError(size_t line, const std::string& what) {
  PcStartFailure(SettingsPath + " line " + std::to_string(line) + ": " + what, 1);
}

// `first_lines`: the line each name was set on, for a name set twice.
static void TakeLine(const std::string& text, size_t number, std::map<std::string, size_t>& first_lines) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos || text[start] == '#') return;  // blank, or a comment
  size_t equals = text.find('=', start);
  std::string name = equals == std::string::npos ? "" : text.substr(start, equals - start);
  bool prefixed = name.compare(0, sizeof kPrefix - 1, kPrefix) == 0;
  if (!prefixed || !KnownSetting(name.substr(sizeof kPrefix - 1)))
    FileError(number, Quoted(text.substr(start)) +
                          " is no setting: expected DOORPC_NAME=VALUE, NAME one of " + KnownNames());
  name.erase(0, sizeof kPrefix - 1);
  auto [at, added] = first_lines.insert({name, number});
  if (!added)
    FileError(number, kPrefix + name + " is set on line " + std::to_string(at->second) + " already");
  PcAddFileSetting(name, text.substr(equals + 1), SettingsPath + " line " + std::to_string(number));
}

static std::string ReadWhole(int fd, const std::string& path) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    PcStartFailure(path + ": the settings file is not a regular file", 1);
  if (st.st_mode & S_IWOTH) PcStartFailure(path + ": every user may write the settings file (chmod o-w)", 1);
  if (st.st_size > static_cast<off_t>(kMaxSettingsBytes))
    PcStartFailure(
        path + ": the settings file is longer than " + std::to_string(kMaxSettingsBytes) + " bytes", 1);
  std::string bytes;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) PcStartFailure(path + ": the settings file cannot be read: " + std::strerror(errno), 1);
    if (got == 0 || bytes.size() + static_cast<size_t>(got) > kMaxSettingsBytes) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

// node3.cfg gives node3.env; a name without an extension gains one.
static std::string BesideName(const std::string& config) {
  size_t base = config.find_last_of("\\/:");
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = config.rfind('.');
  if (dot == std::string::npos || dot <= base) dot = config.size();
  return config.substr(0, dot) + ".env";
}

void PcLoadSettingsFile(const std::string& config) {
  PcClearFileSettings();
  SettingsPath.clear();
  const char* named = getenv("DOORPC_SETTINGS");
  std::string path;
  if (named != nullptr && *named != '\0') {
    path = named;
  } else {
    if (config.empty()) return;
    path = DosHostPath(BesideName(config));
    // Drives were mapped for the lookup: the file may map them again.
    DosForgetDrives();
    if (path.empty() || access(path.c_str(), F_OK) != 0) return;  // no file beside: the environment alone
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    PcSettingError("SETTINGS", path,
                   ("a settings file that can be read; " + std::string(std::strerror(errno))).c_str());
  SettingsPath = path;
  std::string bytes = ReadWhole(fd, path);
  close(fd);
  size_t number = 0;
  std::map<std::string, size_t> first_lines;
  for (size_t begin = 0; begin < bytes.size();) {
    size_t end = bytes.find('\n', begin);
    if (end == std::string::npos) end = bytes.size();
    std::string text = bytes.substr(begin, end - begin);
    if (!text.empty() && text.back() == '\r') text.pop_back();  // written on DOS
    TakeLine(text, ++number, first_lines);
    begin = end + 1;
  }
}

// ---- the help --------------------------------------------------------------------------

constexpr size_t kHelpIndent = 2, kHelpColumn = 38, kHelpWidth = 79;

static std::string SettingUsage(const PcSettingRow& row) {
  std::string usage = std::string("DOORPC_") + row.name;
  if (row.last != nullptr) usage += std::string(" .. DOORPC_") + row.last;
  usage += std::string("=") + row.syntax;
  if (row.line_options) usage += LineOptionsSyntax();
  return usage;
}

static std::string HelpRow(const PcSettingRow& row) {
  std::string text = std::string(kHelpIndent, ' ') + SettingUsage(row);
  std::string says = row.says;
  // Keeps at least two blanks before the description: HOST's usage ends at 49, so its text starts
  // at 51, not 38.
  size_t beside = std::max(kHelpColumn, text.size() + 2);
  if (says.find('\n') == std::string::npos && beside + says.size() <= kHelpWidth)
    return text + std::string(beside - text.size(), ' ') + says + "\n";
  text += "\n";
  // At the last piece end is the size, so begin passes it and the loop stops; a trailing line end
  // would add an indented blank line.
  for (size_t begin = 0; begin <= says.size();) {
    size_t end = says.find('\n', begin);
    if (end == std::string::npos) end = says.size();
    text += std::string(kHelpIndent * 2, ' ') + says.substr(begin, end - begin) + "\n";
    begin = end + 1;
  }
  return text;
}

std::string PcSettingsHelp() {
  std::string help;
  for (const PcSettingRow& row : kPcSettings) help += HelpRow(row);
  return help;
}
