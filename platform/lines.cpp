// The lines behind the virtual UARTs: standard streams, inherited fds,
// sockets and serial devices, read and written with plain read() and write()
// so that pipes, terminals and sockets all work.
#include "platform/lines.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/bus.h"
#include "platform/cursor_keys.h"
#include "platform/telnet.h"
#include "platform/terminal_view.h"
#include "platform/testing.h"
#include "platform/uart_regs.h"

// ---- constants of the formats ------------------------------------------------------

constexpr uint8_t kCr = 13, kLf = 10, kNul = 0, kBs = 8, kDel = 0x7F, kEsc = 27;

constexpr size_t kWriteChunk = 4096;  // a pipe takes this much at once when poll says it has room
constexpr size_t kReadChunk = 256;    // taken from the line at once, so that a key's sequence arrives whole

// ---- host policy: when the program's bytes leave ---------------------------------------

constexpr double kTxHoldMs = 5;  // gathered bytes leave at the latest this long after they came

// ---- settings --------------------------------------------------------------------------

static bool ParsePort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::atoi(text.c_str());
  return port > 0 && port < 65536;
}

static bool ParseBackend(const std::string& text, LineSettings& s) {
  if (text == "stdio")
    s.kind = LineKind::kStdio;
  else if (text == "handed") {
    s.kind = LineKind::kStdio;
    s.handover = true;
    s.handed = true;
  } else if (text == "none")
    s.kind = LineKind::kNone;
  else if (text.compare(0, 3, "fd:") == 0) {
    std::string n = text.substr(3);
    if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos) return false;
    s.kind = LineKind::kFd;
    s.fd = std::atoi(n.c_str());
  } else if (text.compare(0, 7, "listen:") == 0) {
    std::string rest = text.substr(7);
    size_t colon = rest.rfind(':');
    s.kind = LineKind::kListen;
    s.host = colon == std::string::npos ? "127.0.0.1" : rest.substr(0, colon);
    return ParsePort(colon == std::string::npos ? rest : rest.substr(colon + 1), s.port) && !s.host.empty();
  } else if (text.compare(0, 8, "connect:") == 0) {
    std::string rest = text.substr(8);
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    s.kind = LineKind::kConnect;
    s.host = rest.substr(0, colon);
    return ParsePort(rest.substr(colon + 1), s.port);
  } else if (!text.empty() && text[0] == '/') {
    s.kind = LineKind::kDevice;
    s.path = text;
  } else {
    return false;
  }
  return true;
}

std::string LineOptionsSyntax() {
  std::string syntax;
  for (const LineOption& option : kLineOptions) syntax += std::string("[,") + option.name + "]";
  return syntax;
}

// irq=N: 1-15 in at most two digits.
static bool ParseIrqOption(const std::string& option, int& irq) {
  if (option.compare(0, 4, "irq=") != 0 || option.size() <= 4 || option.size() > 6 ||
      option.find_first_not_of("0123456789", 4) != std::string::npos)
    return false;
  int n = std::atoi(option.c_str() + 4);
  if (n < 1 || n > 15) return false;
  irq = n;
  return true;
}

static bool ParseLineOption(const std::string& option, LineSettings& settings) {
  for (const LineOption& known : kLineOptions)
    if (known.flag != nullptr && option == known.name) {
      settings.*known.flag = true;
      return true;
    }
  return ParseIrqOption(option, settings.irq);
}

static std::string ExpectedLineSetting() {
  std::string names;
  for (const LineOption& option : kLineOptions) names += std::string(names.empty() ? "" : ", ") + option.name;
  return "stdio, handed, fd:N, listen:[ADDRESS:]PORT, connect:HOST:PORT, a device path or none, then "
         "options " +
         names;
}

bool ParseLineSetting(const std::string& text, LineSettings& settings, std::string& error) {
  settings = LineSettings();
  error = ExpectedLineSetting();
  size_t comma = text.find(',');
  if (!ParseBackend(text.substr(0, comma), settings)) return false;
  while (comma != std::string::npos) {
    size_t begin = comma + 1;
    comma = text.find(',', begin);
    std::string option = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
    if (!ParseLineOption(option, settings)) return false;
  }
  if (settings.telnet && settings.raw) {
    error = "telnet or raw, not both";
    return false;
  }
  if (settings.raw) settings.utf8 = false;  // every byte untouched
  return true;
}

// ---- connecting ---------------------------------------------------------------------------

