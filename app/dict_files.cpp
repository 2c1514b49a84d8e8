// The dictionary's files: the line reader every part of the application
// shares, writing, the index record, and the ending on a failed file operation.
#include <algorithm>
#include <cstring>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

// Wraps the door kit's text reader and the DOS file calls so that a failed operation ends in
// DictFileError; DictTryWriteAll alone hands the error back. A text goes through a DictText: open,
// read or skip lines, close, with its line counter held to kMaxDictLines on the way. The index
// half turns keywords and line numbers into fixed-size records and back. IsIndexOf joins the
// halves: it derives the records from a text and compares them with the index file.
constexpr size_t kReadChunk = 65536;

// Nothing here keeps state: a DictText belongs to whoever opened it.

void DictFileError(int dos_error, const char* action, const std::string& path) {
  // The callers have no path of their own after a failure, so the message must go out before
  // DoorEnd takes the DOS code.
  DoorLocalLine(std::string("\a\xFE Error ") + action + " " + path + " (DOS error " +
                std::to_string(dos_error) + ")");
  DoorEnd(dos_error);
}

// A dictionary file is a file on a disk. A device (the host's /dev/zero, a
// FIFO) would give bytes without end; it is refused as DOS refuses a file it
// may not open.
static int RefuseDevice(int handle) {
  uint16_t info = 0;
  int error = DosDeviceInfo(handle, info);
  return error != kDosOk ? error : (info & kDosDeviceBit) ? kDosAccessDenied : kDosOk;
}

int DictOpenFile(const std::string& path) {
  int handle = -1;
  int error = DosOpen(path, DosAccess::kRead, handle);
  if (error == kDosOk) error = RefuseDevice(handle);
  if (error != kDosOk) {
    // RefuseDevice can fail after DosOpen has succeeded, so a handle may need closing here; -1
    // means the open gave none.
    if (handle >= 0) DosClose(handle);
    DictFileError(error, "opening", path);
  }
  return handle;
}

void DictTextOpen(DictText& text, const std::string& path) {
  text = DictText();
  // Kept for the messages of later failures, when the caller no longer passes the path.
  text.path = path;
  int error = DoorTextOpen(text.file, path);  // refuses a device itself
  if (error != kDosOk) {
    DoorTextClose(text.file);
    DictFileError(error, "opening", path);
  }
}

void DictRewind(DictText& text) {
  int error = DoorTextRewind(text.file);
  if (error != kDosOk) DictFileError(error, "seeking in", text.path);
  // The counter must go back with the file: the line limit and the line numbers that IsIndexOf
  // stores both come from it.
  text.lines = 0;
}

void DictTextClose(DictText& text) {
  if (text.file.handle < 0) return;
  int error = DoorTextClose(text.file);
  if (error != kDosOk) DictFileError(error, "closing", text.path);
}

// The kit's reader leaves its error in the file record instead of returning it, so a read or skip
// is followed by this check; otherwise an error would look like the end of the text.
static void CheckRead(const DictText& text) {
  if (text.file.error != kDosOk) DictFileError(text.file.error, "reading", text.path);
}

// After a true return, text.lines is the number, from 1, of the line just given. The limit keeps
// that number within the signed 16 bits of an index record; once it is reached, the text reads as
// ended and `line` is left as it was.
bool DictNextLine(DictText& text, std::string_view& line) {
  if (text.lines >= kMaxDictLines) return false;
  bool read = DoorTextNextLine(text.file, line, kDictLineLength);
  CheckRead(text);
  text.lines += read;
  return read;
}

bool DictReadLine(DictText& text, std::string& line) {
  std::string_view view;
  bool read = DictNextLine(text, view);
  // At the end the line is emptied rather than left with the previous text; ReadDictConfig relies
  // on this for a short configuration file.
  line.assign(view.data(), read ? view.size() : 0);
  return read;
}

