// The local ANSI interpreter (local_ansi.cpp).
#pragma once

#include <cstdint>

void AnsiWriteChar(uint8_t c);
// As if AnsiColorCode(attr) was written, at once when no sequence is pending.
void AnsiSetColor(uint8_t attr);
