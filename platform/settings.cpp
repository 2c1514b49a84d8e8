/*
 * Builds the --help text by walking the settings table in order, formatting a usage string per row
 * and placing its description beside or below.
 */
#include "platform/settings.h"

#include <algorithm>

#include "platform/lines.h"

constexpr size_t kHelpIndent = 2, kHelpColumn = 38, kHelpWidth = 79;

static std::string SettingUsage(const PcSettingRow& row) {
  std::string usage = std::string("DOORPC_") + row.name;
  if (row.last != nullptr) usage += std::string(" .. DOORPC_") + row.last;
  usage += std::string("=") + row.syntax;
  if (row.line_options) usage += LineOptionsSyntax();
  return usage;
}

static std::string HelpRow(const PcSettingRow& row) {
  std::string text = std::string(kHelpIndent, ' ') + SettingUsage(row);
  std::string says = row.says;
  // Keeps at least two blanks before the description: HOST's usage ends at 49, so its text starts
  // at 51, not 38.
  size_t beside = std::max(kHelpColumn, text.size() + 2);
  if (says.find('\n') == std::string::npos && beside + says.size() <= kHelpWidth)
    return text + std::string(beside - text.size(), ' ') + says + "\n";
  text += "\n";
  // At the last piece end is the size, so begin passes it and the loop stops; a trailing line end
  // would add an indented blank line.
  for (size_t begin = 0; begin <= says.size();) {
    size_t end = says.find('\n', begin);
    if (end == std::string::npos) end = says.size();
    text += std::string(kHelpIndent * 2, ' ') + says.substr(begin, end - begin) + "\n";
    begin = end + 1;
  }
  return text;
}

std::string PcSettingsHelp() {
  std::string help;
  for (const PcSettingRow& row : kPcSettings) help += HelpRow(row);
  return help;
}
