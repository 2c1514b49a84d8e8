// The configuration reader over any bytes: from memory and from a file, the
// two must agree, and no field is ever longer than its 255 characters.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "doorkit/kit.h"
#include "doorkit/text_file.h"
#include "platform/dos.h"

// Flattens one run into a single string, with success and baud passed out beside it, so two runs
// compare with plain equality.
static std::string ReadAll(TextFile& file, bool& ok, int32_t& baud) {
  // The session record is global: without this reset the second run could show values left by the
  // first and hide a difference.
  DoorSession = DoorSessionRecord();
  std::string type;
  ok = ReadConfigFields(file, type);
  baud = DoorSession.LockedBaud;
  if (type.size() > kMaxFieldLength || DoorSession.DropPath.size() > kMaxFieldLength ||
      DoorSession.BbsName.size() > kMaxFieldLength || DoorSession.SysopName.size() > kMaxFieldLength)
    std::abort();
  // Drained even when the read failed, so a reader that stopped at another place in the input
  // gives a different string.
  std::string rest;
  while (!TextAtEnd(file)) rest += TextReadField(file) + "|";
  return type + "|" + DoorSession.DropPath + "|" + DoorSession.BbsName + "|" + DoorSession.SysopName + "|" +
         rest;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  TextFile memory;
  TextFromBytes(memory, bytes);
  bool ok_memory;
  int32_t baud_memory;
  std::string fields_memory = ReadAll(memory, ok_memory, baud_memory);

  // Made on the first input and reused by every later one in the process.
  static std::string path;
  if (path.empty()) {
    // A writable array, since mkstemp puts the final name in place of the X's.
    char name[] = "/tmp/fuzz-config-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path = name;
  }
  // O_TRUNC matters because the file is reused: after a 10-byte input, a 4-byte one would
  // otherwise keep 6 old bytes.
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fd);
  TextFile file;
  if (DoorTextOpen(file, path) != kDosOk) std::abort();
  bool ok_file;
  int32_t baud_file;
  std::string fields_file = ReadAll(file, ok_file, baud_file);
  DoorTextClose(file);
  if (fields_file != fields_memory || ok_file != ok_memory || baud_file != baud_memory) std::abort();
  return 0;
}
