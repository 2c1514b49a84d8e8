// The BIOS key buffer, filled from the sysop's terminal and the key FIFO.
#include "platform/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/bus.h"
#include "platform/cp437.h"
#include "platform/own_files.h"
#include "platform/terminal_view.h"
#include "platform/testing.h"
#include "platform/video.h"

// ---- state: owned by this module ------------------------------------------------

static std::deque<uint8_t> KeyBuffer;  // BIOS buffer bytes: a key, or NUL and a scan code
static int KeyFifo = -1;               // DOORPC_KEYBOARD
static double LastServiceMs = -1e9;

// A terminal sends an extended key as an escape sequence; its bytes may come
// in separate reads. A lone ESC is the Esc key once nothing follows it soon.
static std::string PendingSequence;
static double PendingSinceMs = 0;

static const uint8_t kAltLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

uint8_t KbdAltScanCode(uint8_t letter) {
  if (letter >= 'a' && letter <= 'z') return kAltLetters[letter - 'a'];
  if (letter >= 'A' && letter <= 'Z') return kAltLetters[letter - 'A'];
  return 0;
}

// ---- the key FIFO -------------------------------------------------------------------

static void Service(bool force);
static int WaitFds(pollfd* fds, int room);
static void ServiceSoon() { Service(false); }
// A sleep's end reads the keys; the key test that follows it at once need not read again.
static bool ReadAtWake = false;
static void ServiceAtWake() {
  Service(true);
  ReadAtWake = true;
}

void KbdStart() {
  static bool attached = false;
  if (!attached) {
    attached = true;
    // What a program polling the keyboard waits for: a key from the terminal
    // or the FIFO, or the moment a lone ESC becomes the Esc key.
    PcAttachDevice({.name = "keyboard",
                    .service = ServiceSoon,
                    .wait_fds = WaitFds,
                    .real_ms_to_tick = KbdRealMsToDeadline,
                    .wake = ServiceAtWake});
  }
  std::string path = PcSetting("KEYBOARD");
  if (path.empty()) return;
  // Opened for writing too, so the FIFO never reads as ended between writers.
  std::string why;
  KeyFifo = OpenOwnFile(path, O_RDWR, true, why);
  if (KeyFifo < 0 && errno == ENOENT) {
    if (mkfifo(path.c_str(), 0600) != 0)
      PcSettingError("KEYBOARD", path,
                     ("a FIFO that can be created; " + std::string(std::strerror(errno))).c_str());
    KeyFifo = OpenOwnFile(path, O_RDWR, true, why);
  }
  if (KeyFifo < 0 && (errno == EACCES || errno == EROFS))
    KeyFifo = OpenOwnFile(path, O_RDONLY, true, why);  // a file of keys
  if (KeyFifo < 0)
    PcSettingError(
        "KEYBOARD", path,
        ("a FIFO or file of the door's user that no other user may read or write, not a symbolic link; " +
         why)
            .c_str());
  // Two doors reading one FIFO would each take some of the sysop's keys.
  long holder = (fcntl(KeyFifo, F_GETFL) & O_ACCMODE) == O_RDWR ? HoldOwnFile(KeyFifo) : 0;
  if (holder > 0)
    PcSettingError(
        "KEYBOARD", path,
        ("a key FIFO no other door reads; the door with pid " + std::to_string(holder) + " reads it")
            .c_str());
}

// ---- terminal input ---------------------------------------------------------------

static void PushExtended(uint8_t scan) {
  KeyBuffer.push_back(0);
  KeyBuffer.push_back(scan);
}

// Length of the escape sequence at the start of `s` (which begins with ESC),
// 0 when it is not complete yet. `scan` gets the key, 0 for none; ESC and
// another byte is Alt with it.
static size_t ParseEscape(const std::string& s, uint8_t& scan, bool& alt) {
  alt = false;
  size_t length = 0;
  const uint8_t* after = reinterpret_cast<const uint8_t*>(s.data()) + 1;
  switch (CursorKeyMatch(after, s.size() - 1, length, scan)) {
    case KeyMatch::kPartial:
      return 0;
    case KeyMatch::kWhole:
      return length + 1;
    case KeyMatch::kNone:
      break;
  }
  if (s.size() < 2) return 0;
  alt = true;
  scan = KbdAltScanCode(static_cast<uint8_t>(s[1]));
  return 2;
}

// A character the sysop typed, in UTF-8 at the terminal: its code page 437 byte.
static size_t TakeUtf8(const std::string& s, size_t at, int& byte) {
  unsigned char lead = static_cast<unsigned char>(s[at]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > s.size()) return 0;
  uint32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3F);
  byte = length == 1 ? -1 : UnicodeToCp437(cp);
  return length;
}

static void DecodePending(double now_ms, bool timed_out) {
  size_t i = 0;
  while (i < PendingSequence.size()) {
    unsigned char c = static_cast<unsigned char>(PendingSequence[i]);
    if (c == 0x1B) {
      uint8_t scan;
      bool alt;
      size_t n = ParseEscape(PendingSequence.substr(i), scan, alt);
      if (n == 0) {
        if (!timed_out) break;
        KeyBuffer.push_back(0x1B);  // the Esc key by itself
        ++i;
        continue;
      }
      if (scan)
        PushExtended(scan);
      else if (alt && n == 2 && PendingSequence[i + 1] == 0x1B) {
        KeyBuffer.push_back(0x1B);
        n = 1;
      }
      i += n;
    } else if (c >= 0x80) {
      int byte;
      size_t n = TakeUtf8(PendingSequence, i, byte);
      if (n == 0) {
        if (!timed_out) break;
        n = 1;
        byte = -1;
      }
      if (byte > 0) KeyBuffer.push_back(static_cast<uint8_t>(byte));
      i += n;
    } else {
      KeyBuffer.push_back(c == 0x7F ? 8 : c);  // the terminal's Backspace is DEL; the PC's is BS
      ++i;
    }
  }
  PendingSequence.erase(0, i);
  PendingSinceMs = now_ms;
}

