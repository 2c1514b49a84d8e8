// The dictionary's configuration words (dict_config.cpp): the data path's
// form and the maintenance word.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/dictionary.h"

namespace {

TEST(DictConfig, DataPathNormalisation) {
  // A path with forward slashes only keeps its form; any backslash makes it a DOS path.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\DICT", "C:\\DICT\\"},
      {"C:\\DICT\\", "C:\\DICT\\"},
      {"C:\\DICT/", "C:\\DICT\\"},
      {"C:\\BBS/DICT", "C:\\BBS/DICT\\"},
      {"C:/DICT", "C:/DICT/"},
      {"/tmp/x/dict", "/tmp/x/dict/"},
      {"sample/dict/", "sample/dict/"},
      {"dict", "dict\\"},
      {"", "\\"},
      {std::string(80, 'd'), std::string(80, 'd')},
      {std::string(79, 'd') + "/", std::string(79, 'd') + "/"},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(NormaliseDataPath(line), path) << line;
}

TEST(DictConfig, MaintenanceWord) {
  for (const char* word : {"MAINT", "maint", "Maint", "MAINTENANCE"})
    EXPECT_TRUE(IsMaintenanceWord(word)) << word;
  for (const char* word : {"MAIN", "XMAINT", "/L", "3", ""}) EXPECT_FALSE(IsMaintenanceWord(word)) << word;
}

}  // namespace
