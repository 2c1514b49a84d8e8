// The DOS text reader that the configuration, the drop files and the
// dictionary share: a line ends at CR, CR LF or LF alone, a Ctrl-Z ends the
// file, and a line longer than its reader takes is cut, the rest passed over.
// Also the two small routines start-up uses on names: UpperStr, FileExists.
#include "doorkit/text_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "doorkit/door.h"
#include "doorkit/kit_limits.h"
#include "platform/dos.h"

// Nothing here keeps state: a TextFile belongs to whoever opened it.

constexpr size_t kReadChunk = 65536;
constexpr size_t kLeastChunk = 4096;

// Reads no larger than the file: a short file is read without clearing 64 KB
// for it. A file that grows meanwhile takes more reads.
static size_t ChunkFor(int64_t size) {
  return static_cast<size_t>(std::clamp<int64_t>(size, kLeastChunk, kReadChunk));
}

static size_t FirstChunk(int handle) {
  int64_t size = 0;
  if (DosFileSize(handle, size) != kDosOk) return kReadChunk;
  return ChunkFor(size);
}

// The bytes from `keep` on moved to the front, and more read after them; the
// first Ctrl-Z ends the file. A failed read is kept in the record and also
// ends the file. False when nothing more came.
static bool FillAfter(TextFile& file, size_t keep) {
  size_t kept = file.fill - keep;
  if (kept > 0) std::memmove(file.data.data(), file.data.data() + keep, kept);
  file.pos = 0;
  file.fill = kept;
  if (file.handle < 0 || file.ended) return false;
  if (file.data.empty()) file.data.resize(FirstChunk(file.handle));
  if (file.data.size() < kept + kLeastChunk) file.data.resize(kept + kLeastChunk);
  char* room = file.data.data() + kept;
  uint32_t got = 0;
  int error = DosRead(file.handle, room, static_cast<uint32_t>(file.data.size() - kept), got);
  if (error != kDosOk) {
    file.error = error;
    file.ended = true;
    return false;
  }
  const char* stop = static_cast<const char*>(std::memchr(room, kCtrlZ, got));
  if (stop) got = static_cast<uint32_t>(stop - room);
  if (stop || got == 0) file.ended = true;
  file.fill = kept + got;
  return got > 0;
}

// The next bytes of the file in place of those taken.
static bool Fill(TextFile& file) { return FillAfter(file, file.fill); }

static bool Available(TextFile& file) { return file.pos < file.fill || Fill(file); }

// Where the next line starts: past an LF that belongs to the CR before it,
// which may have been the last byte of the read before.
static void SettleLineEnd(TextFile& file) {
  if (!file.after_cr) return;
  file.after_cr = false;
  if (Available(file) && file.data[file.pos] == '\n') ++file.pos;
}

// The next byte without taking it, or -1 at the end of the file.
static int Peek(TextFile& file) {
  SettleLineEnd(file);
  if (!Available(file)) return -1;
  return static_cast<unsigned char>(file.data[file.pos]);
}

// Past the CR or LF at `stop` (a byte of the read), and an LF right after a CR.
static void PassLineEnd(TextFile& file, const char* stop) {
  file.pos = static_cast<size_t>(stop - file.data.data()) + 1;
  if (*stop != '\r') return;
  if (file.pos == file.fill)
    file.after_cr = true;  // the LF, if one follows, is in the next read
  else if (file.data[file.pos] == '\n')
    ++file.pos;
}

// The first CR or LF. Lines are short: each search looks at a window, so that
// a text with one kind of line end is not searched to its end for the other.
static const char* LineEnd(const char* at, const char* end) {
  constexpr size_t kWindow = 256;
  while (at < end) {
    size_t count = std::min(static_cast<size_t>(end - at), kWindow);
    const char* cr = static_cast<const char*>(std::memchr(at, '\r', count));
    const char* lf =
        static_cast<const char*>(std::memchr(at, '\n', cr ? static_cast<size_t>(cr - at) : count));
    if (lf) return lf;
    if (cr) return cr;
    at += count;
  }
  return end;
}

int DoorTextOpen(TextFile& file, const std::string& dos_path) {
  file = TextFile();
  int handle = -1;
  int error = DosOpen(dos_path, DosAccess::kRead, handle);
  if (error != kDosOk) return error;
  // A device (a FIFO, /dev/zero) is no text file: it may never end.
  uint16_t info = 0;
  error = DosDeviceInfo(handle, info);
  if (error == kDosOk && (info & kDosDeviceBit)) error = kDosAccessDenied;
  if (error != kDosOk) {
    DosClose(handle);
    return error;
  }
  file.handle = handle;
  return kDosOk;
}

