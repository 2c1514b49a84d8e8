// The sysop's log: a host service of the machine. A line about the program's
// run goes to the host's system log (syslog, facility user, under the
// program's name, so `journalctl -t vevireri` shows the door's), to standard
// error, or nowhere, as DOORPC_LOG says.
#pragma once

#include <string>
#include <vector>

enum class PcLogLevel { kError, kInfo };

// Reads DOORPC_LOG: `syslog` (the default), `stderr` or `none`; a bad value
// ends the program as every bad setting does.
void PcLogStart();

// A piece of a log line: text as it stands, or a value that stands in double
// quotes, inside which a double quote is written \" (and a backslash \\, as
// everywhere), so that nothing in it can end the value early and add fields.
struct PcLogPiece {
  std::string text;
  bool quoted = false;
};

// One line of code page 437 text, as UTF-8. A control byte (00h-1Fh, 7Fh)
// is written as \xNN and a backslash as \\, so that what a caller typed can
// neither break the line nor pass for the log's own text. Standard error is
// used only while it is neither the caller's line nor the sysop's terminal
// (which shows the local screen); otherwise the line goes to the system log,
// and where the host has none (no socket at /dev/log, as in a container
// without a log daemon) to such a standard error after all.
void PcLog(PcLogLevel level, const std::string& text);
void PcLog(PcLogLevel level, const std::vector<PcLogPiece>& pieces);

// The same line on standard output, for a program started by a script or
// cron: only while standard output is neither a caller's line nor the
// sysop's terminal showing the local screen; otherwise nothing.
void PcReport(const std::string& text);

// The line as PcLog writes it, without the program's name (for the tests).
std::string PcLogText(const std::string& text);
std::string PcLogText(const std::vector<PcLogPiece>& pieces);
