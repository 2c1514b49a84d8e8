// The machine's settings, one row each: the environment variable's name, the
// form of its value and one line of what it does. Each module reads its own
// with PcSetting (bus.h); the rows feed --help, and the tests hold the README's
// table and the manual page against them.
#pragma once

#include <string>

struct PcSettingRow {
  const char* name;    // after DOORPC_
  const char* last;    // a range's last name (COM1 .. COM4), or nullptr
  const char* syntax;  // the value's form; a COM port's line options follow it
  const char* says;    // one line; a line end in it begins the next line of the help
  bool line_options;   // the value ends in the options of kLineOptions (lines.h)
};

inline constexpr PcSettingRow kPcSettings[] = {
    {"CONSOLE", nullptr, "auto|terminal|none", "the sysop's terminal", false},
    {"VIDEO", nullptr, "FILE", "the video memory, shared", false},
    {"VIDEOMODE", nullptr, "3|7", "colour or monochrome", false},
    {"KEYBOARD", nullptr, "FIFO", "a second local keyboard", false},
    {"CLOCK", nullptr, "start=HH:MM:SS,rate=N", "a virtual clock", false},
    {"DRIVES", nullptr, "C=/;D=DIR", "DOS drives as host directories", false},
    {"HOST", nullptr, "none|desqview|windows|os2-20|os2-21", "the multitasker", false},
    {"LOG", nullptr, "syslog|stderr|none", "the sysop's log (syslog: facility user)", false},
    {"TRACE", nullptr, "FILE", "a log of the chips' misuse", false},
    {"NODE", nullptr, "N", "the node, for {node} in the configuration", false},
    {"SETTINGS", nullptr, "FILE", "these settings in a file (CONFIG.env)", false},
    {"COM1", "COM4", "LINE",
     "LINE: stdio (the default), handed (DOOR32.SYS's socket), fd:N,\n"
     "listen:[ADDRESS:]PORT, connect:HOST:PORT, a serial device path, none",
     true},
};

// The settings may also come from a file, one NAME=VALUE a line as in the
// environment (blank lines and lines of # apart), the environment winning:
// the file DOORPC_SETTINGS names, or else the one beside the configuration
// `config` (a DOS path, as the program's first word gives it) with its
// extension .env (node3.cfg: node3.env), when there is one. A line that is no
// setting, a file that cannot be read or one every user may write ends the
// start (exit code 1). Called once at the start, before any setting is read.
void PcLoadSettingsFile(const std::string& config);

// The settings as the programs' --help lists them: one row a line, at most
// 79 columns, the row's text beside its name or, past that, below it.
std::string PcSettingsHelp();
