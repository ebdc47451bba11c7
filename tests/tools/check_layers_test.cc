// The layer checks: the source tree and this build's libraries pass them, and a copy of
// the tree with one include that runs up the layers, or a folder in no layer, fails
// with the file named; the order is the one of the layer list, which the README's
// picture shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

CommandRun RunCheck(const std::string& src_dir) {
  return RunCommand(std::string("'") + TALLYON_SOURCE_DIR + "/tools/check_layers.sh' '" + src_dir +
                    "' 2>&1");
}

// A copy of src/ in `dir`; returns its path.
std::string CopySource(const TempDir& dir) {
  const std::string src = dir.path() + "src";
  std::filesystem::copy(std::string(TALLYON_SOURCE_DIR) + "/src", src,
                        std::filesystem::copy_options::recursive);
  return src;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The layers' names in src/layers.txt, lowest first.
std::vector<std::string> ListedLayers() {
  std::vector<std::string> names;
  std::istringstream list(ReadText(std::string(TALLYON_SOURCE_DIR) + "/src/layers.txt"));
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    names.push_back(line.substr(0, line.find(' ')));
  }
  return names;
}

// Puts `line` at the top of `file` (relative to `src`), made when missing.
void AddLine(const std::string& src, const std::string& file, const std::string& line) {
  const std::filesystem::path path = std::filesystem::path(src) / file;
  std::filesystem::create_directories(path.parent_path());
  std::string text;
  if (std::filesystem::exists(path)) {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream(path) << line << "\n" << text;
}

TEST(CheckLayersTest, TheSourceTreeRunsDownTheLayers) {
  const CommandRun run = RunCheck(std::string(TALLYON_SOURCE_DIR) + "/src");
  EXPECT_EQ(run.status, 0) << run.output;
}

// The same order held by the libraries of this build: no layer needs a symbol that
// only a higher layer defines.
TEST(CheckLayersTest, TheLibrariesOfThisBuildCallOnlyDownward) {
  const CommandRun run = RunCommand(std::string("'") + TALLYON_SOURCE_DIR +
                                    "/tools/check_layer_links.sh' '" + TALLYON_BUILD_DIR + "' 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(CheckLayersTest, AnIncludeOfAHigherLayerOrOfNoLayerFails) {
  const struct {
    const char* file;
    const char* line;
    const char* said;
  } cases[] = {
      {"output/text_format.cc", "#include \"sysop/status_bar.h\"",
       "output/text_format.cc includes sysop/status_bar.h: output is below sysop"},
      {"base/cp437.cc", "#include \"program/program.h\"",
       "base/cp437.cc includes program/program.h: base is below program"},
      {"platform/signals.cc", "#include \"platform/zmodem/crc.h\"",
       "platform/signals.cc includes platform/zmodem/crc.h: platform is below zmodem"},
      {"console/local_console.cc", "  #  include \"session/door_core.h\"  // spaced",
       "console/local_console.cc includes session/door_core.h: console is below session"},
      {"session/node_records.cc", "#include \"extra/thing.h\"",
       "session/node_records.cc includes extra/thing.h, which is in no layer"},
      {"extra/thing.cc", "#include \"base/pstring.h\"", "extra/thing.cc is in no layer"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string src = CopySource(dir);
    AddLine(src, c.file, c.line);
    const CommandRun run = RunCheck(src);
    EXPECT_EQ(run.status, 1) << c.file << "\n" << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
  }
}

TEST(CheckLayersTest, AnIncludeOfTheSameOrALowerLayerPasses) {
  TempDir dir;
  const std::string src = CopySource(dir);
  AddLine(src, "sysop/chat.cc", "#include \"base/pstring.h\"");
  AddLine(src, "platform/zmodem/crc.cc", "#include \"platform/clock.h\"");
  const CommandRun run = RunCheck(src);
  EXPECT_EQ(run.status, 0) << run.output;
}

// The list rules the check: with output put above sysop, sysop's includes of output
// run up; a folder added to the list is a layer.
TEST(CheckLayersTest, TheOrderIsTheLayerLists) {
  TempDir dir;
  const std::string src = CopySource(dir);
  std::string list = ReadText(src + "/layers.txt");
  const std::size_t output = list.find("\noutput ");
  const std::size_t sysop = list.find("\nsysop ");
  ASSERT_TRUE(output != std::string::npos && sysop != std::string::npos) << list;
  const std::size_t sysop_end = list.find('\n', sysop + 1);
  std::string sysop_line = list.substr(sysop, sysop_end - sysop);
  list.erase(sysop, sysop_end - sysop);
  list.insert(output, sysop_line);
  std::ofstream(src + "/layers.txt") << list << "extra extra\n";
  AddLine(src, "extra/thing.cc", "#include \"program/program.h\"");
  const CommandRun run = RunCheck(src);
  EXPECT_EQ(run.status, 1) << list << run.output;
  EXPECT_NE(run.output.find(": sysop is below output"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("extra/thing.cc"), std::string::npos) << run.output;
}

// The README's picture of the layers, top down, is the list read from the top.
TEST(CheckLayersTest, TheReadmesPictureShowsTheListedLayers) {
  const std::string readme = ReadText(std::string(TALLYON_SOURCE_DIR) + "/README.md");
  const std::size_t section = readme.find("## How the code is laid out");
  ASSERT_NE(section, std::string::npos);
  const std::size_t begin = readme.find("```\n", section);
  const std::size_t end = readme.find("```", begin + 4);
  ASSERT_NE(end, std::string::npos);
  std::istringstream picture(readme.substr(begin + 4, end - begin - 4));
  std::vector<std::string> shown;
  for (std::string line; std::getline(picture, line);) {
    // "  stats     the statistics screen: ..."; a line of the picture's links is "     |".
    if (line.size() > 2 && line.compare(0, 2, "  ") == 0 && line[2] != ' ') {
      shown.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  std::vector<std::string> listed = ListedLayers();
  std::reverse(listed.begin(), listed.end());
  EXPECT_EQ(shown, listed);
}

}  // namespace
}  // namespace tallyon::testing
