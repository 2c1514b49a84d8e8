// What the end-to-end tests of the sysop's chat and DOS shell share: a board
// with a local or a remote session at the main menu, the caller on a
// socketpair, and the bytes a screen's repaint sends.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace sysop {

inline const std::string kF6 = ExtendedKey(0x40), kF9 = ExtendedKey(0x43), kF10 = ExtendedKey(0x44),
                         kAltD = ExtendedKey(0x20), kHome = ExtendedKey(0x47);

// DOOR.SYS for a caller on COM1 at `rate`, with or without graphics.
inline std::string DoorSysFor(int rate, bool graphics) {
  std::istringstream in(DropFileFixture("door52.sys"));
  std::string line, out;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n == 2) line = std::to_string(rate);
    if (n == 20) line = graphics ? "GR" : "NG";
    out += line + "\r\n";
  }
  return out;
}

inline void PrepareBoard(const std::string& dir, const std::string& door_sys) {
  mkdir((dir + "/node1").c_str(), 0700);
  mkdir((dir + "/dict").c_str(), 0700);
  WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n*MODEM\r\nA modulator-demodulator.\r\n");
  WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
  if (!door_sys.empty()) WriteFile(dir + "/node1/DOOR.SYS", door_sys);
  WriteFile(dir + "/door.cfg",
            DoorConfig({"GAP", dir + "/node1", "The Test Board", "Sam Sysop", "0", "", "dict"}));
}

// A script in the board's directory, made executable, for COMSPEC.
inline void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

// The sysop's own session (/L) at the main menu.
inline Program StartLocal(std::map<std::string, std::string> env = {},
                          const std::function<void(const std::string&)>& extra = nullptr) {
  env.emplace("DOORPC_CLOCK", "start=12:00:00,rate=1");
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "/L"}, env, [&](const std::string& dir) {
    PrepareBoard(dir, "");
    if (extra) extra(dir);
  });
  EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Ann Lee\r");
  EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  return door;
}

// A caller on a socketpair at the main menu; `seen` holds what the line carried so far.
struct Remote {
  Program door;
  int line = -1;
  std::string seen;
};

inline Remote StartRemote(int rate, bool graphics, std::map<std::string, std::string> env = {},
                          const std::function<void(const std::string&)>& extra = nullptr) {
  Remote r;
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  env.emplace("DOORPC_CLOCK", "start=12:00:00,rate=1");
  env["DOORPC_COM1"] = "fd:" + std::to_string(fds[1]);
  r.door = StartProgram(VEVIRERI_BIN, {"door.cfg"}, env, [&](const std::string& dir) {
    PrepareBoard(dir, DoorSysFor(rate, graphics));
    if (extra) extra(dir);
  });
  close(fds[1]);
  r.line = fds[0];
  EXPECT_TRUE(ReadFdUntil(r.line, r.seen, " Enter Selection"));
  EXPECT_TRUE(WaitForRowText(r.door, 11, " Enter Selection"));
  return r;
}

inline void Send(Remote& r, const std::string& bytes) {
  ASSERT_EQ(write(r.line, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads the line until `text` has come; returns what came after the bytes seen before the call.
inline std::string ReadNew(Remote& r, const std::string& text, double timeout_s = 10) {
  size_t from = r.seen.size();
  EXPECT_TRUE(ReadFdUntil(r.line, r.seen, text, timeout_s))
      << "waiting for " << ::testing::PrintToString(text);
  return r.seen.substr(from);
}

// The caller's colour sequence for a PC attribute.
inline std::string Sgr(uint8_t attr) {
  static const char kDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  std::string s = "\x1b[0";
  if (attr & 0x80) s += ";5";
  if (attr & 0x08) s += ";1";
  return s + ";3" + kDigit[attr & 7] + ";4" + kDigit[(attr >> 4) & 7] + "m";
}

// Rows 1-23 of `screen` as a repaint sends them (row 23 without its last two
// cells), with a colour sequence at each change of attribute when `graphics`.
inline std::string RepaintBytes(const Screen& screen, bool graphics) {
  std::string out;
  int last = 0;
  for (int row = 1; row <= 23; ++row)
    for (int column = 1; column <= (row == 23 ? 78 : 80); ++column) {
      if (graphics && screen.Attr(column, row) != last) {
        last = screen.Attr(column, row);
        out += Sgr(static_cast<uint8_t>(last));
      }
      out += screen.Text(column, row, 1);
    }
  return out;
}

// Rows 1-23 as the sysop sees them, cells and attributes, for comparing two moments.
inline std::string Rows1To23(const Screen& screen) {
  return std::string(reinterpret_cast<const char*>(screen.cells), 23 * 160 - 4);
}

// The split chat's banner on row 11.
inline bool ShowsChatBanner(const Screen& s) {
  for (int column = 1; column <= 80; ++column) {
    std::string expected = column == 33 ? "[" : column == 45 ? "]" : "\xCD";
    uint8_t attr = 0x0E;
    if (column >= 34 && column <= 44) {
      expected = std::string(" Chat Mode ").substr(column - 34, 1);
      attr = 0x0A;
    }
    if (s.Text(column, 11, 1) != expected || s.Attr(column, 11) != attr) return false;
  }
  return true;
}

}  // namespace sysop
