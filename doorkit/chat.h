// The sysop's chat (chat.cpp), and the caller's terminal probed for ANSI.
#pragma once

#include <cstdint>

extern bool ChatActive;
void SysopChat();
bool DetectAnsi();
int16_t WaitSerialChar(int16_t seconds);
