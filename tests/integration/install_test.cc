// The install step puts the door where a sysop asks for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/host_dir.h"

namespace tallyon::testing {
namespace {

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
}

}  // namespace
}  // namespace tallyon::testing