static void UseFd(Line& line, int in_fd, int out_fd) {
  line.in_fd = in_fd;
  line.out_fd = out_fd;
  struct stat st;
  line.is_socket = fstat(in_fd, &st) == 0 && S_ISSOCK(st.st_mode);
  line.is_terminal = isatty(in_fd);
  line.connected = true;
}

static void SetSocketOptions(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // a key's echo leaves at once
}

// Waits for one caller; an end signal meanwhile ends the program.
static int AcceptOne(const LineSettings& s, const char* name) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(s.port));
  int one = 1;
  if (listener < 0 || inet_pton(AF_INET, s.host.c_str(), &address.sin_addr) != 1 ||
      setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0)
    PcSettingError(name, "listen:" + s.host + ":" + std::to_string(s.port),
                   "an IPv4 address and a free port to listen on");
  std::fprintf(stderr, "Waiting for a caller on %s:%d\n", s.host.c_str(), s.port);
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      close(listener);
      SetSocketOptions(fd);
      return fd;
    }
    if (errno != EINTR && errno != ECONNABORTED)
      PcSettingError(name, s.host, "a socket that accepts callers");
    PcPoll();  // acts on SIGTERM, SIGHUP, SIGINT
  }
}

static int ConnectTo(const LineSettings& s, const char* name) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(s.host.c_str(), std::to_string(s.port).c_str(), &hints, &found) != 0 || !found)
    PcSettingError(name, "connect:" + s.host + ":" + std::to_string(s.port),
                   "a host name or address that resolves");
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0)
    PcSettingError(name, "connect:" + s.host + ":" + std::to_string(s.port),
                   "a peer that accepts the connection");
  SetSocketOptions(fd);
  return fd;
}

// ---- descriptors a board hands over ---------------------------------------------------

static std::vector<int> InheritedFds;  // sorted; empty when they could not be listed
static bool InheritedKnown = false;

void LinesNoteInheritedFds() {
  InheritedFds.clear();
  InheritedKnown = false;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;  // no such listing: every open descriptor counts as inherited
  int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && fd != own && fd >= 0 && fd <= INT32_MAX)
      InheritedFds.push_back(static_cast<int>(fd));
  }
  closedir(dir);
  std::sort(InheritedFds.begin(), InheritedFds.end());
  InheritedKnown = true;
}

static bool Inherited(int fd) {
  return !InheritedKnown || std::binary_search(InheritedFds.begin(), InheritedFds.end(), fd);
}

static std::string SocketUnfit(int fd) {
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return "a socket that cannot be asked its type";
  if (type == SOCK_DGRAM) return "a datagram socket";
  if (type != SOCK_STREAM) return "a socket that is not a stream";
  size = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
    return "a listening socket";
  sockaddr_storage peer;
  socklen_t peer_size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) return "a socket with no peer";
  return "";
}

std::string LineFdUnfit(int fd) {
  if (fd < 0) return "no descriptor";
  if (fcntl(fd, F_GETFD) < 0) return "not open";
  // The door's own files (its video file, key FIFO, log socket, another
  // port's connection) were opened after the start: no board handed them.
  if (!Inherited(fd)) return "one of the door's own files";
  struct stat st;
  if (fstat(fd, &st) != 0) return "not open";
  if (S_ISSOCK(st.st_mode)) return SocketUnfit(fd);
  if (S_ISCHR(st.st_mode) && isatty(fd)) return "";
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISCHR(st.st_mode)) return "a device that is not a terminal";
  return "neither a socket nor a terminal";
}

void LinePrepare(Line& line, const LineSettings& settings, const char* name) {
  line = Line();
  line.settings = settings;
  switch (settings.kind) {
    case LineKind::kNone:
      break;
    case LineKind::kStdio:
      // The standard streams stay the sysop's until the port is opened; but
      // named so (not left to the default), they are the caller's terminal,
      // and what they show before then (a start-up error) is the caller's.
      if (!settings.handover) TermForCaller(settings.utf8);
      break;
    case LineKind::kFd:
      if (fcntl(settings.fd, F_GETFL) < 0)
        PcSettingError(name, "fd:" + std::to_string(settings.fd), "an open file descriptor");
      break;
    case LineKind::kListen:
      UseFd(line, AcceptOne(settings, name), -1);
      line.out_fd = line.in_fd;
      line.owns_fds = true;
      break;
    case LineKind::kConnect:
      UseFd(line, ConnectTo(settings, name), -1);
      line.out_fd = line.in_fd;
      line.owns_fds = true;
      break;
    case LineKind::kDevice: {
      int fd = open(settings.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 || !isatty(fd)) PcSettingError(name, settings.path, "a serial device that can be opened");
      UseFd(line, fd, fd);
      line.owns_fds = true;
      int status;
      line.modem_lines = ioctl(fd, TIOCMGET, &status) == 0;
      break;
    }
  }
}

