// Reading a dictd database: its index, and its text through zlib. Entries
// are taken from the text by the index's offsets; nothing scans the text for
// headwords.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "import/import.h"

// Nothing here keeps state: a DictdDatabase belongs to whoever loads it.

static bool EndsWith(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

static bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DictdLocate(const std::string& source, DictdDatabase& db) {
  std::string base = source;
  for (const char* ending : {".index", ".dict.dz", ".dict"})
    if (EndsWith(base, ending)) {
      base.resize(base.size() - std::strlen(ending));
      break;
    }
  if (base.find('/') == std::string::npos) base = kDictdDirectory + base;
  db.name = base.substr(base.rfind('/') + 1);
  db.index_path = base + ".index";
  // A database that was never compressed is read as it stands.
  db.text_path = base + ".dict.dz";
  if (!FileExists(db.text_path) && FileExists(base + ".dict")) db.text_path = base + ".dict";
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) {
    error = path + ": " + (errno == EINVAL ? "not a file" : std::strerror(errno));
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  int saved = errno;
  close(fd);
  if (got < bytes.size()) {
    error = path + ": " + (saved ? std::strerror(saved) : "shorter than its size");
    return false;
  }
  return true;
}

// ---- the index -------------------------------------------------------------------------

static int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool DecodeBase64Number(std::string_view digits, uint64_t& value) {
  if (digits.empty() || digits.size() > 10) return false;  // 60 bits: more than any file
  value = 0;
  for (char c : digits) {
    int digit = Base64Digit(c);
    if (digit < 0) return false;
    value = value << 6 | static_cast<uint64_t>(digit);
  }
  return true;
}

bool ParseDictdIndex(std::string_view bytes, std::vector<DictdHeadword>& index, size_t& bad_line) {
  index.clear();
  size_t line_no = 0;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    size_t tab2 = line.rfind('\t');
    size_t tab1 = tab2 == std::string_view::npos || tab2 == 0 ? std::string_view::npos : line.rfind('\t', tab2 - 1);
    DictdHeadword headword;
    if (tab1 == std::string_view::npos || !DecodeBase64Number(line.substr(tab1 + 1, tab2 - tab1 - 1), headword.offset) ||
        !DecodeBase64Number(line.substr(tab2 + 1), headword.length)) {
      bad_line = line_no;
      return false;
    }
    headword.word = std::string(line.substr(0, tab1));
    index.push_back(std::move(headword));
  }
  return true;
}

// ---- the text --------------------------------------------------------------------------

bool InflateGzip(const std::string& compressed, std::string& text, std::string& why) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {  // 16: a gzip wrapper
    why = "zlib cannot start";
    return false;
  }
  text.clear();
  text.resize(compressed.size() * 4 + 65536);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  size_t out = 0;
  int result = Z_OK;
  while (true) {
    if (out == text.size()) text.resize(text.size() * 2);
    stream.next_out = reinterpret_cast<Bytef*>(&text[out]);
    stream.avail_out = static_cast<uInt>(text.size() - out);
    result = inflate(&stream, Z_NO_FLUSH);
    out = text.size() - stream.avail_out;
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      inflateReset(&stream);  // another member follows, as gzip allows
      continue;
    }
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // the input ended inside the stream
    if (result != Z_OK && result != Z_BUF_ERROR) break;
  }
  if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_MEM_ERROR)
    why = stream.msg ? std::string("corrupt (") + stream.msg + ")" : "corrupt";
  else if (result != Z_STREAM_END)
    why = "cut short: the compressed text ends before its end";
  inflateEnd(&stream);
  text.resize(out);
  return why.empty();
}

bool DictdLoad(DictdDatabase& db, std::string& error) {
  std::string index_bytes, compressed;
  if (!ReadWholeFile(db.index_path, index_bytes, error)) return false;
  size_t bad_line = 0;
  if (!ParseDictdIndex(index_bytes, db.index, bad_line)) {
    error = db.index_path + ": line " + std::to_string(bad_line) + " is not \"headword TAB offset TAB length\"";
    return false;
  }
  if (db.index.empty()) {
    error = db.index_path + ": no headwords";
    return false;
  }
  if (!ReadWholeFile(db.text_path, compressed, error)) return false;
  if (EndsWith(db.text_path, ".dz")) {
    std::string why;
    if (!InflateGzip(compressed, db.text, why)) {
      error = db.text_path + ": " + why;
      return false;
    }
  } else {
    db.text.swap(compressed);
  }
  for (const DictdHeadword& headword : db.index)
    if (headword.offset > db.text.size() || headword.length > db.text.size() - headword.offset) {
      error = db.index_path + ": \"" + headword.word + "\" points past the end of " + db.text_path + " (bytes " +
              std::to_string(headword.offset) + " to " + std::to_string(headword.offset + headword.length) +
              ", the text has " + std::to_string(db.text.size()) + ")";
      return false;
    }
  return true;
}
