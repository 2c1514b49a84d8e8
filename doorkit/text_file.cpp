// The DOS text reader that the configuration, the drop files and the
// dictionary share: a line ends at CR, CR LF or LF alone, a Ctrl-Z ends the
// file, and a line longer than its reader takes is cut, the rest passed over.
// Also the two small routines start-up uses on names: UpperStr, FileExists.
#include <cstring>
#include <vector>

#include "doorkit/text_file.h"
#include "platform/dos.h"

// Nothing here keeps state: a TextFile belongs to whoever opened it.

constexpr size_t kReadChunk = 65536;

// Reads the next chunk into `chunk`; the first Ctrl-Z ends the file. A failed
// read is kept in the record and also ends the file.
static uint32_t ReadChunk(TextFile& file, char* chunk) {
  if (file.handle < 0 || file.ended) return 0;
  uint32_t got = 0;
  int error = DosRead(file.handle, chunk, kReadChunk, got);
  if (error != kDosOk) {
    file.error = error;
    file.ended = true;
    return 0;
  }
  const char* stop = static_cast<const char*>(std::memchr(chunk, kCtrlZ, got));
  if (stop) got = static_cast<uint32_t>(stop - chunk);
  if (stop || got == 0) file.ended = true;
  return got;
}

// The file is taken in chunks as the reader needs them.
static bool Fill(TextFile& file) {
  if (file.handle < 0 || file.ended) return false;
  file.data.erase(0, file.pos);
  file.pos = 0;
  std::vector<char> chunk(kReadChunk);
  uint32_t got = ReadChunk(file, chunk.data());
  file.data.append(chunk.data(), got);
  return got > 0;
}

// The next byte without taking it, or -1 at the end of the file.
static int Peek(TextFile& file) {
  if (file.pos >= file.data.size() && !Fill(file)) return -1;
  return static_cast<unsigned char>(file.data[file.pos]);
}

static bool AtLineEnd(int c) { return c == '\r' || c == '\n'; }

// Takes a line end: CR, CR LF or LF alone.
static void TakeLineEnd(TextFile& file) {
  int c = Peek(file);
  if (c == '\r') {
    ++file.pos;
    if (Peek(file) == '\n') ++file.pos;
  } else if (c == '\n') {
    ++file.pos;
  }
}

int DoorTextOpen(TextFile& file, const std::string& dos_path) {
  file = TextFile();
  int handle = -1;
  int error = DosOpen(dos_path, DosAccess::kRead, handle);
  if (error != kDosOk) return error;
  file.handle = handle;
  return kDosOk;
}

int DoorTextClose(TextFile& file) {
  int error = file.handle >= 0 ? DosClose(file.handle) : kDosOk;
  file.handle = -1;
  return error;
}

void TextFromBytes(TextFile& file, const std::string& bytes) {
  file = TextFile();
  file.data = bytes.substr(0, bytes.find(static_cast<char>(kCtrlZ)));
  file.ended = true;
}

bool TextAtEnd(TextFile& file) { return Peek(file) < 0; }

bool DoorTextReadLine(TextFile& file, std::string& line, size_t max_length) {
  line.clear();
  int c = Peek(file);
  if (c < 0) return false;
  for (; c >= 0 && !AtLineEnd(c); c = Peek(file)) {
    if (line.size() < max_length) line += static_cast<char>(c);
    ++file.pos;
  }
  TakeLineEnd(file);
  return true;
}

// The splitting of DoorTextReadLine over a whole text at once. Between chunks
// it remembers whether a line is open and whether a CR has just ended one (an
// LF right after it belongs to that line end).
struct LineSplit {
  bool open = false;
  bool after_cr = false;
  size_t length = 0;
};

static void SplitBytes(LineSplit& split, const char* bytes, size_t count, size_t max_length, std::string& chars,
                       std::vector<size_t>& ends) {
  for (size_t i = 0; i < count; ++i) {
    char c = bytes[i];
    if (split.after_cr) {
      split.after_cr = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      ends.push_back(chars.size());
      split.open = false;
      split.length = 0;
      split.after_cr = c == '\r';
      continue;
    }
    split.open = true;
    if (split.length < max_length) {
      chars += c;
      ++split.length;
    }
  }
}

void DoorTextReadAll(TextFile& file, size_t max_length, std::string& chars, std::vector<size_t>& ends) {
  chars.clear();
  ends.clear();
  LineSplit split;
  SplitBytes(split, file.data.data() + file.pos, file.data.size() - file.pos, max_length, chars, ends);
  file.data.clear();
  file.pos = 0;
  std::vector<char> chunk(kReadChunk);
  while (uint32_t got = ReadChunk(file, chunk.data())) SplitBytes(split, chunk.data(), got, max_length, chars, ends);
  if (split.open) ends.push_back(chars.size());
}

std::string TextReadField(TextFile& file) {
  std::string field;
  DoorTextReadLine(file, field, kMaxFieldLength);
  return field;
}

void TextSkipLine(TextFile& file) {
  for (int c = Peek(file); c >= 0 && !AtLineEnd(c); c = Peek(file)) ++file.pos;
  TakeLineEnd(file);
}

bool ParseDecimal(const std::string& word, int32_t& number) {
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  if (i == word.size()) return false;
  int64_t value = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    value = value * 10 + (word[i] - '0');
    if (value > 2147483648LL) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return false;
  number = static_cast<int32_t>(value);
  return true;
}

std::string TextReadWord(TextFile& file) {
  int c = Peek(file);
  while (c >= 0 && c <= ' ') {
    ++file.pos;
    c = Peek(file);
  }
  std::string word;
  if (c < 0) return word;
  for (; c > ' '; c = Peek(file)) {
    if (word.size() <= kMaxFieldLength) word += static_cast<char>(c);
    ++file.pos;
  }
  TextSkipLine(file);
  return word;
}

bool TextReadNumber(TextFile& file, int32_t& number) {
  number = 0;
  std::string word = TextReadWord(file);
  if (word.empty()) return true;  // the end of the file reads as 0
  return ParseDecimal(word, number);
}

// ---- names ------------------------------------------------------------------------------

std::string UpperStr(const std::string& s) {
  std::string upper = s;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  int handle = -1;
  if (DosOpen(name, DosAccess::kRead, handle) != kDosOk) return false;
  return DosClose(handle) == kDosOk;
}