// The same terminal (by its device) or the same file (by device and inode).
static bool SameFile(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void LineOpen(Line& line) {
  if (line.opened) return;
  line.opened = true;
  CallerScreenStart(line.screen, !line.settings.raw, line.settings.utf8);
  if (line.settings.kind == LineKind::kStdio) {
    // From here on the standard streams carry the caller; the local console is headless.
    TermGiveUp();
    UseFd(line, STDIN_FILENO, STDOUT_FILENO);
    line.is_terminal = false;  // the terminal view keeps the original settings and gives them back
  } else if (line.settings.kind == LineKind::kFd) {
    UseFd(line, line.settings.fd, line.settings.fd);
    // A descriptor of the console's own terminal or file (a copy of standard
    // input or output, or the same terminal opened again) carries the caller
    // as the standard streams do: the console lets it go in the same way.
    bool as_input = SameFile(line.settings.fd, STDIN_FILENO);
    if (as_input || SameFile(line.settings.fd, STDOUT_FILENO)) TermGiveUp();
    if (as_input) line.is_terminal = false;  // the terminal view keeps its modes and gives them back
  }
  if (line.is_terminal && tcgetattr(line.in_fd, &line.saved_termios) == 0) {
    line.terminal_saved = true;
    termios raw = line.saved_termios;
    cfmakeraw(&raw);
    raw.c_cflag |= CREAD | CLOCAL;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(line.in_fd, TCSANOW, &raw);
  }
  if (line.settings.telnet && line.connected) {
    std::string offers;
    TelnetOffer(line.telnet, offers);
    line.out.insert(line.out.end(), offers.begin(), offers.end());
  }
}

// ---- input ------------------------------------------------------------------------------

static void Lost(Line& line) {
  line.connected = false;
  line.out.clear();
}

// The last step of the input: on a utf8 line the caller's UTF-8 as code page 437.
static void Deliver(Line& line, uint8_t c) {
  if (line.settings.utf8) {
    int byte = Utf8Take(line.utf8, c);
    if (byte < 0) return;
    c = static_cast<uint8_t>(byte);
  }
  line.in += static_cast<char>(c);
}

// ESC "[" row ";" column "R": the terminal answered the cursor position
// request, so it takes ANSI sequences, whatever the drop file says.
static bool IsPositionReport(const std::string& s) {
  size_t semicolon = s.find(';');
  if (s.size() < 6 || s[1] != '[' || s.back() != 'R' || semicolon == std::string::npos) return false;
  for (size_t i = 2; i + 1 < s.size(); ++i)
    if (i != semicolon && (s[i] < '0' || s[i] > '9')) return false;
  return semicolon > 2 && semicolon + 2 < s.size();
}

// The held bytes that can no longer wait (`overdue`), or that are whole: a
// cursor key arrives as its keypad digit, another key the door has no use for
// (a function key) as nothing, and anything else as it was typed.
static void ResolveKeys(Line& line, bool overdue) {
  std::string& held = line.key_held;
  while (!held.empty()) {
    size_t length = 0;
    uint8_t scan = 0;
    KeyMatch match =
        CursorKeyMatch(reinterpret_cast<const uint8_t*>(held.data()) + 1, held.size() - 1, length, scan);
    if (match == KeyMatch::kPartial && !overdue) return;
    size_t taken = 1;  // an ESC of its own
    if (match == KeyMatch::kWhole) {
      taken = length + 1;
      if (scan != 0) {
        if (uint8_t digit = CursorKeyDigit(scan)) Deliver(line, digit);
        held.erase(0, taken);
        continue;
      }
      if (IsPositionReport(held.substr(0, taken))) line.screen.ansi = true;
    }
    for (size_t i = 0; i < taken; ++i) Deliver(line, static_cast<uint8_t>(held[i]));
    held.erase(0, taken);
    while (!held.empty() && held[0] != kEsc) {  // typed after it: as it is
      Deliver(line, static_cast<uint8_t>(held[0]));
      held.erase(0, 1);
    }
  }
}

static void TakeKeyByte(Line& line, uint8_t c) {
  if (line.key_held.empty()) {
    if (c != kEsc) {
      Deliver(line, c);
      return;
    }
    line.key_held_since_ms = PcRealNowMs();
  }
  line.key_held += static_cast<char>(c);
  ResolveKeys(line, false);
}

// What the caller's terminal sends, as the door expects it: Enter as CR
// (boards and telnet clients send CR LF or CR NUL, netcat and pipes LF
// alone), Backspace as BS (terminals send DEL), the cursor keys as keypad
// digits, and on a utf8 line code page 437. Appended to `in`.
static void Cook(Line& line, const uint8_t* bytes, size_t count) {
  std::string answers;  // the telnet engine's, after what the program sent before
  for (size_t i = 0; i < count; ++i) {
    uint8_t c = bytes[i];
    if (line.settings.telnet && !TelnetTake(line.telnet, c, answers)) continue;
    if (line.settings.raw) {
      line.in += static_cast<char>(c);
      continue;
    }
    bool pair = line.after_cr && (c == kLf || c == kNul);
    line.after_cr = c == kCr;
    if (pair) continue;
    if (c == kLf) c = kCr;  // not the pair's: an Enter of its own, so the next LF is one too
    if (c == kDel) c = kBs;
    TakeKeyByte(line, c);
  }
  line.out.insert(line.out.end(), answers.begin(), answers.end());
}

void LineCookForTest(Line& line, const uint8_t* bytes, size_t count) { Cook(line, bytes, count); }

double LineRealMsToKeyDeadline(const Line& line) {
  if (line.key_held.empty()) return -1;
  double left = kKeySequenceWaitMs - (PcRealNowMs() - line.key_held_since_ms);
  return left > 0 ? left : 0;
}

// A held ESC whose wait is over: the Esc key, and what followed it as typed.
static void ResolveOverdueKeys(Line& line) {
  if (line.key_held.empty() || LineRealMsToKeyDeadline(line) > 0) return;
  ResolveKeys(line, true);
}

// Reads what the line has now into `in`; false when it has nothing (or has ended).
static bool Fetch(Line& line) {
  // One read a pass, whatever it brings: a flood that cooks to nothing (telnet
  // commands, characters without a code page 437 form) leaves the program its
  // turn between reads, for its keys, its clock and an end request.
  uint8_t bytes[kReadChunk];
  ssize_t n;
  if (line.is_socket) {
    n = recv(line.in_fd, bytes, sizeof bytes, MSG_DONTWAIT);
  } else {
    // Inherited pipes and terminals stay blocking (the board shares them): look first.
    pollfd p = {line.in_fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    n = read(line.in_fd, bytes, sizeof bytes);
    if (n == 0 && line.is_terminal && !(p.revents & (POLLHUP | POLLERR)))
      return false;  // VMIN 0: nothing yet
  }
  if (n > 0) {
    size_t answers = line.out.size();
    Cook(line, bytes, static_cast<size_t>(n));
    if (line.out.size() != answers) LineFlush(line);  // telnet answers leave at once
    return !line.in.empty();
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  Lost(line);  // end of file, EIO, a reset: the caller is gone
  return false;
}

size_t LineRead(Line& line, uint8_t* bytes, size_t room) {
  if (room == 0) return 0;
  // What came before the end is still read, as a modem's UART still holds it.
  ResolveOverdueKeys(line);
  if (line.in.empty() && (!line.connected || line.in_fd < 0 || LineBatchFull(line) || !Fetch(line))) return 0;
  size_t taken = line.in.size() < room ? line.in.size() : room;
  std::memcpy(bytes, line.in.data(), taken);
  line.in.erase(0, taken);
  return taken;
}

void LineLookForEnd(Line& line) {
  if (!line.connected || line.modem_lines || line.in_fd < 0 || !line.in.empty()) return;
  line.end_check_due = false;
  if (line.is_socket) {
    // A byte still to read comes first; the end is seen once it is taken.
    uint8_t next;
    ssize_t n = recv(line.in_fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Lost(line);
    return;
  }
  pollfd p = {line.in_fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0 && !(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) Lost(line);
}

bool LineLossIsFinal(const Line& line) {
  if (line.settings.kind == LineKind::kNone) return false;
  // A device the kernel hung up (end of file, EIO, POLLHUP) is gone as a socket is.
  return line.settings.kind != LineKind::kDevice || (line.opened && !line.connected);
}

int LineHangUpFds(const Line& line, pollfd* fds, int room) {
  if (!line.opened || !line.connected || line.modem_lines || line.in_fd < 0 || room < 1) return 0;
  fds[0] = {line.in_fd, static_cast<short>(line.is_socket ? POLLRDHUP : 0), 0};
  return 1;
}

bool LineCallerGone(const Line& line) {
  if (line.opened && !line.connected) return LineLossIsFinal(line);
  pollfd p;
  if (LineHangUpFds(line, &p, 1) == 0) return false;
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL));
}

// ---- output ------------------------------------------------------------------------------

// One byte's adaptation, kept from byte to byte so that it costs no string of its own.
static std::string Shown;

[[gnu::always_inline]] static inline void QueueByte(Line& line, uint8_t byte) {
  line.out.push_back(static_cast<char>(byte));
  if (byte == kTelnetIac && line.settings.telnet) line.out.push_back(static_cast<char>(kTelnetIac));
}

static void QueueShown(Line& line) {
  if (line.settings.telnet)
    for (char c : Shown) QueueByte(line, static_cast<uint8_t>(c));
  else
    line.out.insert(line.out.end(), Shown.begin(), Shown.end());
}

// A byte the caller's screen adapts, or the end of a sequence held back: out
// of the common path, which stays small enough to be inlined.
void LineSendHeld(Line& line, uint8_t byte) {  // digits, ";" and a letter: no FFh to double
  CallerScreen& s = line.screen;
  s.held[s.held_length] = static_cast<char>(byte);
  line.out.insert(line.out.end(), s.held, s.held + s.held_length + 1);
}

[[gnu::noinline]] static void QueueAdapted(Line& line, uint8_t byte, CallerTake take) {
  if (take == CallerTake::kRelease) {
    LineSendHeld(line, byte);
    return;
  }
  Shown.clear();
  CallerScreenPut(line.screen, byte, Shown);
  QueueShown(line);
}

void LineQueue(Line& line, uint8_t byte) {
  if (!line.connected) return;  // no carrier: the bytes go nowhere, as on a modem
  CallerTake take = CallerScreenTake(line.screen, byte);
  if (take == CallerTake::kAsIs)
    QueueByte(line, byte);  // FFh doubled on a telnet line
  else if (take != CallerTake::kHeld)
    QueueAdapted(line, byte, take);
}

bool LineWantsOutput(const Line& line) { return line.connected && !line.out.empty(); }

[[gnu::flatten]] void LineSendAny(Line& line, uint8_t byte) {
  if (!line.connected) return;  // no carrier: the bytes go nowhere, as on a modem
  if (line.out.empty()) line.out_since_ms = PcRealNowMs();
  LineQueue(line, byte);
  if (line.out.size() >= kLineTxBatch) LineFlush(line);
}

void LineFlushHeld(Line& line, double now_ms) {
  if (LineWantsOutput(line) && now_ms - line.out_since_ms >= kTxHoldMs) LineFlush(line);
}

bool LineServiceDue(Line& line, double now_ms) {
  if (now_ms - line.last_service_ms < kServiceIntervalMs) return false;
  line.last_service_ms = now_ms;
  line.end_check_due = true;
  return true;
}

// The erase a bare backspace owes goes out before anything is written, so the
// caller never waits on a half-done erase.
static void SettleScreen(Line& line) {
  if (!line.screen.erase_owed) return;
  Shown.clear();
  CallerScreenSettle(line.screen, Shown);
  QueueShown(line);
}

void LineFlush(Line& line) {
  if (line.connected) SettleScreen(line);
  size_t done = 0;
  while (line.connected && done < line.out.size()) {
    const char* data = line.out.data() + done;
    size_t size = line.out.size() - done;
    ssize_t n;
    if (line.is_socket) {
      n = send(line.out_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      pollfd p = {line.out_fd, POLLOUT, 0};
      if (poll(&p, 1, 0) <= 0) break;
      if (p.revents & (POLLERR | POLLHUP)) {
        Lost(line);
        return;
      }
      n = write(line.out_fd, data, size < kWriteChunk ? size : kWriteChunk);
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      Lost(line);  // EPIPE, EIO, a reset
      return;
    }
  }
  line.out.erase(line.out.begin(), line.out.begin() + static_cast<std::ptrdiff_t>(done));
}

// ---- modem lines ------------------------------------------------------------------------

static void Drop(Line& line) {
  if (!line.connected) return;
  Lost(line);
  line.in.clear();  // hung up: what the caller typed last goes with the call
  if (line.settings.kind == LineKind::kStdio) {
    // The standard streams stay open on /dev/null, so nothing else takes their numbers.
    TermRestore();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    return;
  }
  if (line.terminal_saved) tcsetattr(line.in_fd, TCSANOW, &line.saved_termios);
  line.terminal_saved = false;
  if (line.is_socket) shutdown(line.in_fd, SHUT_RDWR);
  close(line.in_fd);
  if (line.out_fd != line.in_fd) close(line.out_fd);
  line.in_fd = line.out_fd = -1;
}

void LineSetDtr(Line& line, bool on) {
  if (line.modem_lines) {
    int bit = TIOCM_DTR;
    ioctl(line.in_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
    return;
  }
  // A socket, pipe or terminal has no modem to tell: dropping DTR hangs up.
  if (!on && line.opened) Drop(line);
}

void LineSetRts(Line& line, bool on) {
  if (!line.modem_lines) return;
  int bit = TIOCM_RTS;
  ioctl(line.in_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

static speed_t SpeedFor(unsigned rate) {
  static const struct {
    unsigned rate;
    speed_t speed;
  } kSpeeds[] = {{50, B50},     {75, B75},       {110, B110},     {150, B150},     {300, B300},
                 {600, B600},   {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
                 {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  speed_t chosen = B50;
  for (const auto& s : kSpeeds)
    if (s.rate <= rate) chosen = s.speed;  // the nearest standard speed not above the rate
  return chosen;
}

void LineSetFormat(Line& line, uint16_t divisor, uint8_t lcr) {
  if (line.settings.kind != LineKind::kDevice || !line.connected) return;
  termios t;
  if (tcgetattr(line.in_fd, &t) != 0) return;
  unsigned rate = kUartClockHz / (divisor ? divisor : 65536u);  // the chip takes divisor 0 as 65536
  cfsetspeed(&t, SpeedFor(rate));
  static const tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
  t.c_cflag |= kSizes[lcr & kLcrWordLengthMask];
  if (lcr & kLcrTwoStopBits) t.c_cflag |= CSTOPB;
  if (lcr & kLcrParityEnable) t.c_cflag |= PARENB;
  if ((lcr & kLcrParityEnable) && !(lcr & kLcrEvenParity)) t.c_cflag |= PARODD;
  tcsetattr(line.in_fd, TCSANOW, &t);
}

uint8_t LineDeviceModemInputs(const Line& line) {
  int status = 0;
  if (ioctl(line.in_fd, TIOCMGET, &status) != 0) return 0;
  return (status & TIOCM_CTS ? kMsrCts : 0) | (status & TIOCM_DSR ? kMsrDsr : 0) |
         (status & TIOCM_RI ? kMsrRi : 0) | (status & TIOCM_CD ? kMsrDcd : 0);
}

int LineWaitFds(const Line& line, bool want_input, pollfd* fds, int room) {
  if (!line.connected) return 0;
  want_input = want_input && line.in.empty() && !LineBatchFull(line);  // else input is not taken now
  bool out = !line.out.empty();
  int count = 0;
  if (line.in_fd == line.out_fd) {
    short events = static_cast<short>((want_input ? POLLIN : 0) | (out ? POLLOUT : 0));
    if (events && count < room) fds[count++] = {line.in_fd, events, 0};
    return count;
  }
  if (want_input && count < room) fds[count++] = {line.in_fd, POLLIN, 0};
  if (out && count < room) fds[count++] = {line.out_fd, POLLOUT, 0};
  return count;
}

void LineHangUp(Line& line) { Lost(line); }

void LineShutdown(Line& line) {
  if (line.connected) {
    // The last bytes get a moment to leave, never longer; a caller who has
    // taken nothing for a tenth of it takes nothing more.
    for (int i = 0, without_room = 0; i < 50 && without_room < 5 && !line.out.empty() && line.connected;
         ++i) {
      LineFlush(line);
      if (line.out.empty()) break;
      pollfd p = {line.out_fd, POLLOUT, 0};
      without_room = poll(&p, 1, 20) == 0 ? without_room + 1 : 0;
    }
  }
  if (line.terminal_saved && line.in_fd >= 0) tcsetattr(line.in_fd, TCSANOW, &line.saved_termios);
  line.terminal_saved = false;
  if (line.owns_fds && line.in_fd >= 0) close(line.in_fd);
  line.in_fd = line.out_fd = -1;
  line.connected = false;
}
