// Key input (key_input.cpp): the sysop's keys beside the caller's.
#pragma once

char SysopKey();
// A pass of a wait that is not for a key (output held by the caller): the
// sysop's F6, F7, F9 and Home, wherever they stand among the keys typed, in a
// chat the sysop's ESC, and the time limit. Any other key stays for the next
// key wait. True while the sysop is leaving a chat: what the chat still
// sends to a caller who has not read for a while may be dropped.
bool ServeOutputWait();
// A pass of the wait for a lock another process holds: the output wait's
// keys and limit; the bound of the wait (DosSetLockWaitPass), 0 once an end
// that cannot act in it has come.
double ServeLockWait();
// The caller takes nothing any more: the call ends as on a lost carrier.
[[noreturn]] void EndCallNotReading();