void DictSkipLines(DictText& text, int32_t count) {
  int32_t room = std::min(std::max(count, 0), kMaxDictLines - std::min(text.lines, kMaxDictLines));
  text.lines += static_cast<int32_t>(DoorTextSkipLines(text.file, static_cast<size_t>(room)));
  CheckRead(text);
}

void DictSkipToLineOf(DictText& text, std::string_view prefix, char mark, std::string& marked) {
  size_t room = static_cast<size_t>(kMaxDictLines - std::min(text.lines, kMaxDictLines));
  text.lines +=
      static_cast<int32_t>(DoorTextSkipToLineOf(text.file, prefix, mark, kDictLineLength, marked, room));
  CheckRead(text);
}

// One line beyond the limit is let in, so that a text too long can be told from one that just
// fits. text.lines is not moved.
void DictReadAllLines(DictText& text, DictLines& lines, TextFaults& faults) {
  DoorTextReadAll(text.file, kDictLineLength, kMaxDictLines + 1, lines.chars, lines.ends, faults);
  CheckRead(text);
}

void DictLinesOfBytes(std::string_view bytes, DictLines& lines, TextFaults& faults) {
  DoorTextSplitAll(bytes, kDictLineLength, kMaxDictLines + 1, lines.chars, lines.ends, faults);
}

// ---- whole texts in memory -----------------------------------------------------------

size_t LineCount(const DictLines& lines) { return lines.ends.size(); }

std::string_view LineAt(const DictLines& lines, size_t number) {
  size_t begin = number >= 2 ? lines.ends[number - 2] : 0;
  return std::string_view(lines.chars).substr(begin, lines.ends[number - 1] - begin);
}

// Returns the error instead of ending the program, because AddDicAppend must first cut back a torn
// append and unlock.
int DictTryWriteAll(int handle, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t want = static_cast<uint32_t>(std::min(bytes.size() - at, kReadChunk));
    uint32_t done = 0;
    int error = DosWrite(handle, bytes.data() + at, want, done);
    // Without this a write that takes nothing would repeat forever. A write that takes a part is
    // no error: the next pass goes on from there.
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
  // The shorter keyword comes first when the common part is equal: "CAT" before "CATS". Equal
  // keywords give false both ways, as a sort needs.
  size_t common = std::min(a.size(), b.size());
  int order = std::memcmp(a.data(), b.data(), common);  // memcmp compares unsigned bytes
  return order != 0 ? order < 0 : a.size() < b.size();
}

// A record is a length byte, the keyword's field and the line number, low byte first.
constexpr size_t kLineNoOffset = 1 + kKeywordLength;

std::string_view RecordKeyword(const char* record) {
  // The length byte is read unsigned and capped, so a damaged record cannot draw the line number
  // into the keyword. The view points into the record.
  return std::string_view(record + 1,
                          std::min<size_t>(static_cast<unsigned char>(record[0]), kKeywordLength));
}

int16_t RecordLineNo(const char* record) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
  return static_cast<int16_t>(bytes[kLineNoOffset] | (bytes[kLineNoOffset + 1] << 8));
}

void EncodeRecord(char* record, std::string_view keyword, int16_t line_no) {
  // A longer keyword is cut to the field. Bytes after a shorter one are not written, so the caller
  // must hand over a zeroed record.
  size_t length = std::min(keyword.size(), kKeywordLength);
  record[0] = static_cast<char>(length);
  std::memcpy(record + 1, keyword.data(), length);
  uint16_t line = static_cast<uint16_t>(line_no);
  record[kLineNoOffset] = static_cast<char>(line & 0xFF);
  record[kLineNoOffset + 1] = static_cast<char>(line >> 8);
}

void DecodeIndex(const std::string& bytes, std::vector<IndexRecord>& index) {
  index.clear();
  // A partial record at the end is left out by the division.
  size_t count = bytes.size() / kIndexRecordSize;
  index.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    const char* record = bytes.data() + n * kIndexRecordSize;
    IndexRecord entry;
    entry.Keyword = std::string(RecordKeyword(record));
    entry.LineNo = RecordLineNo(record);
    index.push_back(entry);
  }
}

