// The configuration: lines 1-5 of the door configuration file named by the
// first command-line word, then the second word: "/L" for a local logon at
// the keyboard, otherwise the drop file of the configured BBS type, and a
// number as a nonstandard IRQ.
#include "doorkit/door_config.h"

#include "doorkit/door.h"
#include "doorkit/door_output.h"
#include "doorkit/drop_files.h"
#include "doorkit/kit_limits.h"
#include "doorkit/text_file.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/pc_start.h"
#include "platform/video.h"

// Nothing of its own: what is read goes into DoorSession (session.cpp).

bool ReadConfigFields(TextFile& file, std::string& bbs_type) {
  bbs_type = TextReadField(file);
  DoorSession.DropPath = TextReadField(file);
  DoorSession.BbsName = TextReadField(file);
  DoorSession.SysopName = TextReadField(file);
  bool number_ok = TextReadNumber(file, DoorSession.LockedBaud);
  return number_ok && file.error == kDosOk;  // a disk error is a line that cannot be read
}

static void ReadConfigFile(std::string& bbs_type) {
  if (PcArgCount() < 1)
    DoorStartupError(std::string(kBullet) + "ERROR: Config file name not specified on command line!");
  std::string name = PcArg(1);
  TextFile file;
  if (DoorTextOpen(file, name) != kDosOk)
    DoorStartupError(std::string(kBullet) + "ERROR: Unable to open file '" + name + "'!");
  bool ok = ReadConfigFields(file, bbs_type);
  DoorTextClose(file);
  if (!ok) DoorStartupError(std::string(kBullet) + "Error in configuration file '" + name + "'!");
}

static void LocalLogon() {
  DoorLocalLine(std::string(kBullet) + "Local Logon");
  do {
    DoorLocalPrint(std::string(kBullet) + "Please enter your name: ");
    DoorSession.UserName = ConReadLine(kMaxFieldLength);
  } while (DoorSession.UserName.empty());
}

// One configuration may serve every node: line 2 names the node's directory
// with {node} where the board's node number goes, filled from the node the
// board passes.
static void FillNode(std::string& line, int node) {
  const std::string kPlaceholder = "{node}";
  size_t at = line.find(kPlaceholder);
  if (at == std::string::npos) return;
  if (node == 0)
    DoorStartupError(std::string(kBullet) +
                     "ERROR: Configuration line 2 names {node}, but DOORPC_NODE is not set!");
  for (; at != std::string::npos; at = line.find(kPlaceholder, at)) {
    std::string number = std::to_string(node);
    line.replace(at, kPlaceholder.size(), number);
    at += number.size();
  }
}

void ReadDoorConfig() {
  std::string bbs_type;
  ReadConfigFile(bbs_type);
  int node = PcNode();
  if (PcArgCount() >= 2 && UpperStr(PcArg(2)) == "/L") {
    if (node != 0) DoorSession.NodeNumber = static_cast<int16_t>(node);
    LocalLogon();
    return;
  }
  std::string& drop = DoorSession.DropPath;
  FillNode(drop, node);
  if (drop.empty() || drop.back() != '\\') drop += '\\';
  if (drop.size() > kMaxFieldLength) drop.resize(kMaxFieldLength);
  ReadDropFile(UpperStr(bbs_type));
  if (DoorSession.LockedBaud != 0)
    DoorLocalLine(std::string(kBullet) + "Serial port locked at: " + std::to_string(DoorSession.LockedBaud));
}

// The second word as an interrupt number: an optionally signed decimal
// integer, anything else counts as 0. A number too long for any interrupt line
// is still a number, and out of range.
static int32_t IrqWord(const std::string& word) {
  size_t i = word[0] == '+' || word[0] == '-' ? 1 : 0;
  if (i == word.size() || word.find_first_not_of("0123456789", i) != std::string::npos) return 0;
  int32_t value = 0;
  for (; i < word.size() && value <= 15; ++i) value = value * 10 + (word[i] - '0');
  return word[0] == '-' ? -value : value;
}

int16_t NonstandardIrq() {
  if (PcArgCount() < 2) return 0;
  int32_t irq = IrqWord(PcArg(2));
  if (irq < 0 || irq > 15) DoorStartupError(std::string(kBullet) + "ERROR: Invalid Nonstandard IRQ!");
  return static_cast<int16_t>(irq);
}
