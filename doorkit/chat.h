// The sysop's chat (chat.cpp), and the caller's terminal probed for ANSI.
#pragma once

#include <cstdint>

extern bool ChatActive;
// The sysop's ESC came while the chat waited for the caller to take its
// output: the chat ends at its next turn.
extern bool ChatLeaving;
void SysopChat();
bool DetectAnsi();
int16_t WaitSerialChar(int16_t seconds);