std::string EncodeIndex(const std::vector<IndexRecord>& index) {
  std::string bytes(index.size() * kIndexRecordSize, '\0');  // bytes past a keyword's length: zero
  for (size_t n = 0; n < index.size(); ++n)
    EncodeRecord(&bytes[n * kIndexRecordSize], index[n].Keyword, index[n].LineNo);
  return bytes;
}

int32_t IndexRecordCount(int handle, const std::string& path) {
  int64_t size = 0;
  int error = DosFileSize(handle, size);
  if (error != kDosOk) DictFileError(error, "reading", path);
  // Whole records only, and no more than the placeholder and 32767 keywords.
  return static_cast<int32_t>(
      std::min<int64_t>(size / static_cast<int64_t>(kIndexRecordSize), kMaxDictLines + 1));
}

// `first` counts from 0, the placeholder. Fewer bytes than asked for is no error: `bytes` shrinks
// to the whole records read, and the caller must look at its size.
void ReadIndexBytes(int handle, const std::string& path, int32_t first, int32_t count, std::string& bytes) {
  bytes.resize(static_cast<size_t>(count) * kIndexRecordSize);
  int64_t position = 0;
  int error = DosSeek(handle, static_cast<int64_t>(first) * kIndexRecordSize, DosSeekFrom::kStart, position);
  uint32_t got = 0;
  if (error == kDosOk) error = DosRead(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), got);
  if (error != kDosOk) DictFileError(error, "reading", path);
  bytes.resize(got - got % kIndexRecordSize);
}

std::string IndexOfLines(const DictLines& text) {
  std::string index(kIndexRecordSize, '\0');  // the placeholder
  // Records follow the order of the text, not of the alphabet. A bare "^" still gives a record,
  // with an empty keyword.
  for (size_t n = 1; n <= LineCount(text) && n <= static_cast<size_t>(kMaxDictLines); ++n) {
    std::string_view line = LineAt(text, n);
    if (line.empty() || line[0] != '^') continue;
    char record[kIndexRecordSize] = {};  // bytes past the keyword: zero, as the run writes them
    EncodeRecord(record, line.substr(1), static_cast<int16_t>(n));
    index.append(record, kIndexRecordSize);
  }
  return index;
}

constexpr int32_t kCompareRecords = 1024;  // a page of the index, as the text gives its records

// Works a page at a time, so neither file is held whole, and stops at the first page that differs.
bool IsIndexOf(const std::string& index_path, const std::string& text_path) {
  int index = DictOpenFile(index_path);
  int64_t size = 0;
  int error = DosFileSize(index, size);
  if (error != kDosOk) DictFileError(error, "reading", index_path);
  DictText text;
  DictTextOpen(text, text_path);
  std::string expected(kIndexRecordSize, '\0'), held;  // the placeholder first
  int32_t compared = 0;                                // records
  bool same = true, more = true;
  while (same && more) {
    std::string_view line;
    more = DictNextLine(text, line);
    if (more && !line.empty() && line[0] == '^') {
      char record[kIndexRecordSize] = {};  // bytes past the keyword: zero, as the run writes them
      EncodeRecord(record, line.substr(1), static_cast<int16_t>(text.lines));
      expected.append(record, kIndexRecordSize);
    }
    int32_t count = static_cast<int32_t>(expected.size() / kIndexRecordSize);
    // Compares once a page is full or the text has ended. The last page may be empty, when the
    // headwords ended just on a page; then nothing is read and the two empty strings match.
    if (count < kCompareRecords && more) continue;
    ReadIndexBytes(index, index_path, compared, count, held);
    same = held == expected;
    compared += count;
    expected.clear();
  }
  // The pages only show that the index begins with the expected records; the size rules out
  // further records or a partial one after them.
  same = same && size == static_cast<int64_t>(compared) * static_cast<int64_t>(kIndexRecordSize);
  DictTextClose(text);
  error = DosClose(index);
  if (error != kDosOk) DictFileError(error, "closing", index_path);
  return same;
}
