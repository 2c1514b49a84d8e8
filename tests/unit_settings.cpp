// The machine's settings and a COM port's line options are each written once,
// in a table: the help is made from the tables, and the README, the manual
// page and docs/serial.md must list exactly their rows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lines.h"
#include "platform/settings.h"

namespace {

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(SOURCE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr char kSettingChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr char kOptionChars[] = "abcdefghijklmnopqrstuvwxyz0123456789=N";

// The names that follow each `marker` in `text`, made of `chars`.
std::set<std::string> NamesAfter(const std::string& text, const std::string& marker,
                                 const char* chars = kSettingChars) {
  std::set<std::string> names;
  for (size_t at = 0; (at = text.find(marker, at)) != std::string::npos;) {
    at += marker.size();
    size_t end = text.find_first_not_of(chars, at);
    if (end > at) names.insert(text.substr(at, end - at));
  }
  return names;
}

std::set<std::string> Union(std::set<std::string> a, const std::set<std::string>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

std::set<std::string> TableNames() {
  std::set<std::string> names;
  for (const PcSettingRow& row : kPcSettings) {
    names.insert(row.name);
    if (row.last != nullptr) names.insert(row.last);
  }
  return names;
}

std::set<std::string> OptionNames() {
  std::set<std::string> names;
  for (const LineOption& option : kLineOptions) names.insert(option.name);
  return names;
}

TEST(MachineSettings, HelpListsEveryRowWithinSeventyNineColumns) {
  std::string help = PcSettingsHelp();
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_EQ(NamesAfter(help, "DOORPC_"), TableNames());
  for (const std::string& option : OptionNames())
    EXPECT_NE(help.find("[," + option + "]"), std::string::npos) << option;
}

// Each name the PC layer reads is a row, and each row is read: a row left
// behind, or a setting read that --help never shows, is caught here.
TEST(MachineSettings, TheRowsAreWhatThePcLayerReads) {
  std::set<std::string> read;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(SOURCE_DIR) + "/platform")) {
    if (entry.path().extension() != ".cpp") continue;
    std::string code = SourceFile("platform/" + entry.path().filename().string());
    read = Union(Union(read, NamesAfter(code, "PcSetting(\"")), NamesAfter(code, "getenv(\"DOORPC_"));
    if (code.find("\"COM\" + std::to_string") != std::string::npos) read.insert({"COM1", "COM4"});
  }
  EXPECT_EQ(read, TableNames());
}

TEST(MachineSettings, TheReadmeTableHasARowForEachAndNoOther) {
  std::string readme = SourceFile("README.md");
  EXPECT_EQ(Union(NamesAfter(readme, "\n| `DOORPC_"), NamesAfter(readme, "` .. `DOORPC_")), TableNames());
  size_t com = readme.find("\n| `DOORPC_COM1`");
  ASSERT_NE(com, std::string::npos);
  std::string com_row = readme.substr(com, readme.find('\n', com + 1) - com);
  for (const std::string& option : OptionNames())
    EXPECT_NE(com_row.find("`" + option + "` ("), std::string::npos) << option << " is not in the COM row";
}

TEST(MachineSettings, TheManualPageHasAnEntryForEach) {
  std::string page = SourceFile("man/vevireri.1");
  std::set<std::string> entries;
  for (const char* tag :
       {"\n.TP\n.B DOORPC_", "\n.TP\n.BR DOORPC_", "\n.TP\n.BI DOORPC_", "\" .. \" DOORPC_"})
    entries = Union(entries, NamesAfter(page, tag));
  EXPECT_EQ(entries, TableNames());
  // The options are entries of their own: ".B telnet", ".BI irq= N".
  std::set<std::string> options;
  for (const std::string& name : NamesAfter(page, "\n.TP\n.B ", kOptionChars))
    if (OptionNames().count(name)) options.insert(name);
  if (page.find("\n.TP\n.BI irq= N\n") != std::string::npos) options.insert("irq=N");
  EXPECT_EQ(options, OptionNames());
}

TEST(LineOptions, DocsSerialHasARowForEachAndNoOther) {
  std::string doc = SourceFile("docs/serial.md");
  size_t table = doc.find("\n| option |");
  ASSERT_NE(table, std::string::npos);
  std::string rows = doc.substr(table, doc.find("\n\n", table) - table);
  EXPECT_EQ(NamesAfter(rows, "\n| `", kOptionChars), OptionNames());
}

// ---- docs/boards.md: every command, as far as it can be checked without the board ----

struct DocCommand {
  std::string section;  // the "## " heading it stands under
  std::string text;
};

// The door's commands of a page: each code span that runs the door (it names
// /vevireri or vevireri-watched), and each menu entry's `args` of a block.
std::vector<DocCommand> DoorCommands(const std::string& doc) {
  std::vector<DocCommand> commands;
  std::string section;
  std::istringstream lines(doc);
  bool in_block = false;
  std::string args;
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 3, "## ") == 0) section = line.substr(3);
    if (line.compare(0, 3, "```") == 0) {
      in_block = !in_block;
      continue;
    }
    if (in_block) {
      // hjson: the quoted words of an args list, one command with blanks between.
      for (size_t at = 0; (at = line.find('"', at)) != std::string::npos;) {
        size_t end = line.find('"', at + 1);
        if (end == std::string::npos) break;
        args += (args.empty() ? "" : " ") + line.substr(at + 1, end - at - 1);
        at = end + 1;
      }
      if (line.find(']') != std::string::npos && args.find("vevireri") != std::string::npos) {
        commands.push_back({section, args});
        args.clear();
      }
      if (line.find(']') != std::string::npos) args.clear();
      continue;
    }
    for (size_t at = 0; (at = line.find('`', at)) != std::string::npos;) {
      size_t end = line.find('`', at + 1);
      if (end == std::string::npos) break;
      std::string span = line.substr(at + 1, end - at - 1);
      if (span.find("/vevireri") != std::string::npos) commands.push_back({section, span});
      at = end + 1;
    }
  }
  return commands;
}

