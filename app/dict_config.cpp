// Program start's application half: the configuration lines 3, 4 and 7, and
// the second command-line word that chooses the maintenance run.
#include "app/dictionary.h"
#include "doorkit/door.h"

// ---- state: set once by ReadDictConfig ----------------------------------------------

std::string BoardName;
std::string SysopName;
std::string DataPath;

constexpr int kConfigLines = 7;

// ---- configuration ------------------------------------------------------------------

std::string NormaliseDataPath(std::string path) {
  if (!path.empty() && path.back() == '/') path.back() = '\\';
  if (path.empty() || path.back() != '\\') path += '\\';
  if (path.size() > kConfigLineLength) path.resize(kConfigLineLength);
  return path;
}

void ReadDictConfig() {
  DictText config;
  DictTextOpen(config, DoorArg(1));
  std::string lines[kConfigLines];
  for (std::string& line : lines) DictReadLine(config, line);  // past the end: empty
  DictTextClose(config);
  BoardName = lines[2];
  SysopName = lines[3];
  DataPath = NormaliseDataPath(lines[6]);
}

bool IsMaintenanceWord(const std::string& word) {
  return UpperStr(word.substr(0, 5)) == "MAINT";
}
