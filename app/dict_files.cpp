// The dictionary's files: the line reader every part of the application
// shares, writing, the index record, and the ending on a failed file operation.
#include <algorithm>
#include <cstring>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

constexpr size_t kReadChunk = 65536;

// Nothing here keeps state: a DictText belongs to whoever opened it.

void DictFileError(int dos_error, const char* action, const std::string& path) {
  DoorLocalLine(std::string("\a\xFE Error ") + action + " " + path + " (DOS error " +
                std::to_string(dos_error) + ")");
  DoorEnd(dos_error);
}

void DictTextOpen(DictText& text, const std::string& path) {
  text = DictText();
  text.path = path;
  int error = DoorTextOpen(text.file, path);
  if (error != kDosOk) DictFileError(error, "opening", path);
}

void DictTextClose(DictText& text) {
  if (text.file.handle < 0) return;
  int error = DoorTextClose(text.file);
  if (error != kDosOk) DictFileError(error, "closing", text.path);
}

static void CheckRead(const DictText& text) {
  if (text.file.error != kDosOk) DictFileError(text.file.error, "reading", text.path);
}

bool DictReadLine(DictText& text, std::string& line) {
  bool read = DoorTextReadLine(text.file, line, kDictLineLength);
  CheckRead(text);
  return read;
}

void DictReadAllLines(DictText& text, DictLines& lines) {
  DoorTextReadAll(text.file, kDictLineLength, lines.chars, lines.ends);
  CheckRead(text);
}

// ---- whole texts in memory -----------------------------------------------------------

size_t LineCount(const DictLines& lines) { return lines.ends.size(); }

std::string_view LineAt(const DictLines& lines, size_t number) {
  size_t begin = number >= 2 ? lines.ends[number - 2] : 0;
  return std::string_view(lines.chars).substr(begin, lines.ends[number - 1] - begin);
}

void AppendLine(DictLines& lines, std::string_view line) {
  lines.chars.append(line.substr(0, kDictLineLength));
  lines.ends.push_back(lines.chars.size());
}

int DictTryWriteAll(int handle, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t want = static_cast<uint32_t>(std::min(bytes.size() - at, kReadChunk));
    uint32_t done = 0;
    int error = DosWrite(handle, bytes.data() + at, want, done);
    if (error == kDosOk && done == 0) error = kDosDiskFull;  // DOS reports a full disk as a short write
    if (error != kDosOk) return error;
    at += done;
  }
  return kDosOk;
}

void DictWriteAll(int handle, const std::string& bytes, const std::string& path) {
  int error = DictTryWriteAll(handle, bytes);
  if (error != kDosOk) DictFileError(error, "writing", path);
}

// ---- the index -------------------------------------------------------------------------

bool KeywordBefore(const std::string& a, const std::string& b) {
  size_t common = std::min(a.size(), b.size());
  int order = std::memcmp(a.data(), b.data(), common);  // memcmp compares unsigned bytes
  return order != 0 ? order < 0 : a.size() < b.size();
}

constexpr size_t kLineNoOffset = 1 + kKeywordLength;

void DecodeIndex(const std::string& bytes, std::vector<IndexRecord>& index) {
  index.clear();
  size_t count = bytes.size() / kIndexRecordSize;
  index.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    const unsigned char* record = reinterpret_cast<const unsigned char*>(bytes.data()) + n * kIndexRecordSize;
    size_t length = std::min<size_t>(record[0], kKeywordLength);
    IndexRecord entry;
    entry.Keyword.assign(reinterpret_cast<const char*>(record + 1), length);
    entry.LineNo = static_cast<int16_t>(record[kLineNoOffset] | (record[kLineNoOffset + 1] << 8));
    index.push_back(entry);
  }
}

std::string EncodeIndex(const std::vector<IndexRecord>& index) {
  std::string bytes(index.size() * kIndexRecordSize, '\0');  // bytes past a keyword's length: zero
  for (size_t n = 0; n < index.size(); ++n) {
    char* record = &bytes[n * kIndexRecordSize];
    size_t length = std::min(index[n].Keyword.size(), kKeywordLength);
    record[0] = static_cast<char>(length);
    std::memcpy(record + 1, index[n].Keyword.data(), length);
    uint16_t line = static_cast<uint16_t>(index[n].LineNo);
    record[kLineNoOffset] = static_cast<char>(line & 0xFF);
    record[kLineNoOffset + 1] = static_cast<char>(line >> 8);
  }
  return bytes;
}

void ReadIndexFile(int handle, const std::string& path, std::vector<IndexRecord>& index) {
  std::string bytes;
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    uint32_t got = 0;
    int error = DosRead(handle, chunk.data(), kReadChunk, got);
    if (error != kDosOk) DictFileError(error, "reading", path);
    if (got == 0) break;
    bytes.append(chunk.data(), got);
  }
  DecodeIndex(bytes, index);
}
