// The machine's settings and a COM port's line options are each written once,
// in a table: the help is made from the tables, and the README, the manual
// page and docs/serial.md must list exactly their rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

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
  for (const char* tag : {"\n.TP\n.B DOORPC_", "\n.TP\n.BR DOORPC_", "\n.TP\n.BI DOORPC_", "\" .. \" DOORPC_"})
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

}  // namespace
