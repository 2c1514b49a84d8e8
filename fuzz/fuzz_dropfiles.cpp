// Every drop-file reader on the input: the input is written as each text drop
// file; its first 144 bytes as PCBOARD.SYS and the rest as USERS. A reader
// must end with no message, with its file's read message or the message of a
// file cut short, with every text field within 255 characters.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "doorkit/kit.h"
#include "doorkit/testing.h"
#include "doorkit/text_file.h"

namespace {

constexpr size_t kPcboardSysSize = 144;

struct Reader {
  const char* file;
  const char* type;  // the BBS type whose reader takes the file
};

const Reader kReaders[] = {
    {"door.sys", "GAP"},   {"dorinfo1.def", "RBBS"}, {"callinfo.bbs", "WC"},   {"sfdoors.dat", "SF"},
    {"CHAIN.TXT", "WWIV"}, {"tribbs.sys", "TRIBBS"}, {"door32.sys", "DOOR32"}, {"pcboard.sys", "PCB"},
};

const std::string& NodeDirectory() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/fuzz_drop_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
  }
  return dir;
}

void Put(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(NodeDirectory() + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

bool FieldsWithinLimits() {
  const DoorSessionRecord& s = DoorSession;
  for (const std::string* field : {&s.UserName, &s.City, &s.Phone, &s.Alias})
    if (field->size() > kMaxFieldLength) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const Reader& reader : kReaders) {
    if (std::string(reader.file) == "pcboard.sys") {
      size_t head = size < kPcboardSysSize ? size : kPcboardSysSize;
      Put(reader.file, data, head);
      Put("USERS", data + head, size - head);
    } else {
      Put(reader.file, data, size);
    }
    DoorSession = DoorSessionRecord();
    DoorSession.DropPath = NodeDirectory() + "\\";
    std::string message = TryReadDropFile(reader.type);
    bool known = message.empty() || message.find("ERROR reading from file: ") != std::string::npos ||
                 message.find("ERROR: Could not read from file: ") != std::string::npos ||
                 message.find(" was cut short at line ") != std::string::npos ||
                 message.find(" is empty!") != std::string::npos;
    if (!known || !FieldsWithinLimits()) {
      std::fprintf(stderr, "%s: unexpected result '%s'\n", reader.file, message.c_str());
      std::abort();
    }
  }
  return 0;
}