int DoorTextRewind(TextFile& file) {
  int64_t position = 0;
  int error = DosSeek(file.handle, 0, DosSeekFrom::kStart, position);
  file.pos = file.fill = 0;
  file.ended = file.after_cr = false;
  return error;
}

int DoorTextClose(TextFile& file) {
  int error = file.handle >= 0 ? DosClose(file.handle) : kDosOk;
  file.handle = -1;
  return error;
}

void TextFromBytes(TextFile& file, const std::string& bytes) {
  file = TextFile();
  std::string text = bytes.substr(0, bytes.find(static_cast<char>(kCtrlZ)));
  file.data.assign(text.begin(), text.end());
  file.fill = file.data.size();
  file.ended = true;
}

bool TextAtEnd(TextFile& file) { return Peek(file) < 0; }

bool DoorTextNextLine(TextFile& file, std::string_view& line, size_t max_length) {
  if (Peek(file) < 0) return false;
  bool carried = false;  // the line began in an earlier read: its start is in file.carry
  for (;;) {
    const char* begin = file.data.data() + file.pos;
    const char* end = file.data.data() + file.fill;
    const char* stop = LineEnd(begin, end);
    size_t length = static_cast<size_t>(stop - begin);
    file.pos = static_cast<size_t>(stop - file.data.data());
    if (stop < end) {
      PassLineEnd(file, stop);
      if (!carried) {
        line = std::string_view(begin, std::min(length, max_length));
        return true;
      }
    }
    if (!carried) file.carry.clear();
    carried = true;
    file.carry.append(begin, std::min(length, max_length - std::min(max_length, file.carry.size())));
    if (stop < end || !Fill(file)) {
      line = file.carry;
      return true;
    }
  }
}

bool DoorTextReadLine(TextFile& file, std::string& line, size_t max_length) {
  std::string_view view;
  bool got = DoorTextNextLine(file, view, max_length);
  line.assign(view.data(), got ? view.size() : 0);
  return got;
}

// ---- passing over lines fast ------------------------------------------------------------

static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The line ends in [at, end), at most `most` of them: every CR, and every LF
// but one right after a CR; `before` is the byte before `at` (an LF where `at`
// starts a line). When `most` are found, `last` is the last of them. Counted
// in blocks whose ends fit a byte, a loop the compiler turns into vector code;
// only the block where the count runs out is looked at byte by byte.
static size_t CountLineEnds(const char* at, const char* end, char before, size_t most, const char*& last) {
  constexpr std::ptrdiff_t kBlock = 240;
  if (at == end || most == 0) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(at);
  const unsigned char* stop = reinterpret_cast<const unsigned char*>(end);
  size_t count = (*p == '\r') | ((*p == '\n') & (before != '\r'));
  if (count == most) {
    last = at;
    return count;
  }
  for (++p; stop - p >= kBlock; p += kBlock) {
    uint8_t block = 0;
    for (std::ptrdiff_t i = 0; i < kBlock; ++i)
      block += (p[i] == '\r') | ((p[i] == '\n') & (p[i - 1] != '\r'));
    if (count + block >= most) break;
    count += block;
  }
  for (; p < stop; ++p) {
    if ((*p == '\r') | ((*p == '\n') & (p[-1] != '\r')) && ++count == most) {
      last = reinterpret_cast<const char*>(p);
      return count;
    }
  }
  return count;
}

// The first line in [at, end) that begins with `c`, or `end`; `before` as above.
static const char* FindLineOf(const char* at, const char* end, char before, char c) {
  for (const char* hit = at;
       (hit = static_cast<const char*>(std::memchr(hit, c, static_cast<size_t>(end - hit)))); ++hit)
    if (IsLineEnd(hit == at ? before : hit[-1])) return hit;
  return end;
}

// The last line in [at, end) that begins with `c`, or nullptr; `before` as above.
static const char* FindLastLineOf(const char* at, const char* end, char before, char c) {
  for (const char* hit = end;
       (hit = static_cast<const char*>(memrchr(at, c, static_cast<size_t>(hit - at))));)
    if (IsLineEnd(hit == at ? before : hit[-1])) return hit;
  return nullptr;
}

// Past the line end at `stop`, a byte of the read, and an LF that belongs to it.
static void PassLineEndAt(TextFile& file, const char* stop) {
  const char* end = file.data.data() + file.fill;
  const char* at = stop + 1;
  if (*stop == '\r') {
    if (at == end)
      file.after_cr = true;  // the LF, if one follows, is in the next read
    else if (*at == '\n')
      ++at;
  }
  file.pos = static_cast<size_t>(at - file.data.data());
}

