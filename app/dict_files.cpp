// The dictionary's text files: the line reader every part of the application
// shares, and the ending on a failed file operation.
#include <cstring>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kReadChunk = 65536;

void DictFileError(int dos_error, const char* action, const std::string& path) {
  DoorLocalLine(std::string("\a\xFE Error ") + action + " " + path + " (DOS error " +
                std::to_string(dos_error) + ")");
  DoorEnd(dos_error);
}

void DictTextOpen(DictText& text, const std::string& path) {
  text = DictText();
  text.path = path;
  int error = DosOpen(path, DosAccess::kRead, text.handle);
  if (error != kDosOk) DictFileError(error, "opening", path);
}

void DictTextClose(DictText& text) {
  if (text.handle < 0) return;
  int error = DosClose(text.handle);
  text.handle = -1;
  if (error != kDosOk) DictFileError(error, "closing", text.path);
}

static bool Fill(DictText& text) {
  if (text.ended) return false;
  text.buffer.erase(0, text.pos);
  text.pos = 0;
  char chunk[kReadChunk];
  uint32_t got = 0;
  int error = DosRead(text.handle, chunk, sizeof chunk, got);
  if (error != kDosOk) DictFileError(error, "reading", text.path);
  const char* stop = static_cast<const char*>(std::memchr(chunk, kCtrlZ, got));
  if (stop) got = static_cast<uint32_t>(stop - chunk);
  if (stop || got == 0) text.ended = true;
  text.buffer.append(chunk, got);
  return got > 0;
}

static int Peek(DictText& text) {
  if (text.pos >= text.buffer.size() && !Fill(text)) return -1;
  return static_cast<unsigned char>(text.buffer[text.pos]);
}

bool DictReadLine(DictText& text, std::string& line) {
  line.clear();
  int c = Peek(text);
  if (c < 0) return false;
  for (; c >= 0 && c != '\r' && c != '\n'; c = Peek(text)) {
    if (line.size() < kDictLineLength) line += static_cast<char>(c);
    ++text.pos;
  }
  if (c == '\r') {
    ++text.pos;
    if (Peek(text) == '\n') ++text.pos;
  } else if (c == '\n') {
    ++text.pos;
  }
  return true;
}
