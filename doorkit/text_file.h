// The kit's side of the DOS text reader (text_file.cpp): what the
// configuration and the drop files read beside whole lines. door.h holds the
// record and the line operations the application shares.
//
// A text field is a line of at most kMaxFieldLength characters. A number field skips
// every byte 0-32 (line ends too), takes the following run of bytes above 32
// as an optionally signed decimal integer (anything else is a read failure),
// then skips the rest of its line; at the end of the file it reads 0.
#pragma once

#include <cstdint>
#include <string>

#include "doorkit/door.h"
#include "doorkit/kit_limits.h"

// A file of that DOS name opens for reading.
bool FileExists(const std::string& name);

void TextFromBytes(TextFile& file, const std::string& bytes);  // for readers of in-memory data
std::string TextReadField(TextFile& file);
bool TextReadNumber(TextFile& file, int32_t& number);  // false: not a number
// The word a number field takes (empty at the end of the file), its line passed over.
std::string TextReadWord(TextFile& file);
// The whole of `word` as an optionally signed 32-bit decimal integer.
bool ParseDecimal(const std::string& word, int32_t& number);
void TextSkipLine(TextFile& file);
bool TextAtEnd(TextFile& file);