// A board's placeholders as the board fills them in.
std::string Filled(std::string command) {
  const std::pair<const char*, const char*> kPlaceholders[] = {
      {"%#", "3"}, {"%h", "5"}, {"%H", "5"}, {"%3", "3"}, {"{node}", "3"}, {"{srvPort}", "2323"}};
  for (const auto& [placeholder, value] : kPlaceholders)
    for (size_t at; (at = command.find(placeholder)) != std::string::npos;)
      command.replace(at, strlen(placeholder), value);
  return command;
}

TEST(BoardsDoc, EverySettingACommandNamesExistsAndTakesItsValue) {
  std::vector<DocCommand> commands = DoorCommands(SourceFile("docs/boards.md"));
  ASSERT_GE(commands.size(), 20u) << "the page's commands were not found";
  std::set<std::string> names = TableNames();
  names.insert({"COM2", "COM3"});
  for (const DocCommand& command : commands) {
    SCOPED_TRACE(command.section + ": " + command.text);
    std::istringstream words(Filled(command.text));
    for (std::string word; words >> word;) {
      if (word.compare(0, 7, "DOORPC_") != 0) continue;
      size_t equals = word.find('=');
      ASSERT_NE(equals, std::string::npos) << word;
      std::string name = word.substr(7, equals - 7), value = word.substr(equals + 1);
      EXPECT_TRUE(names.count(name)) << name << " is no setting";
      if (name.compare(0, 3, "COM") == 0) {
        LineSettings line;
        std::string expected;
        EXPECT_TRUE(ParseLineSetting(value, line, expected)) << value << ": " << expected;
      }
      if (name == "NODE") {
        EXPECT_EQ(value.find_first_not_of("0123456789"), std::string::npos) << value;
      }
    }
  }
}

// Maximus NG turns every underscore of a command into a blank; Synchronet
// keeps 100 characters of one, and the page gives some of their lengths.
TEST(BoardsDoc, EachBoardsCommandsFitWhatTheBoardKeeps) {
  std::string doc = SourceFile("docs/boards.md");
  int maximus = 0, synchronet = 0;
  for (const DocCommand& command : DoorCommands(doc)) {
    SCOPED_TRACE(command.text);
    if (command.section.compare(0, 10, "Maximus NG") == 0) {
      ++maximus;
      EXPECT_EQ(command.text.find('_'), std::string::npos);
    }
    if (command.section.compare(0, 10, "Synchronet") == 0) {
      ++synchronet;
      EXPECT_LT(command.text.size(), 100u);
      std::string counted = "`" + command.text + "` (";
      size_t at = doc.find(counted);
      size_t count = at == std::string::npos ? at : at + counted.size();
      if (count != std::string::npos && doc.find(" characters)", count) == doc.find(' ', count)) {
        EXPECT_EQ(doc.substr(count, doc.find(' ', count) - count), std::to_string(command.text.size()));
      }
    }
  }
  EXPECT_GE(maximus, 1);
  EXPECT_GE(synchronet, 6);
}

}  // namespace
