// Drop files (drop_files.cpp).
#pragma once

#include <string>

// The reader of the drop-file format that a BBS type of the configuration (in
// upper case, as a whole) names: "GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS",
// "WWIV" or "DOOR32". It fills its DoorSession fields from its file in DropPath
// (which ends in a backslash), or shows its start-up error, or the invalid BBS
// type, and ends the program. A DOOR32.SYS that names the caller's socket
// wires the port's line to it (PcHandOverLine).
void ReadDropFile(const std::string& type);

// Blanks (20h) off the front, then off the end; nothing else is removed.
void TrimSpaces(std::string& s);
