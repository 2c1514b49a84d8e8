// The configuration and the local logon (door_config.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "doorkit/door.h"

// Lines 1-5 of the configuration: the BBS type, then DropPath, BbsName,
// SysopName and LockedBaud into the session; false when a read failed.
bool ReadConfigFields(TextFile& file, std::string& bbs_type);
// The configuration named by the first command-line word, then the local
// logon (/L) or the drop file of its BBS type; ends the program on an error.
void ReadDoorConfig();
// The second command-line word as a nonstandard IRQ (0 when there is none);
// ends the program when it is out of range.
int16_t NonstandardIrq();