void KbdDecodeTerminal(const uint8_t* bytes, size_t count, double now_ms) {
  if (PendingSequence.empty()) PendingSinceMs = now_ms;
  PendingSequence.append(reinterpret_cast<const char*>(bytes), count);
  DecodePending(now_ms, false);
}

void KbdDecodeOverdue(double now_ms) {
  if (!PendingSequence.empty() && now_ms - PendingSinceMs >= kKeySequenceWaitMs) DecodePending(now_ms, true);
}

std::string KbdTakeAll() {
  std::string bytes(KeyBuffer.begin(), KeyBuffer.end());
  KeyBuffer.clear();
  return bytes;
}

// ---- service ------------------------------------------------------------------------

// Takes what the key FIFO holds, one read a pass; false when it has ended (a
// plain file of keys, all read).
static bool ReadKeyFile(int fd) {
  uint8_t chunk[256];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  KeyBuffer.insert(KeyBuffer.end(), chunk, chunk + n);
  return true;
}

// Takes what the sysop typed; false when the terminal hung up. A raw terminal
// reads 0 bytes both when it has nothing and when it is gone, so poll() first.
static bool ReadTerminal(int fd) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return true;
  if (!(p.revents & POLLIN)) return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  uint8_t chunk[256];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  KbdDecodeTerminal(chunk, static_cast<size_t>(n), PcRealNowMs());
  return true;
}

static void Service(bool force) {
  double now = PcRealNowMs();
  if (!force && now - LastServiceMs < kServiceIntervalMs) return;
  LastServiceMs = now;
  if (KeyFifo >= 0 && !ReadKeyFile(KeyFifo)) {
    close(KeyFifo);  // a plain file of keys, all taken
    KeyFifo = -1;
  }
  int terminal = TermInputFd();
  if (terminal >= 0 && !ReadTerminal(terminal)) TermLost();
  KbdDecodeOverdue(now);
}

static int WaitFds(pollfd* fds, int room) {
  int count = 0;
  if (KeyFifo >= 0 && count < room) fds[count++] = {KeyFifo, POLLIN, 0};
  int terminal = TermInputFd();
  if (terminal >= 0 && count < room) fds[count++] = {terminal, POLLIN, 0};
  return count;
}

double KbdRealMsToDeadline() {
  if (PendingSequence.empty()) return -1;
  double left = kKeySequenceWaitMs - (PcRealNowMs() - PendingSinceMs);
  return left > 0 ? left : 0;
}

void KbdPush(const std::string& bytes) { KeyBuffer.insert(KeyBuffer.end(), bytes.begin(), bytes.end()); }

void KbdServiceNow() { Service(true); }
int KbdWaitFds(pollfd* fds, int room) { return WaitFds(fds, room); }

// ---- the program's view ---------------------------------------------------------------

bool KbdKeyPressed() {
  TermClaimKeyboard();
  PcPoll();
  if (KeyBuffer.empty() && !ReadAtWake) Service(true);
  ReadAtWake = false;
  if (KeyBuffer.empty()) {
    TermBegin();                // the program waits for the sysop: the sysop must see why
    PcIdlePoll(kPollKeyboard);  // may sleep until a key comes
  }
  return !KeyBuffer.empty();
}

uint8_t KbdReadKey() {
  while (!KbdKeyPressed()) {
  }
  uint8_t c = KeyBuffer.front();
  KeyBuffer.pop_front();
  PcActivity();
  return c;
}

bool KbdTakeExtendedKey(uint8_t scan) {
  TermClaimKeyboard();
  PcPoll();
  for (size_t i = 0; i + 1 < KeyBuffer.size(); ++i) {
    if (KeyBuffer[i] != 0) continue;
    if (KeyBuffer[i + 1] == scan) {
      KeyBuffer.erase(KeyBuffer.begin() + static_cast<std::ptrdiff_t>(i),
                      KeyBuffer.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      PcActivity();
      return true;
    }
    ++i;  // the scan code of another extended key
  }
  return false;
}

bool KbdTakeKeyThrough(uint8_t ascii) {
  TermClaimKeyboard();
  PcPoll();
  size_t at = 0;
  for (; at < KeyBuffer.size() && KeyBuffer[at] != ascii; ++at)
    if (KeyBuffer[at] == 0) ++at;  // an extended key's scan code is no key of its own
  if (at >= KeyBuffer.size()) return false;
  std::deque<uint8_t> kept;
  for (size_t i = 0; i < at; ++i)
    if (KeyBuffer[i] == 0 && i + 1 < at) {
      kept.push_back(0);
      kept.push_back(KeyBuffer[++i]);
    }
  KeyBuffer.erase(KeyBuffer.begin(), KeyBuffer.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  KeyBuffer.insert(KeyBuffer.begin(), kept.begin(), kept.end());
  PcActivity();
  return true;
}

std::string ConReadLine(size_t max_length) {
  std::string line;
  for (;;) {
    uint8_t c = KbdReadKey();
    if (c == 0) {
      KbdReadKey();  // an extended key has no place in a line
    } else if (c == 13) {
      ConWrite("\r\n");
      return line;
    } else if (c == 8) {
      if (!line.empty()) {
        line.pop_back();
        ConWrite("\b \b");
      }
    } else if (c >= 32 && line.size() < max_length) {
      line += static_cast<char>(c);
      ConWriteChar(c);
    }
  }
}
