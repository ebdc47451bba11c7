// The manual page, the README and `tallyon --help` say the same: every switch, every
// environment setting, every exit code and every hot key of the README's tables is in
// the manual page, and the switches and settings are in the help, which names no
// setting the README does not.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program/usage.h"

namespace tallyon {
namespace {

std::string ReadSource(const std::string& name) {
  std::ifstream in(std::string(TALLYON_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trim(std::string text) {
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The first column of the table under the README's heading `title`, without its
// backticks, with "<n>" written as "n" (as the manual page shows it in italics).
std::vector<std::string> ReadmeColumn(const std::string& title) {
  std::vector<std::string> cells;
  bool in_section = false;
  int rows = 0;
  for (const std::string& line : LinesOf(ReadSource("README.md"))) {
    if (line.rfind("#", 0) == 0) {
      if (in_section) break;
      in_section = line == title;
      continue;
    }
    if (!in_section || line.rfind("|", 0) != 0) continue;
    if (++rows <= 2) continue;  // the heading and the rule under it
    std::string cell = Trim(line.substr(1, line.find('|', 1) - 1));
    std::string plain;
    for (char c : cell) {
      if (c != '`') plain += c;
    }
    for (std::size_t at; (at = plain.find("<n>")) != std::string::npos;) plain.replace(at, 3, "n");
    cells.push_back(plain);
  }
  return cells;
}

// The entries of the manual page's section `name`: the text of each line after a .TP,
// with the font escapes and the macro taken away (.BI, .BR and .IR join their words).
std::set<std::string> ManEntries(const std::string& name) {
  std::set<std::string> entries;
  bool in_section = false, after_tp = false;
  for (std::string line : LinesOf(ReadSource("docs/tallyon.1"))) {
    if (line.rfind(".SH ", 0) == 0) {
      in_section = line == ".SH " + name;
      continue;
    }
    if (!in_section) continue;
    if (line == ".TP") {
      after_tp = true;
      continue;
    }
    if (!after_tp) continue;
    after_tp = false;
    const bool joined = line.rfind(".BI ", 0) == 0 || line.rfind(".BR ", 0) == 0 ||
                        line.rfind(".IR ", 0) == 0 || line.rfind(".RB ", 0) == 0;
    if (line.rfind('.', 0) == 0) line = line.substr(line.find(' ') + 1);
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'f') {
        i += 2;  // \fB, \fI, \fP, \fR
      } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
        text += '-';
        ++i;
      } else if (line[i] == '"') {
      } else if (line[i] == ' ' && joined) {
      } else {
        text += line[i];
      }
    }
    entries.insert(text);
  }
  return entries;
}

TEST(ManualTest, TheManualPageHoldsTheReadmesTables) {
  struct Table {
    const char* readme_heading;
    const char* man_section;
  };
  const Table tables[] = {
      {"### Command-line switches", "OPTIONS"},
      {"### Environment", "ENVIRONMENT"},
      {"### Exit codes", "EXIT STATUS"},
      {"### The sysop's hot keys", "HOT KEYS"},
  };
  for (const Table& t : tables) {
    const std::vector<std::string> rows = ReadmeColumn(t.readme_heading);
    const std::set<std::string> entries = ManEntries(t.man_section);
    EXPECT_GE(rows.size(), 3u) << t.readme_heading;
    for (const std::string& row : rows) {
      EXPECT_TRUE(entries.count(row)) << row << " of the README's " << t.readme_heading
                                      << " is not in the manual page's " << t.man_section;
    }
  }
}

TEST(ManualTest, TheHelpHoldsTheReadmesSwitchesAndSettingsAndNoOthers) {
  const std::string help = HelpText(false);
  std::set<std::string> readme_settings;
  for (const char* heading : {"### Command-line switches", "### Environment"}) {
    for (std::string row : ReadmeColumn(heading)) {
      readme_settings.insert(row);
      // The help writes the README's "<n>" as it stands.
      for (std::size_t at; (at = row.find("COMn")) != std::string::npos;) row.replace(at, 4, "COM<n>");
      if (row == "-Nn") row = "-N<n>";
      const bool listed = help.find("\n  " + row + " ") != std::string::npos ||
                          help.find("\n  " + row + "\n") != std::string::npos;
      EXPECT_TRUE(listed) << row << " is not in --help";
    }
  }
  for (const std::string& line : LinesOf(help)) {
    if (line.rfind("  TALLYON_", 0) != 0 && line.rfind("  PCEXPRESS", 0) != 0) continue;
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    for (std::size_t at; (at = name.find("<n>")) != std::string::npos;) name.replace(at, 3, "n");
    EXPECT_TRUE(readme_settings.count(name)) << name << " of --help is not in the README";
  }
}

}  // namespace
}  // namespace tallyon
