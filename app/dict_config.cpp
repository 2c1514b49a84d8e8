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

// A path written with forward slashes only (a Linux sysop's) keeps them, so
// that the file names joined to it, and every message naming them, read in
// the form the sysop gave; any other path ends in a backslash, as DOS writes it.
std::string NormaliseDataPath(std::string path) {
  bool forward_only = path.find('/') != std::string::npos && path.find('\\') == std::string::npos;
  char separator = forward_only ? '/' : '\\';
  if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
    path.back() = separator;
  else
    path += separator;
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

bool IsMaintenanceWord(const std::string& word) { return UpperStr(word.substr(0, 5)) == "MAINT"; }