// `marked` becomes the last line in [at, stop) that begins with `mark`, as far
// as it goes in the bytes read (at most max_length characters); true when it
// runs on past them.
static bool TakeLastLineOf(const TextFile& file, const char* at, const char* stop, char before, char mark,
                           size_t max_length, std::string& marked) {
  const char* line = FindLastLineOf(at, stop, before, mark);
  if (!line) return false;
  const char* end = file.data.data() + file.fill;
  const char* line_end = LineEnd(line, end);
  marked.assign(line, std::min(static_cast<size_t>(line_end - line), max_length));
  return line_end == end;
}

// Lines are counted by their ends and looked at only where a line begins with
// prefix[0], so that a text of long runs of other lines passes at the speed of
// a byte search.
size_t DoorTextSkipToLineOf(TextFile& file, std::string_view prefix, char mark, size_t max_length,
                            std::string& marked, size_t most) {
  if (prefix.empty() || most == 0 || Peek(file) < 0) return 0;
  bool can_match = prefix.size() <= max_length && prefix.find_first_of("\r\n") == std::string_view::npos;
  size_t passed = 0;
  char before = '\n';      // the byte before file.pos: a line starts there
  bool mark_open = false;  // `marked` runs on at file.pos
  for (;;) {
    const char* begin = file.data.data() + file.pos;
    const char* end = file.data.data() + file.fill;
    if (mark_open) {
      const char* stop = LineEnd(begin, end);
      marked.append(begin, std::min(static_cast<size_t>(stop - begin),
                                    max_length - std::min(max_length, marked.size())));
      mark_open = stop == end;
    }
    const char* hit = can_match ? FindLineOf(begin, end, before, prefix[0]) : end;
    bool more_needed = false;  // the hit's line goes on past the bytes read and may still match
    for (; hit < end; hit = FindLineOf(hit + 1, end, *hit, prefix[0])) {
      size_t have = std::min(static_cast<size_t>(end - hit), prefix.size());
      if (std::memcmp(hit, prefix.data(), have) != 0) continue;
      if (have == prefix.size()) break;
      if (!file.ended) {
        more_needed = true;
        break;
      }
    }
    const char* last = nullptr;
    size_t ends = CountLineEnds(begin, hit, before, most - passed, last);
    if (passed + ends == most) {
      PassLineEndAt(file, last);
      TakeLastLineOf(file, begin, file.data.data() + file.pos, before, mark, max_length, marked);
      return most;
    }
    passed += ends;
    if (TakeLastLineOf(file, begin, hit, before, mark, max_length, marked)) mark_open = true;
    if (hit < end && !more_needed) {
      file.pos = static_cast<size_t>(hit - file.data.data());
      return passed;
    }
    if (more_needed) {
      FillAfter(file, static_cast<size_t>(hit - file.data.data()));
      before = '\n';
      continue;
    }
    if (begin < end) before = end[-1];
    file.pos = file.fill;
    if (!Fill(file)) break;
  }
  if (!IsLineEnd(before)) ++passed;  // the last line, which no line end closes
  return passed;
}

size_t DoorTextSkipLines(TextFile& file, size_t most) {
  if (most == 0 || Peek(file) < 0) return 0;
  size_t passed = 0;
  char before = '\n';  // the byte before file.pos: a line starts there
  for (;;) {
    const char* begin = file.data.data() + file.pos;
    const char* end = file.data.data() + file.fill;
    const char* last = nullptr;
    passed += CountLineEnds(begin, end, before, most - passed, last);
    if (passed == most) {
      PassLineEndAt(file, last);
      return most;
    }
    if (begin < end) before = end[-1];
    file.pos = file.fill;
    if (!Fill(file)) break;
  }
  if (!IsLineEnd(before)) ++passed;  // the last line, which no line end closes
  return passed;
}

// ---- a whole text at once ----------------------------------------------------------------

// The bytes a line may not hold as it stands: its ends, the end of the text,
// and NUL, which no text holds.
// A table, so that the scan over a line's bytes tests each byte once.
static const struct SpecialBytes {
  bool is[256] = {};
  SpecialBytes() { is['\r'] = is['\n'] = is[kCtrlZ] = is[0] = true; }
} kSpecial;

static bool IsSpecial(unsigned char c) { return kSpecial.is[c]; }

// What may follow the Ctrl-Z that ends a text without losing any of it: line
// ends, and more Ctrl-Z bytes (the padding of old editors).
static bool OnlyEndsAfterCtrlZ(const char* at, const char* end) {
  for (; at < end; ++at)
    if (*at != '\r' && *at != '\n' && *at != static_cast<char>(kCtrlZ)) return false;
  return true;
}

