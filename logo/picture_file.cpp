// Reading the editable picture. Nothing here outlives a call.
#include "logo/picture_file.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/video.h"

namespace {

// Code page 437 as the screen shows it: the glyphs of 0-31 and 127 are those
// the video adapter draws for those bytes.
constexpr uint16_t kCp437[256] = {
    0x2400, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The lines of a text, without their CR LF or LF.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

// The next UTF-8 sequence of `s` from `pos`; false on a malformed one.
bool NextCodePoint(const std::string& s, size_t& pos, uint32_t& cp) {
  uint8_t lead = static_cast<uint8_t>(s[pos]);
  int extra = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || pos + extra >= s.size()) return false;
  cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    uint8_t next = static_cast<uint8_t>(s[pos + i]);
    if ((next & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (next & 0x3F);
  }
  static const uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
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

bool CheckLineCount(const std::vector<std::string>& lines, const std::string& name, std::string& error) {
  if (lines.size() == static_cast<size_t>(kScreenRows)) return true;
  error = name + ": " + std::to_string(lines.size()) + " lines, the screen has " + std::to_string(kScreenRows);
  return false;
}

bool ParseGlyphRow(const std::string& line, int row, const std::string& name, uint8_t* screen, std::string& error) {
  size_t pos = 0;
  int column = 0;
  while (pos < line.size()) {
    uint32_t cp;
    if (!NextCodePoint(line, pos, cp)) {
      error = Where(name, row + 1) + "not UTF-8 at column " + std::to_string(column + 1);
      return false;
    }
    uint8_t byte;
    if (!Cp437Byte(cp, byte)) {
      error = Where(name, row + 1) + "column " + std::to_string(column + 1) + " is not a code page 437 glyph";
      return false;
    }
    if (column < kScreenColumns) screen[(row * kScreenColumns + column) * 2] = byte;
    ++column;
  }
  if (column == kScreenColumns) return true;
  error = Where(name, row + 1) + std::to_string(column) + " characters, a row has " + std::to_string(kScreenColumns);
  return false;
}

bool ParseAttributeRow(const std::string& line, int row, const std::string& name, uint8_t* screen,
                       std::string& error) {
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
  buffer << in.rdbuf();
  contents = buffer.str();
  return true;
}

}  // namespace

uint32_t Cp437Glyph(uint8_t byte) { return kCp437[byte]; }

bool Cp437Byte(uint32_t glyph, uint8_t& byte) {
  for (int b = 0; b < 256; ++b) {
    if (kCp437[b] == glyph) {
      byte = static_cast<uint8_t>(b);
      return true;
    }
  }
  return false;
}

bool ParsePicture(const std::string& text, const std::string& attr, const std::string& text_name,
                  const std::string& attr_name, uint8_t* screen, std::string& error) {
  std::vector<std::string> glyph_lines = SplitLines(text);
  std::vector<std::string> attr_lines = SplitLines(attr);
  if (!CheckLineCount(glyph_lines, text_name, error) || !CheckLineCount(attr_lines, attr_name, error)) return false;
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
