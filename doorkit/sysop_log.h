// The sysop's log (sysop_log.cpp): a line for each start-up error and one at
// each session's end, through the machine's log service.
#pragma once

#include <string>

// A start-up error's line: the message (without its bullet), the
// configuration as named, the node as far as it is known.
void LogStartupError(const std::string& message);
// Start-up is done: from here on, an end of the program is a session's end.
void BeginSessionLog();
// The session's line, once, from the exit procedure: node, minutes, how it
// ended, the counts, the caller's name.
void LogSessionEnd();
