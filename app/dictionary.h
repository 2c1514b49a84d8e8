// The dictionary application's own view of itself: its configuration, the
// session's open files, and the operations of the menu.
#pragma once

#include <cstdint>
#include <string>

// ---- configuration (dict_menu.cpp), set once by ReadDictConfig ------------------

constexpr size_t kConfigLineLength = 80;
extern std::string BoardName;  // configuration line 3
extern std::string SysopName;  // configuration line 4
extern std::string DataPath;   // configuration line 7, ending in a backslash

void ReadDictConfig();
std::string NormaliseDataPath(std::string path);
bool IsMaintenanceWord(const std::string& word);
void RunSession();
char MainMenu();
void ShowHeader();

// ---- text files by the dictionary's rules (dict_files.cpp) ------------------------
//
// A line ends at CR, CR LF or LF alone; a Ctrl-Z ends the text; a reader takes
// at most the first 80 characters of a line and skips the rest.
constexpr size_t kDictLineLength = 80;

struct DictText {
  int handle = -1;
  std::string path;      // as opened, for error reports
  std::string buffer;    // bytes read and not yet taken (from pos on)
  size_t pos = 0;
  bool ended = false;    // end of file or Ctrl-Z seen
};

// Each of these ends the program with the DOS error number when the file
// operation fails (a clear line on the local screen first).
void DictTextOpen(DictText& text, const std::string& path);
bool DictReadLine(DictText& text, std::string& line);  // false at the end of the text
void DictTextClose(DictText& text);

// Ends the program after a failed file operation: a line on the local screen,
// exit code = the DOS error number.
[[noreturn]] void DictFileError(int dos_error, const char* action, const std::string& path);

// The session's two files, open from the start of RunSession to its end.
extern DictText SessionText;  // comms.dic
extern int SessionIndex;      // commsdic.fil, DOS handle

// ---- the menu's actions ------------------------------------------------------------

void ListKeywords();
void SearchDefinition();
void SubmitEntry();
void RebuildDictionary();
