// Reading a dictd database: its index, and its text through zlib. Entries
// are taken from the text by the index's offsets; nothing scans the text for
// headwords.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "import/import.h"

// Nothing here keeps state: a DictdDatabase belongs to whoever loads it.

static bool EndsWith(const std::string& s, const char* tail) {
  // The size test comes first because the subtraction would wrap round for a string shorter than
  // the ending.
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

static bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only works out names and looks at which files exist; opening them is left to DictdLoad.
// "foldoc.index" loses its ending and, having no slash, becomes /usr/share/dictd/foldoc, from
// which both paths are built.
void DictdLocate(const std::string& source, DictdDatabase& db) {
  std::string base = source;
  for (const char* ending : {".index", ".dict.dz", ".dict"})
    if (EndsWith(base, ending)) {
      base.resize(base.size() - std::strlen(ending));
      break;
    }
  // A database in the current directory therefore has to be given as "./name".
  if (base.find('/') == std::string::npos) base = kDictdDirectory + base;
  db.name = base.substr(base.rfind('/') + 1);
  db.index_path = base + ".index";
  // A database that was never compressed is read as it stands.
  db.text_path = base + ".dict.dz";
  // The compressed file wins when both exist. When neither does, the path stays at .dict.dz and
  // that is the name the load error shows.
  if (!FileExists(db.text_path) && FileExists(base + ".dict")) db.text_path = base + ".dict";
}

static bool OpenRegular(const std::string& path, int& fd, uint64_t& size, std::string& error) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  st.st_size = 0;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd < 0) error = path + ": " + (errno == EINVAL ? "not a file" : std::strerror(errno));
  size = static_cast<uint64_t>(st.st_size);
  return fd >= 0;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error, uint64_t most) {
  int fd = -1;
  uint64_t size = 0;
  if (!OpenRegular(path, fd, size, error)) return false;
  if (size > most) {
    close(fd);
    error = path + ": larger than " + std::to_string(most >> 20) + " MB";
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  size_t got = 0;
  errno = 0;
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

// Each digit shifts the value up by 6 bits and fills the low ones: "Kf" is 10 * 64 + 31 = 671.
// After a bad digit, value holds what was read before it.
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
    size_t tab1 =
        tab2 == std::string_view::npos || tab2 == 0 ? std::string_view::npos : line.rfind('\t', tab2 - 1);
    DictdHeadword headword;
    if (tab1 == std::string_view::npos ||
        !DecodeBase64Number(line.substr(tab1 + 1, tab2 - tab1 - 1), headword.offset) ||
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
//
// Inflated a piece at a time, and only as far as the index names: a database
// whose text is small compressed and huge inflated takes no more memory than
// its index asks for.

constexpr size_t kInputChunk = 256 * 1024;

// The room first made for the text: as much as the index names where that is
// not far beyond what the compressed size makes likely (dictionary text
// shrinks by 3 to 5 times), so that a real database's text is inflated into
// one room, and a hostile one's grows only as its bytes come.
static size_t FirstRoom(uint64_t limit, uint64_t compressed_size) {
  return static_cast<size_t>(std::min<uint64_t>(limit, compressed_size * 16 + 65536));
}

// Where the compressed bytes come from: a file read a chunk at a time, or bytes in memory.
struct CompressedInput {
  int fd = -1;
  std::string_view bytes;  // all of them, when fd < 0
  std::vector<char> chunk;
  int error = 0;  // errno of a failed read
};

// The next piece of input; empty at the end (or after a failed read).
static std::string_view NextInput(CompressedInput& input) {
  if (input.fd < 0) {
    std::string_view all = input.bytes;
    input.bytes = {};
    return all;
  }
  input.chunk.resize(kInputChunk);
  while (true) {
    ssize_t n = read(input.fd, input.chunk.data(), input.chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) input.error = errno;
    return n > 0 ? std::string_view(input.chunk.data(), static_cast<size_t>(n)) : std::string_view();
  }
}

// A room of at least one byte after `out`, grown by doubling but never past `limit`.
static void MakeRoom(std::string& text, size_t out, uint64_t limit) {
  if (out < text.size()) return;
  uint64_t want = std::max<uint64_t>(text.size() * 2, 65536);
  text.resize(static_cast<size_t>(std::min<uint64_t>(want, limit)));
}

static bool Inflate(CompressedInput& input, uint64_t size, uint64_t limit, std::string& text,
                    std::string& why) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  int result = inflateInit2(&stream, 16 + MAX_WBITS);  // 16: a gzip wrapper
  if (result == Z_MEM_ERROR) throw std::bad_alloc();
  if (result != Z_OK) {
    why = "zlib cannot start";
    return false;
  }
  text.clear();
  text.resize(FirstRoom(limit, size));
  size_t out = 0;
  bool input_ended = false;
  result = Z_OK;
  while (out < limit) {
    if (stream.avail_in == 0 && !input_ended) {
      std::string_view piece = NextInput(input);
      input_ended = piece.empty();
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      stream.avail_in = static_cast<uInt>(piece.size());
    }
    if (stream.avail_in == 0 && input_ended) break;
    MakeRoom(text, out, limit);
    stream.next_out = reinterpret_cast<Bytef*>(&text[out]);
    stream.avail_out = static_cast<uInt>(std::min<size_t>(text.size() - out, 1u << 30));
    result = inflate(&stream, Z_NO_FLUSH);
    out = static_cast<size_t>(reinterpret_cast<char*>(stream.next_out) - text.data());
    if (result == Z_STREAM_END) {
      if (stream.avail_in == 0 && !input_ended) {
        std::string_view piece = NextInput(input);
        input_ended = piece.empty();
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = static_cast<uInt>(piece.size());
      }
      if (stream.avail_in == 0) break;
      inflateReset(&stream);  // another member follows, as gzip allows
      result = Z_OK;
      continue;
    }
    if (result == Z_MEM_ERROR) {
      inflateEnd(&stream);
      throw std::bad_alloc();
    }
    if (result != Z_OK && result != Z_BUF_ERROR) break;
  }
  if (input.error)
    why = std::strerror(input.error);
  else if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR)
    why = stream.msg ? std::string("corrupt (") + stream.msg + ")" : "corrupt";
  else if (result != Z_STREAM_END && out < limit)
    why = "cut short: the compressed text ends before its end";
  inflateEnd(&stream);
  text.resize(out);
  return why.empty();
}

bool InflateGzip(std::string_view compressed, uint64_t limit, std::string& text, std::string& why) {
  CompressedInput input;
  input.bytes = compressed;
  return Inflate(input, compressed.size(), limit, text, why);
}

// An uncompressed text, read as far as `limit`.
static bool ReadPlain(int fd, uint64_t size, uint64_t limit, std::string& text, std::string& why) {
  text.clear();
  text.resize(static_cast<size_t>(std::min(limit, size)));
  size_t out = 0;
  while (out < limit) {
    MakeRoom(text, out, limit);
    ssize_t n = read(fd, &text[out], text.size() - out);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) break;
    out += static_cast<size_t>(n);
  }
  text.resize(out);
  return why.empty();
}

