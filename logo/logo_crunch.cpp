// logo_crunch: turns the editable picture into the crunched bytes the logo
// program carries, as a C++ source file defining `I` and `L`.
//
//   logo_crunch PICTURE.txt PICTURE.attr OUTPUT.cpp
//
// It refuses a picture that draws on the prompt's part of row 24, and it
// expands what it produced and compares before writing anything.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "logo/crunched_screen.h"
#include "logo/picture_file.h"

namespace {

// The prompt and its erasing cover row 24 from column 1 to column 70.
constexpr int kPromptRow = 24;
constexpr int kPromptLastColumn = 70;

int Fail(const std::string& message) {
  std::fprintf(stderr, "logo_crunch: %s\n", message.c_str());
  return 1;
}

// The first column of the prompt's part of row 24 that holds more than a blank, or 0.
int DrawnPromptColumn(const uint8_t* screen) {
  for (int column = 1; column <= kPromptLastColumn; ++column) {
    if (screen[((kPromptRow - 1) * kScreenColumns + column - 1) * 2] != ' ') return column;
  }
  return 0;
}

// Expands `crunched` over two different old screens; both must become `screen`.
bool ExpandsBack(const std::vector<uint8_t>& crunched, const uint8_t* screen) {
  if (CrunchedExtent(crunched.data(), static_cast<int16_t>(crunched.size())) !=
      static_cast<size_t>(kScreenBytes)) {
    return false;
  }
  for (uint8_t old : {0x00, 0xFF}) {
    std::vector<uint8_t> check(kScreenBytes, old);
    H(crunched.data(), check.data(), static_cast<int16_t>(crunched.size()));
    if (std::memcmp(check.data(), screen, kScreenBytes) != 0) return false;
  }
  return true;
}

std::string SourceText(const std::vector<uint8_t>& crunched, const std::string& text_path,
                       const std::string& attr_path) {
  std::string out = "// Made by logo_crunch from " + text_path + " and " + attr_path +
                    ": edit those, not this.\n#include \"logo/picture.h\"\n\nconst uint8_t I[] = {";
  char hex[8];
  for (size_t i = 0; i < crunched.size(); ++i) {
    std::snprintf(hex, sizeof hex, "0x%02X,", crunched[i]);
    out += (i % 16 == 0 ? "\n    " : " ");
    out += hex;
  }
  out += "\n};\nconst int16_t L = " + std::to_string(crunched.size()) + ";\n";
  return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& contents) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Fail("usage: logo_crunch PICTURE.txt PICTURE.attr OUTPUT.cpp");
  std::string text_path = argv[1], attr_path = argv[2], out_path = argv[3];

  std::vector<uint8_t> screen(kScreenBytes);
  std::string error;
  if (!ReadPicture(text_path, attr_path, screen.data(), error)) return Fail(error);
  if (int column = DrawnPromptColumn(screen.data())) {
    return Fail(text_path + ":" + std::to_string(kPromptRow) + ": column " + std::to_string(column) +
                " is not blank, but columns 1-" + std::to_string(kPromptLastColumn) +
                " belong to the prompt");
  }

  std::vector<uint8_t> crunched = CrunchScreen(screen.data());
  if (!ExpandsBack(crunched, screen.data()))
    return Fail("the crunched picture does not expand back into the picture");
  if (crunched.size() > static_cast<size_t>(kScreenBytes)) {
    return Fail("the picture crunches to " + std::to_string(crunched.size()) + " bytes, more than its " +
                std::to_string(kScreenBytes) +
                " plain bytes: too many changes of colour or lone characters below 28");
  }
  if (!WriteFileAtomically(out_path, SourceText(crunched, text_path, attr_path))) {
    return Fail(out_path + ": cannot be written");
  }
  std::printf("logo_crunch: %zu bytes of crunched picture\n", crunched.size());
  return 0;
}
