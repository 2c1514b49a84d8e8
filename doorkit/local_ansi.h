// The local ANSI interpreter (local_ansi.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

void AnsiWriteChar(uint8_t c);
// As if AnsiColorCode(attr) was written, at once when no sequence is pending.
void AnsiSetColor(uint8_t attr);

// ESC [ 0 ; 5 ; 1 ; 3x ; 4y m at most: the sequence of a whole PC colour.
constexpr size_t kMaxColorCode = 14;
// The sequence that sets `attr` (its low byte) on an ANSI terminal, into
// `code`; returns its length.
size_t AnsiColorCodeInto(uint16_t attr, char (&code)[kMaxColorCode]);
std::string AnsiColorCode(uint16_t attr);