bool DictdLoad(DictdDatabase& db, std::string& error) {
  std::string index_bytes;
  if (!ReadWholeFile(db.index_path, index_bytes, error)) return false;
  size_t bad_line = 0;
  if (!ParseDictdIndex(index_bytes, db.index, bad_line)) {
    error =
        db.index_path + ": line " + std::to_string(bad_line) + " is not \"headword TAB offset TAB length\"";
    return false;
  }
  if (db.index.empty()) {
    error = db.index_path + ": no headwords";
    return false;
  }
  const DictdHeadword* farthest = &db.index[0];  // offsets and lengths are below 2^60: their sum fits
  for (const DictdHeadword& headword : db.index)
    if (headword.offset + headword.length > farthest->offset + farthest->length) farthest = &headword;
  uint64_t limit = farthest->offset + farthest->length;
  int fd = -1;
  uint64_t size = 0;
  if (!OpenRegular(db.text_path, fd, size, error)) return false;
  std::string why;
  bool read;
  if (EndsWith(db.text_path, ".dz")) {
    CompressedInput input;
    input.fd = fd;
    read = Inflate(input, size, limit, db.text, why);
  } else {
    read = ReadPlain(fd, size, limit, db.text, why);
  }
  close(fd);
  if (!read) {
    error = db.text_path + ": " + why;
    return false;
  }
  if (db.text.size() < limit) {
    error = db.index_path + ": \"" + farthest->word + "\" points past the end of " + db.text_path +
            " (bytes " + std::to_string(farthest->offset) + " to " + std::to_string(limit) +
            ", the text has " + std::to_string(db.text.size()) + ")";
    return false;
  }
  return true;
}
