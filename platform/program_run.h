// Running a program as DOS runs a child: the console is the program's until it
// ends, and the door waits for it. Used by DosExec; programs never see it.
#pragma once

#include <string>
#include <vector>

// Runs the host program `host_path` with `argv` (argv[0] its name) and waits
// for it. With a sysop terminal the program gets that terminal, in the modes
// it had before the door started, and the door takes it back after. Without
// one (a headless node) the program runs on a pseudo-terminal of 80 x 23
// whose output is drawn on the local screen in the console's window and whose
// keys come from the PC keyboard. The caller's lines are not served meanwhile:
// a UART takes bytes from its line only while its FIFO has room, so what the
// caller types waits in the host's buffers and comes in after.
// Returns true with the program's exit code, or false when it could not be
// started (DosExec reports that as file not found). An end signal ends the door at once; the program's
// process group is hung up first (see docs/dos.md).
bool RunProgram(const std::string& host_path, const std::vector<std::string>& argv, int& exit_code);
