// The install step puts the door where a sysop asks for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/command_run.h"
#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

// The section names of an ELF file, as readelf lists them.
std::string SectionNames(const std::string& path) {
  return RunCommand("readelf -S --wide '" + path + "' 2>&1").output;
}

TEST(InstallTest, PrefixGetsTheDoorInBin) {
  TempDir prefix;
  std::string command = std::string("\"") + TALLYON_CMAKE + "\" --install \"" + TALLYON_BUILD_DIR +
                        "\" --prefix \"" + prefix.path() + "\" >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  struct stat info {};
  ASSERT_EQ(::stat((prefix.path() + "bin/tallyon").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_TRUE(prefix.Exists("share/doc/tallyon/README.md"));
  EXPECT_TRUE(prefix.Exists("share/doc/tallyon/demo-host/TALLYON.INI"));
  EXPECT_TRUE(prefix.Exists("share/man/man1/tallyon.1"));
  EXPECT_TRUE(prefix.Exists("lib/systemd/system/tallyon.socket"));
  EXPECT_TRUE(prefix.Exists("lib/systemd/system/tallyon@.service"));
  ASSERT_EQ(::stat((prefix.path() + "libexec/tallyon/tallyon-call").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  // Stripped, unless the build was asked to keep debug information.
  const std::string sections = SectionNames(prefix.path() + "bin/tallyon");
  ASSERT_NE(sections.find(".text"), std::string::npos) << sections;
  const std::string type = TALLYON_BUILD_TYPE;
  const bool keeps_debug = type == "Debug" || type == "RelWithDebInfo";
  EXPECT_EQ(sections.find(".debug_info") != std::string::npos, keeps_debug) << type;
  EXPECT_EQ(sections.find(".symtab") != std::string::npos, keeps_debug) << type;
}

}  // namespace
}  // namespace tallyon::testing
