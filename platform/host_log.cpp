// The sysop's log on the host: syslog(3), standard error or nothing.
#include "platform/host_log.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/bus.h"
#include "platform/cp437.h"
#include "platform/terminal_view.h"
#include "platform/uart.h"

// ---- state: owned by this module ------------------------------------------------

enum class LogTarget { kSyslog, kStderr, kNone };
static LogTarget Target = LogTarget::kNone;  // until the machine starts and reads its setting
static bool SyslogOpen = false;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// ---- the setting ------------------------------------------------------------------

void PcLogStart() {
  std::string value = PcSetting("LOG", "syslog");
  if (value == "syslog")
    Target = LogTarget::kSyslog;
  else if (value == "stderr")
    Target = LogTarget::kStderr;
  else if (value == "none")
    Target = LogTarget::kNone;
  else {
    Target = LogTarget::kSyslog;  // the bad setting itself goes to the default log
    PcSettingError("LOG", value, "syslog, stderr or none");
  }
}

// ---- the text -----------------------------------------------------------------------

static std::string Utf8Line(const std::string& text, bool escape_backslash, bool escape_quote = false) {
  std::string out;
  for (char ch : text) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    } else if (c == '\\' && escape_backslash) {
      out += "\\\\";
    } else if (c == '"' && escape_quote) {
      out += "\\\"";
    } else {
      AppendUtf8(out, Cp437ToUnicode(c));
    }
  }
  return out;
}

std::string PcLogText(const std::string& text) { return Utf8Line(text, true); }

std::string PcLogText(const std::vector<PcLogPiece>& pieces) {
  std::string line;
  for (const PcLogPiece& piece : pieces)
    line += piece.quoted ? "\"" + Utf8Line(piece.text, true, true) + "\"" : Utf8Line(piece.text, true);
  return line;
}

// ---- where it goes -----------------------------------------------------------------

static bool SameFile(int fd, const struct stat& st) {
  struct stat other;
  return fd >= 0 && fstat(fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// Standard error that is also standard input or output (a board's
// pseudo-terminal, the sysop's terminal) or a COM port's line carries the
// caller or shows the local screen: a log line there would land on it. So
// would a terminal of its own while the sysop's view is drawn.
static bool StderrIsFree() {
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  if (SameFile(STDIN_FILENO, st) || SameFile(STDOUT_FILENO, st)) return false;
  if (TermActive() && isatty(STDERR_FILENO)) return false;
  return !UartLinesUse(st);
}

// Whether a log daemon takes lines at /dev/log, as syslog(3) would send them
// (a datagram socket, else a stream); without one syslog(3) drops them
// without a word. Looked at once, before the first line.
static bool SystemLogListens() {
  static int listens = -1;
  if (listens >= 0) return listens;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  listens = 0;
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) {
      listens = 1;
      break;
    }
  }
  return listens;
}

static void WriteStderr(const std::string& line) {
  std::string out =
      std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]: " + line + "\n";
  ssize_t written = write(STDERR_FILENO, out.data(), out.size());
  (void)written;  // a log that cannot be written loses its line, never the session
}

static void LogLine(PcLogLevel level, const std::string& line) {
  if (Target == LogTarget::kNone) return;
  if (Target == LogTarget::kStderr && StderrIsFree()) return WriteStderr(line);
  if (!SystemLogListens()) {
    if (StderrIsFree()) WriteStderr(line);
    return;
  }
  if (!SyslogOpen) {
    openlog(nullptr, LOG_PID, LOG_USER);  // the program's own name as the ident
    SyslogOpen = true;
  }
  syslog(level == PcLogLevel::kError ? LOG_ERR : LOG_INFO, "%s", line.c_str());
}

void PcLog(PcLogLevel level, const std::string& text) {
  if (Target != LogTarget::kNone) LogLine(level, PcLogText(text));
}

void PcLog(PcLogLevel level, const std::vector<PcLogPiece>& pieces) {
  if (Target != LogTarget::kNone) LogLine(level, PcLogText(pieces));
}

static bool StdoutIsFree() {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return false;
  if (TermActive() && isatty(STDOUT_FILENO)) return false;
  return !UartLinesUse(st);
}

void PcReport(const std::string& text) {
  if (!StdoutIsFree()) return;
  std::string out = Utf8Line(text, false) + "\n";  // a path's backslashes as the sysop wrote them
  ssize_t written = write(STDOUT_FILENO, out.data(), out.size());
  (void)written;  // a summary nobody can take is lost, never the run
}
