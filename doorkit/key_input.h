// Key input (key_input.cpp): the sysop's keys beside the caller's.
#pragma once

#include <cstdint>

char SysopKey();
// A pass of a wait that is not for a key (output held by the caller for
// `held_ticks` so far): the sysop's F6, F7, F9 and Home, wherever they stand
// among the keys typed, in a chat held for a second the sysop's ESC, and the
// time limit. Any other key stays for the next key wait. True while the sysop
// leaves a chat and the caller has read nothing for a second: what the chat
// still sends is dropped.
bool ServeOutputWait(int32_t held_ticks);
// A pass of the wait for a lock another process holds: the output wait's
// keys and limit; the bound of the wait (DosSetLockWaitPass), 0 once an end
// that cannot act in it has come.
double ServeLockWait();
// The caller takes nothing any more: the call ends as on a lost carrier.
[[noreturn]] void EndCallNotReading();
