// A dictd database's bytes as the import may be given them: an index of any
// lines, base64 numbers of any digits, a gzip stream of any bytes. Nothing
// may crash, read outside its input, or inflate past the limit asked for.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "import/import.h"

static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void CheckNumber(std::string_view digits) {
  uint64_t value = 0;
  if (!DecodeBase64Number(digits, value)) return;
  if (value >> 60) std::abort();  // ten digits at most: 60 bits
  std::string again;              // the same number, written back without leading zero digits
  do {
    again.insert(again.begin(), kDigits[value & 63]);
    value >>= 6;
  } while (value);
  size_t first = digits.find_first_not_of('A');
  if (again != (first == std::string_view::npos ? std::string_view("A") : digits.substr(first))) std::abort();
}

static void CheckIndex(std::string_view bytes) {
  std::vector<DictdHeadword> index;
  size_t bad_line = 0;
  if (!ParseDictdIndex(bytes, index, bad_line)) {
    if (bad_line == 0) std::abort();
    return;
  }
  for (const DictdHeadword& headword : index) {
    if ((headword.offset >> 60) || (headword.length >> 60)) std::abort();
    if (headword.word.find('\n') != std::string::npos) std::abort();
  }
}

// The limit comes from the input's first bytes, at most 1 MB, so that a
// stream that inflates without end is cut where the import would cut it.
static void CheckInflate(std::string_view bytes) {
  uint64_t limit = bytes.size() >= 3 ? (static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8 |
                                        (static_cast<uint8_t>(bytes[2]) & 0x0F) << 16)
                                     : 0;
  std::string text, why;
  bool whole = InflateGzip(bytes, limit, text, why);
  if (text.size() > limit) std::abort();
  if (whole != why.empty()) std::abort();
  // The stream from its third byte on, with no header of a limit.
  if (bytes.size() > 3) {
    std::string rest;
    InflateGzip(bytes.substr(3), limit, rest, why);
    if (rest.size() > limit) std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckIndex(bytes);
  CheckNumber(bytes.substr(0, 12));
  CheckInflate(bytes);
  return 0;
}
