// Code page 437, the PC's character set: the glyph of every byte as a
// Unicode code point, and back. NUL, which the screen shows as a blank, is
// U+2400 (the control picture) here, so that an editable text can name it.
#pragma once

#include <cstdint>
#include <string>

uint32_t Cp437ToUnicode(uint8_t c);
int UnicodeToCp437(uint32_t code_point);  // -1 when the glyph is not on the code page

// Appends `code_point` (below U+10000, as every glyph of the code page is) in UTF-8.
void AppendUtf8(std::string& out, uint32_t code_point);
