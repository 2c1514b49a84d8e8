// dictd databases made by a test: an index and a gzip text, as dictd's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/gzip_fixture.h"

struct Block {
  std::vector<std::string> index_words;  // the index's headwords that name this text
  std::string text;
};

inline std::string Base64Number(uint64_t value) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 63]);
    value >>= 6;
  } while (value);
  return digits;
}

// The blocks' text one after the other, and its index sorted by headword as
// dictd's are.
inline std::string TextAndIndex(const std::vector<Block>& blocks, std::string& index) {
  std::string text;
  std::vector<std::string> lines;
  for (const Block& block : blocks) {
    for (const std::string& word : block.index_words)
      lines.push_back(word + "\t" + Base64Number(text.size()) + "\t" + Base64Number(block.text.size()) +
                      "\n");
    text += block.text;
  }
  std::sort(lines.begin(), lines.end());
  index.clear();
  for (const std::string& line : lines) index += line;
  return text;
}

// Writes BASE.index and BASE.dict.dz.
inline void WriteDatabase(const std::string& base, const std::vector<Block>& blocks) {
  std::string index, text = TextAndIndex(blocks, index);
  WriteFile(base + ".index", index);
  WriteFile(base + ".dict.dz", Gzip(text));
}