// Where a whole read stands between two chunks of the file.
struct WholeRead {
  size_t max_length, most_lines;
  std::string& chars;
  std::vector<size_t>& ends;
  TextFaults& faults;
  bool open = false, after_cr = false, stopped = false;
  size_t length = 0;  // of the open line, as it stands in the file
};

static void EndLine(WholeRead& read) {
  read.ends.push_back(read.chars.size());
  if (read.length > read.max_length) read.faults.cut_lines.push_back(read.ends.size());
}

// The lines of one chunk; false once the last line wanted is in (nothing past
// it is read).
static bool ReadChunk(WholeRead& read, const char* at, const char* end) {
  TextFaults& faults = read.faults;
  if (read.stopped) {
    faults.text_after_ctrl_z = !OnlyEndsAfterCtrlZ(at, end);
    return true;
  }
  while (at < end) {
    if (read.after_cr) {
      read.after_cr = false;
      if (*at == '\n' && ++at == end) break;
    }
    const char* stop = at;
    while (stop < end && !IsSpecial(static_cast<unsigned char>(*stop))) ++stop;
    if (stop > at) read.open = true;
    if (read.length < read.max_length)
      read.chars.append(at, std::min(static_cast<size_t>(stop - at), read.max_length - read.length));
    read.length += static_cast<size_t>(stop - at);
    at = stop;
    if (at == end) break;
    char c = *at++;
    if (c == 0) {
      if (faults.nul_line == 0) faults.nul_line = read.ends.size() + 1;
      if (read.length++ < read.max_length) read.chars += c;
      read.open = true;
      continue;
    }
    if (c == static_cast<char>(kCtrlZ)) {
      faults.ctrl_z_line = read.ends.size() + 1;
      read.stopped = true;
      faults.text_after_ctrl_z = !OnlyEndsAfterCtrlZ(at, end);
      break;
    }
    EndLine(read);
    read.open = false;
    read.length = 0;
    read.after_cr = c == '\r';
    if (read.ends.size() == read.most_lines) return false;
  }
  return true;
}

static void EndWholeRead(WholeRead& read) {
  if (read.open) EndLine(read);
}

void DoorTextReadAll(TextFile& file, size_t max_length, size_t most_lines, std::string& chars,
                     std::vector<size_t>& ends, TextFaults& faults) {
  chars.clear();
  ends.clear();
  faults = TextFaults();
  int64_t size = 0, position = 0;
  file.error = DosSeek(file.handle, 0, DosSeekFrom::kStart, position);
  if (file.error == kDosOk) file.error = DosFileSize(file.handle, size);
  file.pos = file.fill = 0;
  file.after_cr = false;
  if (file.error != kDosOk) return;
  chars.reserve(
      static_cast<size_t>(std::min<int64_t>(size, static_cast<int64_t>((most_lines + 1) * max_length))));
  size_t chunk = ChunkFor(size);  // a short text clears no 64 KB
  file.data.resize(chunk);
  WholeRead read{max_length, most_lines, chars, ends, faults};
  while (!faults.text_after_ctrl_z) {
    uint32_t got = 0;
    file.error = DosRead(file.handle, file.data.data(), static_cast<uint32_t>(chunk), got);
    if (file.error != kDosOk || got == 0) break;
    if (!ReadChunk(read, file.data.data(), file.data.data() + got)) {
      file.ended = true;
      return;
    }
  }
  EndWholeRead(read);
  file.ended = true;
}

void DoorTextSplitAll(std::string_view bytes, size_t max_length, size_t most_lines, std::string& chars,
                      std::vector<size_t>& ends, TextFaults& faults) {
  chars.clear();
  ends.clear();
  faults = TextFaults();
  WholeRead read{max_length, most_lines, chars, ends, faults};
  if (ReadChunk(read, bytes.data(), bytes.data() + bytes.size())) EndWholeRead(read);
}

std::string TextReadField(TextFile& file) {
  std::string field;
  DoorTextReadLine(file, field, kMaxFieldLength);
  return field;
}

void TextSkipLine(TextFile& file) {
  std::string_view rest;
  DoorTextNextLine(file, rest, 0);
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

void UpperFrom(std::string& s, size_t from) {
  for (size_t i = from; i < s.size(); ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

std::string UpperStr(const std::string& s) {
  std::string upper = s;
  UpperFrom(upper, 0);
  return upper;
}

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  int handle = -1;
  if (DosOpen(name, DosAccess::kRead, handle) != kDosOk) return false;
  return DosClose(handle) == kDosOk;
}
