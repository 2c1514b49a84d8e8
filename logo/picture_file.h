// The logo picture in its editable form: two text files of 25 lines each.
//
// picture.txt   UTF-8; every line 80 characters, each the code page 437 glyph
//               of one cell (platform/cp437.h; "␀" is code 0 and
//               a no-break space code 255).
// picture.attr  every line 80 attributes of two hex digits, one per cell.
//
// Lines end with LF or CR LF.
#pragma once

#include <cstdint>
#include <string>

// Fills `screen` (kScreenBytes, character then attribute per cell) from the
// two files. On a fault returns false and sets `error` to "FILE:LINE: what".
bool ReadPicture(const std::string& text_path, const std::string& attr_path, uint8_t* screen,
                 std::string& error);

// The same from the files' contents; `text_name` and `attr_name` name them in errors.
bool ParsePicture(const std::string& text, const std::string& attr, const std::string& text_name,
                  const std::string& attr_name, uint8_t* screen, std::string& error);
