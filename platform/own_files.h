// The files of the machine's own wiring (the shared video memory, the key
// FIFO): whoever can write them draws the sysop's screen or presses the
// sysop's keys, so only files of the door's user are taken.
#pragma once

#include <sys/stat.h>

#include <string>

// The rule for both files, the door's and its watcher's alike: the door's
// user owns the file, and neither its group nor other users may read or
// write it. A group member who may write the key FIFO types at the sysop's
// keyboard (an Alt-D shell runs as the door's user); one who may read it
// takes the sysop's keys, passwords typed into that shell included; and
// whoever may open a file at all can take a lock on it that holds the door
// out. Why the file of status `st` at `path` breaks the rule, with how to
// mend it; empty when it keeps it.
std::string NotTheUsersAlone(const struct stat& st, const std::string& path);

// Opens `path` with `flags` (O_CREAT makes a new file 0600) without following
// a symbolic link, and keeps it only when it is a regular file (or a FIFO,
// with `fifo_too`) that keeps the rule above. Returns the descriptor, or -1
// with `why` saying what was found.
int OpenOwnFile(const std::string& path, int flags, bool fifo_too, std::string& why);

// A door holds its wiring files for its whole run with a record lock of its
// own (released by the kernel however the door ends): a second door on the
// same file would mix its screen into the first's or take its keys. Returns
// 0 once held, or the pid of the door that holds it (-1 when the file cannot
// be locked at all). `fd` must be open for writing.
long HoldOwnFile(int fd);
