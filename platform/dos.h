// DOS services: files by handle with DOS error numbers, DOS paths, the current
// drive and directory, the environment, running a program.
//
// Paths are DOS paths: an optional drive letter, backslashes (forward slashes
// are accepted too), names in any case. A drive maps to a host directory
// (DOORPC_DRIVES, default C: is the host's root). A name that does not exist
// exactly as written is matched without regard to case, as DOS does, so a
// board's DOOR.SYS is found as door.sys too.
//
// Every operation returns 0 or a DOS error number. File handles start at 5;
// 0-4, DOS's standard devices, are the console's and the lines' here and are
// invalid handles (6) for these calls.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_errors.h"

enum class DosAccess { kRead, kWrite, kReadWrite };
enum class DosSeekFrom { kStart, kCurrent, kEnd };

int DosOpen(const std::string& path, DosAccess access, int& handle);
int DosCreate(const std::string& path, int& handle);  // truncates an existing file
// Write, positioned at the end. Created when missing, for the door's user
// alone (0600), or for the directory's group too (0660) where the directory
// is set-group-ID: such a file is one the door locks, and anyone who may open
// it may take a lock that holds the door out.
int DosOpenAppend(const std::string& path, int& handle);
int DosRead(int handle, void* buffer, uint32_t count, uint32_t& done);
int DosWrite(int handle, const void* buffer, uint32_t count, uint32_t& done);
int DosSeek(int handle, int64_t offset, DosSeekFrom from, int64_t& position);
int DosFileSize(int handle, int64_t& size);
int DosTruncate(int handle);  // at the current position
int DosClose(int handle);
int DosRename(const std::string& from, const std::string& to);  // fails with 5 when `to` exists
int DosDelete(const std::string& path);
bool DosFileExists(const std::string& path);  // a regular file that can be opened for reading

// Advisory lock on the whole file (waits for other processes and for other
// handles of this one); unlock releases it, and so does closing the handle. A
// handle open for reading only takes a shared lock, which keeps out writers.
// The wait is one of the machine's: the devices are served, an end signal
// ends the program in it, and the program's pass (DosSetLockWaitPass) runs
// in it at least once a second. A lock not had within the pass's bound (else
// kDosLockWaitSeconds of the machine's clock) is 33 (lock violation): a
// process that never lets go, such as another user's read lock, cannot hold
// the program for ever.
int DosLockFile(int handle);
int DosUnlockFile(int handle);
// As DOS's own lock call does: never waits; 33 (lock violation) while another
// handle holds a lock on the file.
int DosTryLockFile(int handle);
// What the program does in a lock wait besides the machine's own service (the
// sysop's keys, its time limit): called once a pass, it returns how long the
// whole wait may last, in seconds of the machine's clock, 0 to give it up.
constexpr double kDosLockWaitSeconds = 30;
using DosLockWaitPass = double (*)();
void DosSetLockWaitPass(DosLockWaitPass pass);

// What IOCTL function 4400h reports of a handle: kDosDeviceBit set for a
// device (on the host: anything but a regular file, e.g. /dev/zero, a FIFO, a
// terminal), clear for a file on a disk.
constexpr uint16_t kDosDeviceBit = 0x80;
int DosDeviceInfo(int handle, uint16_t& info);

// The host path a DOS path names (case matched as DOS would); for tests and
// for the few places that must hand a path to the host. Empty when the drive
// is not mapped.
std::string DosHostPath(const std::string& dos_path);
// The drives are mapped again at the next use (the settings changed).
void DosForgetDrives();

// ---- drive and directory ------------------------------------------------------

int DosGetDrive();                                         // 0 = A:
int DosSetDrive(int drive);                                // 0 = A:
int DosGetCurrentDirectory(int drive, std::string& path);  // "C:\BBS\DOOR", drive 0 = A:
// Changing the directory of the current drive, or the current drive, moves the
// host's working directory along, so that a program run from here starts there.
int DosChangeDirectory(const std::string& path);  // 3 when it is not a directory

// ---- environment and programs -------------------------------------------------

std::string DosGetEnv(const std::string& name);  // empty when not set

// Runs `program` with `arguments` and waits for it; the terminal is the
// program's while it runs. Returns the DOS error of starting it, 0 when it ran.
int DosExec(const std::string& program, const std::string& arguments, int& exit_code);
