// The install step puts the door where a sysop asks for it, with the systemd units, the
// call script and the service's door directory pointing at that prefix, and says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "support/command_run.h"
#include "support/host_dir.h"
#include "support/install_run.h"

namespace tallyon::testing {
namespace {

// The section names of an ELF file, as readelf lists them.
std::string SectionNames(const std::string& path) {
  return RunCommand("readelf -S --wide '" + path + "' 2>&1").output;
}

bool Executable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

TEST(InstallTest, PrefixGetsTheDoorAndUnitsThatPointThere) {
  TempDir dir;
  const std::string prefix = dir.path() + "opt";
  const CommandRun install = InstallBuild(prefix);
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_TRUE(Executable(prefix + "/bin/tallyon"));
  EXPECT_TRUE(Executable(prefix + "/libexec/tallyon/tallyon-call"));
  for (const char* file :
       {"share/doc/tallyon/README.md", "share/doc/tallyon/copyright", "share/doc/tallyon/changelog.gz",
        "share/doc/tallyon/demo-host/TALLYON.INI", "share/man/man1/tallyon.1.gz",
        "lib/systemd/system/tallyon.socket", "etc/tallyon/TALLYON.INI", "etc/tallyon/BBS.DAT",
        "etc/tallyon/PROTOCOL.CFG", "etc/tallyon/CONFER.CFG", "etc/tallyon/CHATSTART.ANS"}) {
    EXPECT_TRUE(dir.Exists(std::string("opt/") + file)) << file;
  }
  // The paths in the units are those of this prefix, given at install time.
  const std::string service = dir.ReadFile("opt/lib/systemd/system/tallyon@.service");
  EXPECT_TRUE(HasLine(service, "ExecStart=" + prefix + "/libexec/tallyon/tallyon-call %i")) << service;
  EXPECT_TRUE(HasLine(service, "Environment=TALLYON_DOOR_DIR=" + prefix + "/etc/tallyon")) << service;
  EXPECT_TRUE(HasLine(service, "Environment=TALLYON_CONSOLE_GROUP=tallyon")) << service;
  const std::string call = dir.ReadFile("opt/libexec/tallyon/tallyon-call");
  EXPECT_TRUE(HasLine(call, "door=${TALLYON:-" + prefix + "/bin/tallyon}")) << call;
  EXPECT_TRUE(HasLine(call, "door_dir=${TALLYON_DOOR_DIR:-" + prefix + "/etc/tallyon}")) << call;
  // And the step says where they point, and how man finds the page outside /usr.
  EXPECT_NE(install.output.find("the systemd units in " + prefix + "/lib/systemd/system run " + prefix +
                                "/libexec/tallyon/tallyon-call on the door directory " + prefix +
                                "/etc/tallyon"),
            std::string::npos)
      << install.output;
  EXPECT_NE(install.output.find("MANPATH=" + prefix + "/share/man:"), std::string::npos) << install.output;
  const std::string found = RunCommand("MANPATH='" + prefix + "/share/man:' man -w tallyon 2>&1").output;
  if (RunCommand("command -v man").status == 0) {
    EXPECT_EQ(found, prefix + "/share/man/man1/tallyon.1.gz\n");
  }

  // Stripped, unless the build was asked to keep debug information.
  const std::string sections = SectionNames(prefix + "/bin/tallyon");
  ASSERT_NE(sections.find(".text"), std::string::npos) << sections;
  const std::string type = TALLYON_BUILD_TYPE;
  const bool keeps_debug = type == "Debug" || type == "RelWithDebInfo";
  EXPECT_EQ(sections.find(".debug_info") != std::string::npos, keeps_debug) << type;
  EXPECT_EQ(sections.find(".symtab") != std::string::npos, keeps_debug) << type;
}

// The door directory is the sysop's once installed: installing again keeps their
// files and puts back only the ones that are missing.
TEST(InstallTest, InstallingAgainKeepsTheSysopsDoorDirectory) {
  TempDir dir;
  const std::string prefix = dir.path() + "opt";
  ASSERT_EQ(InstallBuild(prefix).status, 0);
  dir.WriteFile("opt/etc/tallyon/TALLYON.INI", "[the sysop's own]\n");
  ASSERT_EQ(std::remove((prefix + "/etc/tallyon/BBS.DAT").c_str()), 0);
  const CommandRun again = InstallBuild(prefix);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(dir.ReadFile("opt/etc/tallyon/TALLYON.INI"), "[the sysop's own]\n");
  EXPECT_NE(again.output.find("Kept: " + prefix + "/etc/tallyon/TALLYON.INI"), std::string::npos)
      << again.output;
  EXPECT_TRUE(dir.Exists("opt/etc/tallyon/BBS.DAT"));
}

}  // namespace
}  // namespace tallyon::testing
