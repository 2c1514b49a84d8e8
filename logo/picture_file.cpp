// Reading the editable picture. Nothing here outlives a call.
#include "logo/picture_file.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/cp437.h"
#include "platform/video.h"

namespace {

// The lines of a text, without their CR LF or LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A newline at the very end adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an
  // empty text gives none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    // The test against the line's start keeps an empty line from looking at the byte before it.
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

// The next UTF-8 sequence of `s` from `pos`; false on a malformed one.
bool NextCodePoint(const std::string& s, size_t& pos, uint32_t& cp) {
  uint8_t lead = static_cast<uint8_t>(s[pos]);
  // The lead byte's high bits tell how many continuation bytes follow; -1 marks a byte that cannot
  // lead, such as 0x80.
  int extra = lead < 0x80             ? 0
              : (lead & 0xE0) == 0xC0 ? 1
              : (lead & 0xF0) == 0xE0 ? 2
              : (lead & 0xF8) == 0xF0 ? 3
                                      : -1;
  // The last byte of the sequence must lie inside the string, so the loop below needs no bounds
  // check.
  if (extra < 0 || pos + extra >= s.size()) return false;
  // The mask drops the length bits of the lead: 0xE2 with two bytes to follow leaves 2, and 0xE2
  // 0x96 0x88 then builds up to 0x2588.
  cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    uint8_t next = static_cast<uint8_t>(s[pos + i]);
    if ((next & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (next & 0x3F);
  }
  static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
  // Refuses a value spelled with more bytes than it needs, such as 0xC0 0x80 for 0.
  if (cp < kSmallest[extra]) return false;
  pos += extra + 1;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string Where(const std::string& name, size_t line) { return name + ":" + std::to_string(line) + ": "; }

// ParsePicture indexes both line lists by screen row, so a count that is off by even one must stop
// it first.
bool CheckLineCount(const std::vector<std::string>& lines, const std::string& name, std::string& error) {
  if (lines.size() == static_cast<size_t>(kScreenRows)) return true;
  error =
      name + ": " + std::to_string(lines.size()) + " lines, the screen has " + std::to_string(kScreenRows);
  return false;
}

// Fills only the character byte of each cell. Columns count code points rather than bytes, so a
// three-byte glyph still takes one column.
bool ParseGlyphRow(const std::string& line, int row, const std::string& name, uint8_t* screen,
                   std::string& error) {
  size_t pos = 0;
  int column = 0;
  while (pos < line.size()) {
    uint32_t cp;
    if (!NextCodePoint(line, pos, cp)) {
      error = Where(name, row + 1) + "not UTF-8 at column " + std::to_string(column + 1);
      return false;
    }
    int byte = UnicodeToCp437(cp);
    if (byte < 0) {
      error = Where(name, row + 1) + "column " + std::to_string(column + 1) + " is not a code page 437 glyph";
      return false;
    }
    // A surplus glyph would land in the next row, or past the buffer on the last one; it is only
    // counted, so that the error gives the line's full length.
    if (column < kScreenColumns) screen[(row * kScreenColumns + column) * 2] = static_cast<uint8_t>(byte);
    ++column;
  }
  if (column == kScreenColumns) return true;
  error = Where(name, row + 1) + std::to_string(column) + " characters, a row has " +
          std::to_string(kScreenColumns);
  return false;
}

bool ParseAttributeRow(const std::string& line, int row, const std::string& name, uint8_t* screen,
                       std::string& error) {
  // The exact length keeps both digit reads below inside the line.
  if (line.size() != static_cast<size_t>(kScreenColumns * 2)) {
    error = Where(name, row + 1) + std::to_string(line.size()) + " hex digits, a row has " +
            std::to_string(kScreenColumns * 2);
    return false;
  }
  for (int column = 0; column < kScreenColumns; ++column) {
    int high = HexDigit(line[column * 2]);
    int low = HexDigit(line[column * 2 + 1]);
    if (high < 0 || low < 0) {
      error = Where(name, row + 1) + "column " + std::to_string(column + 1) + " is not a hex attribute";
      return false;
    }
    // The attribute is the odd byte of its cell: "1F" gives 1 * 16 + 15 = 31.
    screen[(row * kScreenColumns + column) * 2 + 1] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& contents, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  std::ostringstream buffer;
  // An empty file leaves an empty string and still succeeds here; the line count then refuses it.
  buffer << in.rdbuf();
  contents = buffer.str();
  return true;
}

}  // namespace

// Stops at the first fault, by which time earlier rows may already be in the screen buffer.
bool ParsePicture(const std::string& text, const std::string& attr, const std::string& text_name,
                  const std::string& attr_name, uint8_t* screen, std::string& error) {
  std::vector<std::string> glyph_lines = SplitLines(text);
  std::vector<std::string> attr_lines = SplitLines(attr);
  if (!CheckLineCount(glyph_lines, text_name, error) || !CheckLineCount(attr_lines, attr_name, error))
    return false;
  for (int row = 0; row < kScreenRows; ++row) {
    if (!ParseGlyphRow(glyph_lines[row], row, text_name, screen, error)) return false;
    if (!ParseAttributeRow(attr_lines[row], row, attr_name, screen, error)) return false;
  }
  return true;
}

bool ReadPicture(const std::string& text_path, const std::string& attr_path, uint8_t* screen,
                 std::string& error) {
  std::string text, attr;
  if (!ReadWholeFile(text_path, text, error) || !ReadWholeFile(attr_path, attr, error)) return false;
  return ParsePicture(text, attr, text_path, attr_path, screen, error);
}
