#include "session/drop_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::TempDir;

constexpr char kPassword[] = "SeCrEt99";

std::string Join(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

std::vector<std::string> Door32Lines() {
  return {"2", "5", "38400", "Some BBS 1.0", "17", "Ada Lovelace", "Countess", "100", "60", "1",
          "3"};
}

// A DOOR.SYS of 52 lines with every field the door takes set.
std::vector<std::string> DoorSysLines() {
  std::vector<std::string> lines(52, "");
  auto set = [&lines](int number, const std::string& value) { lines[number - 1] = value; };
  set(1, "COM1:");
  set(2, "19200");
  set(3, "8");
  set(4, "7");
  set(10, "Grace Hopper");
  set(11, "Arlington, VA");
  set(12, "555 0100");
  set(14, kPassword);
  set(15, "110");
  set(16, "1456");
  set(17, "03/14/88");
  set(18, "7560");
  set(19, "126");
  set(20, "GR");
  set(21, "23");
  set(22, "Y");
  set(24, "7");
  set(26, "42");
  set(27, "Z");
  set(28, "12");
  set(29, "34");
  set(30, "100");
  set(31, "2048");
  set(32, "12/09/06");
  set(35, "The Sysop");
  set(36, "Amazing");
  set(45, "21:30");
  set(48, "300");
  set(49, "400");
  set(50, "Met at the fair");
  set(52, "9");
  return lines;
}

DropFile Parsed(const std::string& text, std::string_view name = {}) {
  DropFileResult result = ParseDropFile(text, name);
  EXPECT_TRUE(result) << result.error;
  return result ? *result.file : DropFile{};
}

// Files laid out as the formats' own descriptions show them.
TEST(DropFileTest, TheFormatsExampleFiles) {
  const std::string door32 =
      "2\r\n5\r\n38400\r\nMystic 1.07\r\n1\r\nJames Coyle\r\ng00r00\r\n255\r\n261\r\n1\r\n1\r\n";
  DropFile a = Parsed(door32);
  EXPECT_EQ(a.handle, 5);
  EXPECT_EQ(a.user.UserName(), "James Coyle");
  EXPECT_EQ(a.board_name, "Mystic 1.07");
  EXPECT_EQ(a.user.SecurityLevel(), 255);
  EXPECT_EQ(a.user.MinutesLeft(), 261);
  EXPECT_EQ(a.node, 1);

  const char* const door_sys[] = {
      "COM1:", "2400", "8", "1", "19200", "Y", "Y", "Y", "Y", "Rick Greer", "Lewisville, Tx.",
      "214 221-7814", "214 221-7814", "PASSWORD", "110", "1456", "03/14/88", "7560", "126", "GR",
      "23", "Y", "1,2,3,4,5,6,7", "7", "01/01/99", "1", "Y", "0", "0", "0", "999999", "10/22/88",
      "G:\\GAP\\MAIN", "G:\\GAP\\GEN", "Michael", "Stud", "00:05", "Y", "N", "Y", "14", "0",
      "11/19/90", "14:32", "07:30", "32767", "10", "29111", "29878", "A Comment", "0", "10"};
  std::string text;
  for (const char* line : door_sys) text += std::string(line) + "\r\n";
  DropFile b = Parsed(text);
  EXPECT_EQ(b.com, 1);
  EXPECT_EQ(b.node, 1);
  EXPECT_EQ(b.user.UserName(), "Rick Greer");
  EXPECT_EQ(b.user.SecurityLevel(), 110);
  EXPECT_EQ(b.user.MinutesLeft(), 126);
  EXPECT_EQ(b.user.Conference(), 7);
  EXPECT_EQ(b.user.DailyByteLimit(), 999999 * 1024);
  EXPECT_EQ(b.user.LastTime(), "07:30");
  EXPECT_EQ(b.user.BytesDownloaded(), 29878 * 1024);
  EXPECT_EQ(b.user.MessagesPosted(), 10);
  EXPECT_EQ(b.alias, "Stud");
  EXPECT_EQ(b.sysop_name, "Michael");
}

// The demo host's drop files are the ones the README tells a sysop to try.
TEST(DropFileTest, TheDemoHostsDropFilesAreRead) {
  const std::string demo = std::string(TALLYON_SOURCE_DIR) + "/examples/demo-host/";
  DropFileResult door_sys = ReadDropFile(demo + "DOOR.SYS");
  ASSERT_TRUE(door_sys) << door_sys.error;
  EXPECT_EQ(door_sys.file->line, DropLine::kLocal);
  EXPECT_EQ(door_sys.file->user.UserName(), "Larry Local");
  DropFileResult door32 = ReadDropFile(demo + "DOOR32.SYS");
  ASSERT_TRUE(door32) << door32.error;
  EXPECT_EQ(door32.file->line, DropLine::kDescriptor);
  EXPECT_EQ(door32.file->handle, 0);
}

TEST(DropFileTest, Door32FillsTheRecordWithCrLfOrLf) {
  for (const char* end : {"\r\n", "\n"}) {
    DropFile f = Parsed(Join(Door32Lines(), end));
    EXPECT_EQ(f.kind, DropFileKind::kDoor32);
    EXPECT_EQ(f.line, DropLine::kDescriptor);
    EXPECT_EQ(f.handle, 5);
    EXPECT_EQ(f.node, 3);
    EXPECT_EQ(f.user.UserName(), "Ada Lovelace");
    EXPECT_EQ(f.alias, "Countess");
    EXPECT_EQ(f.user.SecurityLevel(), 100);
    EXPECT_EQ(f.user.MinutesLeft(), 60);
    EXPECT_EQ(f.user.AnsiFlag(), 1);
    EXPECT_EQ(f.user.BaudRate(), 38400);
    EXPECT_EQ(f.user.UserNumber(), 17);
    EXPECT_EQ(f.user.NodeNumber(), 3);
    EXPECT_EQ(f.user.PortDriver(), 3);
    EXPECT_EQ(f.user.LocalLogin(), 0);
  }
}

TEST(DropFileTest, Door32CommTypesAndEmulations) {
  struct Case {
    const char* type;
    const char* emulation;
    DropLine line;
    int ansi;
  };
  const Case cases[] = {
      {"0", "0", DropLine::kLocal, 0},      {"1", "1", DropLine::kDescriptor, 1},
      {"2", "4", DropLine::kDescriptor, 1}, {"2", "", DropLine::kDescriptor, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = Door32Lines();
    lines[0] = c.type;
    lines[9] = c.emulation;
    DropFile f = Parsed(Join(lines, "\r\n"));
    EXPECT_EQ(f.line, c.line) << c.type;
    EXPECT_EQ(f.user.AnsiFlag(), c.ansi) << c.emulation;
    EXPECT_EQ(f.user.LocalLogin(), c.line == DropLine::kLocal ? 1 : 0) << c.type;
  }
}

TEST(DropFileTest, DoorSysFillsEveryFieldWithACounterpart) {
  for (const char* end : {"\r\n", "\n"}) {
    DropFile f = Parsed(Join(DoorSysLines(), end));
    const UserRecord& u = f.user;
    EXPECT_EQ(f.kind, DropFileKind::kDoorSys);
    EXPECT_EQ(f.line, DropLine::kComPort);
    EXPECT_EQ(f.com, 1);
    EXPECT_EQ(u.ComPort(), 1);
    EXPECT_EQ(u.PortDriver(), 0);
    EXPECT_EQ(f.node, 7);
    EXPECT_EQ(u.BaudRate(), 19200);
    EXPECT_EQ(u.UserName(), "Grace Hopper");
    EXPECT_EQ(u.Location(), "Arlington, VA");
    EXPECT_EQ(u.PhoneNumber(), "555 0100");
    EXPECT_EQ(u.SecurityLevel(), 110);
    EXPECT_EQ(u.TimesOn(), 1456);
    EXPECT_EQ(u.LastDate(), "03/14/88");
    EXPECT_EQ(u.MinutesLeft(), 126);
    EXPECT_EQ(u.AnsiFlag(), 1);
    EXPECT_EQ(u.PageLength(), 23);
    EXPECT_EQ(u.Conference(), 7);
    EXPECT_EQ(u.UserNumber(), 42);
    EXPECT_EQ(u.FilesUploaded(), 12);
    EXPECT_EQ(u.FilesDownloaded(), 34);
    EXPECT_EQ(u.BytesToday(), 100 * 1024);
    EXPECT_EQ(u.DailyByteLimit(), 2048 * 1024);
    EXPECT_EQ(u.BirthDate(), "12/09/06");
    EXPECT_EQ(f.sysop_name, "The Sysop");
    EXPECT_EQ(f.alias, "Amazing");
    EXPECT_EQ(u.LastTime(), "21:30");
    EXPECT_EQ(u.BytesUploaded(), 300 * 1024);
    EXPECT_EQ(u.BytesDownloaded(), 400 * 1024);
    EXPECT_EQ(u.Comment(), "Met at the fair");
    EXPECT_EQ(u.MessagesPosted(), 9);
    // The password has no place in the record.
    std::string image(u.bytes.begin(), u.bytes.end());
    EXPECT_EQ(image.find(kPassword), std::string::npos);
  }
}

TEST(DropFileTest, DoorSysOfThirtyOneLinesAndLocalMode) {
  std::vector<std::string> lines = DoorSysLines();
  lines.resize(31);
  lines[0] = "com0:";
  lines[19] = "NG";
  DropFile f = Parsed(Join(lines, "\r\n"));
  EXPECT_EQ(f.line, DropLine::kLocal);
  EXPECT_EQ(f.user.LocalLogin(), 1);
  EXPECT_EQ(f.user.AnsiFlag(), 0);
  EXPECT_EQ(f.user.UserName(), "Grace Hopper");
  EXPECT_EQ(f.user.DailyByteLimit(), 2048 * 1024);
  EXPECT_TRUE(f.sysop_name.empty());
  // Blank lines after the 31 are no further fields; a DOS end-of-file mark ends it.
  Parsed(Join(lines, "\r\n") + "\r\n\r\n");
  Parsed(Join(lines, "\r\n") + "\x1A");
}

TEST(DropFileTest, BlankNumbersReadAsZeroAndSecondsGiveTheMinutes) {
  std::vector<std::string> lines = DoorSysLines();
  for (int number : {2, 4, 15, 16, 19, 21, 24, 26, 28, 29, 30, 31, 48, 49, 52}) lines[number - 1] = "";
  lines[17] = "7560";
  DropFile f = Parsed(Join(lines, "\r\n"));
  EXPECT_EQ(f.node, 0);
  EXPECT_EQ(f.user.SecurityLevel(), 0);
  EXPECT_EQ(f.user.MinutesLeft(), 126);
  EXPECT_EQ(f.user.Conference(), 0);
  EXPECT_EQ(f.user.DailyByteLimit(), 0);
}

TEST(DropFileTest, NodeNumbersUpTo255) {
  for (const char* node : {"0", "9", "10", "255"}) {
    std::vector<std::string> lines = Door32Lines();
    lines[10] = node;
    EXPECT_EQ(Parsed(Join(lines, "\n")).node, std::stoi(node));
  }
}

TEST(DropFileTest, TextFieldsKeepToTheirRoomAndCarryNoCodes) {
  std::vector<std::string> lines = DoorSysLines();
  lines[9] = std::string(100, 'N');
  lines[10] = "Town\x1b[2J\x07 here";
  lines[34] = "J\xC3\xBCrgen";  // UTF-8 from a Linux host
  lines[49] = std::string(300, 'c');
  DropFile f = Parsed(Join(lines, "\r\n"));
  EXPECT_EQ(f.user.UserName(), std::string(30, 'N'));
  EXPECT_EQ(f.user.Location(), "Town[2J here");
  EXPECT_EQ(f.sysop_name, "J\x81rgen");
  EXPECT_EQ(f.user.Comment(), std::string(45, 'c'));
  // Numbers beyond a field's room are held to it.
  lines = Door32Lines();
  lines[7] = "99999999999999999999999";
  lines[8] = "-40000";
  DropFile g = Parsed(Join(lines, "\n"));
  EXPECT_EQ(g.user.SecurityLevel(), 65535);
  EXPECT_EQ(g.user.MinutesLeft(), -32768);
}

TEST(DropFileTest, AliasStandsInForAMissingName) {
  std::vector<std::string> lines = Door32Lines();
  lines[5] = "";
  EXPECT_EQ(Parsed(Join(lines, "\n")).user.UserName(), "Countess");
  lines = DoorSysLines();
  lines[9] = "  ";
  EXPECT_EQ(Parsed(Join(lines, "\n")).user.UserName(), "Amazing");
}

TEST(DropFileTest, FilesThatAreNoDropFileGiveAClearError) {
  auto door32 = [](int index, const std::string& value) {
    std::vector<std::string> lines = Door32Lines();
    lines[static_cast<std::size_t>(index)] = value;
    return Join(lines, "\r\n");
  };
  auto door_sys = [](int index, const std::string& value) {
    std::vector<std::string> lines = DoorSysLines();
    lines[static_cast<std::size_t>(index)] = value;
    return Join(lines, "\r\n");
  };
  std::vector<std::string> short_door_sys = DoorSysLines();
  short_door_sys.resize(40);
  std::vector<std::string> short_door32 = Door32Lines();
  short_door32.resize(10);
  std::vector<std::string> tcp_door_sys = DoorSysLines();
  tcp_door_sys.resize(31);
  tcp_door_sys[0] = "TCP:";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "is empty"},
      {"one line end", "\r\n", "holds 1 lines; a DOOR32.SYS has 11"},
      {"DOOR32.SYS cut short", Join(short_door32, "\r\n"), "holds 10 lines; a DOOR32.SYS has 11"},
      {"DOOR.SYS cut short", Join(short_door_sys, "\r\n"), "holds 40 lines; a DOOR.SYS has 31 or 52"},
      {"bad comm type", door32(0, "7"), "line 1 (comm type) is not 0, 1 or 2"},
      {"letters for a number", door32(7, "12a"), "line 8 (security level) is not a number"},
      {"a lone sign", door32(8, "-"), "line 9 (minutes left) is not a number"},
      {"node too high", door32(10, "256"), "line 11 (node number) is above 255"},
      {"no handle for a socket", door32(1, "-1"), "line 2 (comm handle) is no descriptor"},
      {"bad port", door_sys(0, "COMX:"), "line 1 (comm port) is not COM0: to COM255:"},
      // Of a DOOR.SYS's length, without its COM line: a DOOR.SYS, not a DOOR32.SYS.
      {"DOOR.SYS without its port", door_sys(0, "19200"),
       "line 1 (comm port) is not COM0: to COM255:"},
      {"short DOOR.SYS without its port", Join(tcp_door_sys, "\r\n"),
       "line 1 (comm port) is not COM0: to COM255:"},
      {"bad security", door_sys(14, "lots"), "line 15 (security level) is not a number"},
      {"bad conference", door_sys(23, "A"), "line 24 (conference) is not a number"},
      {"DOOR.SYS node too high", door_sys(3, "300"), "line 4 (node number) is above 255"},
      {"text", "hello world\n", "holds 1 lines; a DOOR32.SYS has 11"},
  };
  for (const Case& c : cases) {
    DropFileResult result = ParseDropFile(c.text);
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.error.find(kPassword), std::string::npos) << c.name;
  }
}

// ---- DORINFOx.DEF, CHAIN.TXT, SFDOORS.DAT ---------------------------------------

// A DORINFO1.DEF as an RBBS-style host writes it.
std::vector<std::string> DorInfoLines() {
  return {"Dix Bates Gates BBS", "Dick", "Dennison", "COM1", "2400 BAUD,N,8,1", "0", "Jose",
          "Canseco", "Middletown NY", "1", "10", "60", "-1"};
}

// A CHAIN.TXT as WWIV writes it.
std::vector<std::string> ChainLines() {
  return {"27", "EDITOR", "Bob Marx", "", "25", "M", "100", "10/14/91", "80", "25", "255", "0",
          "0", "1", "0", "86220", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "911022.LOG",
          "BBS.LOG", "2400", "2", "B.U.G. Bytes BBS", "Pat Marr", "64000", "0", "1079", "19",
          "2", "3", "8N1"};
}

// An SFDOORS.DAT as Spitfire writes it.
std::vector<std::string> SfDoorsLines() {
  return {"14", "Mike Woltz", kPassword, "Mike", "14400", "2", "45", "43200", "C:\\SF", "TRUE",
          "50", "7", "8", "60", "43100", "0", "FALSE", "FALSE", "FALSE", "57600", "TRUE", "1", "3",
          "4", "20", "2", "1048576", "65536", "120", "340", "555-0199", "Anytown, MD"};
}

TEST(DropFileTest, DorInfoFillsTheRecordWithCrLfOrLf) {
  for (const char* end : {"\r\n", "\n"}) {
    DropFile f = Parsed(Join(DorInfoLines(), end), "DORINFO1.DEF");
    const UserRecord& u = f.user;
    EXPECT_EQ(f.kind, DropFileKind::kDorInfo);
    EXPECT_EQ(f.line, DropLine::kComPort);
    EXPECT_EQ(f.com, 1);
    EXPECT_EQ(u.ComPort(), 1);
    EXPECT_EQ(f.node, 1);
    EXPECT_EQ(f.board_name, "Dix Bates Gates BBS");
    EXPECT_EQ(f.sysop_name, "Dick Dennison");
    EXPECT_EQ(u.BaudRate(), 2400);
    EXPECT_EQ(u.UserName(), "Jose Canseco");
    EXPECT_EQ(u.Location(), "Middletown NY");
    EXPECT_EQ(u.AnsiFlag(), 1);
    EXPECT_EQ(u.SecurityLevel(), 10);
    EXPECT_EQ(u.MinutesLeft(), 60);
    EXPECT_EQ(u.LocalLogin(), 0);
    EXPECT_EQ(f.line_source, "line 4 of DORINFO1.DEF");
  }
}

TEST(DropFileTest, DorInfoNodeComesFromItsName) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> node;
  };
  const Case cases[] = {{"DORINFO1.DEF", 1}, {"dorinfo9.def", 9}, {"DORINFO0.DEF", 10},
                        {"DORINFOA.DEF", 11}, {"DorInfoZ.Def", 36}, {"DORINFO.7", 7},
                        {"DORINFO.123", 123}, {"DORINFO.DEF", std::nullopt},
                        {"node4.def", std::nullopt}};
  for (const Case& c : cases) {
    DropFile f = Parsed(Join(DorInfoLines(), "\r\n"), c.name);
    EXPECT_EQ(f.kind, DropFileKind::kDorInfo) << c.name;
    EXPECT_EQ(f.node, c.node) << c.name;
  }
}

TEST(DropFileTest, ChainTxtFillsTheRecordWithCrLfOrLf) {
  for (const char* end : {"\r\n", "\n"}) {
    DropFile f = Parsed(Join(ChainLines(), end), "chain.txt");
    const UserRecord& u = f.user;
    EXPECT_EQ(f.kind, DropFileKind::kChainTxt);
    EXPECT_EQ(f.line, DropLine::kComPort);
    EXPECT_EQ(f.com, 2);
    EXPECT_EQ(f.node, std::nullopt);
    EXPECT_EQ(u.UserNumber(), 27);
    EXPECT_EQ(u.UserName(), "Bob Marx");
    EXPECT_EQ(f.alias, "EDITOR");
    EXPECT_EQ(u.LastDate(), "10/14/91");
    EXPECT_EQ(u.PageLength(), 25);
    EXPECT_EQ(u.SecurityLevel(), 255);
    EXPECT_EQ(u.AnsiFlag(), 1);
    EXPECT_EQ(u.MinutesLeft(), 86220 / 60);
    EXPECT_EQ(u.BaudRate(), 2400);
    EXPECT_EQ(f.board_name, "B.U.G. Bytes BBS");
    EXPECT_EQ(f.sysop_name, "Pat Marr");
    EXPECT_EQ(u.BytesUploaded(), 1079 * 1024);
    EXPECT_EQ(u.FilesUploaded(), 19);
    EXPECT_EQ(u.BytesDownloaded(), 2 * 1024);
    EXPECT_EQ(u.FilesDownloaded(), 3);
  }
}

TEST(DropFileTest, SfDoorsFillsTheRecordWithCrLfOrLf) {
  for (const char* end : {"\r\n", "\n"}) {
    DropFile f = Parsed(Join(SfDoorsLines(), end), "SFDOORS.DAT");
    const UserRecord& u = f.user;
    EXPECT_EQ(f.kind, DropFileKind::kSfDoors);
    EXPECT_EQ(f.line, DropLine::kComPort);
    EXPECT_EQ(f.com, 2);
    EXPECT_EQ(f.node, 4);
    EXPECT_EQ(u.UserNumber(), 14);
    EXPECT_EQ(u.UserName(), "Mike Woltz");
    EXPECT_EQ(u.BaudRate(), 14400);
    EXPECT_EQ(u.MinutesLeft(), 45);
    EXPECT_EQ(u.AnsiFlag(), 1);
    EXPECT_EQ(u.SecurityLevel(), 50);
    EXPECT_EQ(u.FilesUploaded(), 7);
    EXPECT_EQ(u.FilesDownloaded(), 8);
    EXPECT_EQ(u.DailyByteLimit(), 1048576);
    EXPECT_EQ(u.BytesToday(), 65536);
    EXPECT_EQ(u.BytesUploaded(), 120 * 1024);
    EXPECT_EQ(u.BytesDownloaded(), 340 * 1024);
    EXPECT_EQ(u.PhoneNumber(), "555-0199");
    EXPECT_EQ(u.Location(), "Anytown, MD");
    std::string image(u.bytes.begin(), u.bytes.end());
    EXPECT_EQ(image.find(kPassword), std::string::npos);
  }
}

// What each host writes for a caller at the board's own keyboard, and files cut short:
// lines missing at the end read as blank.
TEST(DropFileTest, LocalModeAndShortFiles) {
  struct Case {
    const char* name;
    const char* file_name;
    std::vector<std::string> lines;
    DropLine line;
    int minutes;
  };
  std::vector<std::string> dorinfo_local = DorInfoLines();
  dorinfo_local[3] = "COM0";
  dorinfo_local[4] = "0 BAUD,N,8,1";
  std::vector<std::string> dorinfo_short = DorInfoLines();
  dorinfo_short.resize(12);
  std::vector<std::string> chain_local = ChainLines();
  chain_local[20] = "KB";
  std::vector<std::string> chain_com_zero = ChainLines();
  chain_com_zero[21] = "0";
  std::vector<std::string> chain_short = ChainLines();
  chain_short.resize(22);
  std::vector<std::string> sf_local = SfDoorsLines();
  sf_local[4] = "0";
  std::vector<std::string> sf_short = SfDoorsLines();
  sf_short.resize(24);
  const Case cases[] = {
      {"DORINFO local", "DORINFO1.DEF", dorinfo_local, DropLine::kLocal, 60},
      {"DORINFO of 12 lines", "DORINFO1.DEF", dorinfo_short, DropLine::kComPort, 60},
      {"CHAIN.TXT at the keyboard", "CHAIN.TXT", chain_local, DropLine::kLocal, 1437},
      {"CHAIN.TXT on COM 0", "CHAIN.TXT", chain_com_zero, DropLine::kLocal, 1437},
      {"CHAIN.TXT of 22 lines", "CHAIN.TXT", chain_short, DropLine::kComPort, 1437},
      {"SFDOORS.DAT local", "SFDOORS.DAT", sf_local, DropLine::kLocal, 45},
      {"SFDOORS.DAT of 24 lines", "SFDOORS.DAT", sf_short, DropLine::kComPort, 45},
  };
  for (const Case& c : cases) {
    DropFile f = Parsed(Join(c.lines, "\r\n"), c.file_name);
    EXPECT_EQ(f.line, c.line) << c.name;
    EXPECT_EQ(f.user.LocalLogin(), c.line == DropLine::kLocal ? 1 : 0) << c.name;
    EXPECT_EQ(f.user.MinutesLeft(), c.minutes) << c.name;
  }
  EXPECT_EQ(Parsed(Join(chain_short, "\n"), "CHAIN.TXT").user.FilesDownloaded(), 0);
  EXPECT_TRUE(Parsed(Join(sf_short, "\n"), "SFDOORS.DAT").user.PhoneNumber().empty());
}

// Under another name each format is told by its content.
TEST(DropFileTest, FormatsAreToldByContentUnderOtherNames) {
  EXPECT_EQ(Parsed(Join(DorInfoLines(), "\r\n"), "node1.drop").kind, DropFileKind::kDorInfo);
  std::vector<std::string> chain_local = ChainLines();
  chain_local[20] = "KB";
  EXPECT_EQ(Parsed(Join(chain_local, "\r\n"), "wwiv.txt").kind, DropFileKind::kChainTxt);
  EXPECT_EQ(Parsed(Join(SfDoorsLines(), "\r\n")).kind, DropFileKind::kSfDoors);
  EXPECT_EQ(Parsed(Join(Door32Lines(), "\r\n"), "x").kind, DropFileKind::kDoor32);
}

TEST(DropFileTest, TheNewFormatsRefuseWhatTheyCannotRead) {
  auto with = [](std::vector<std::string> lines, int index, const std::string& value) {
    lines[static_cast<std::size_t>(index)] = value;
    return Join(lines, "\r\n");
  };
  std::vector<std::string> dorinfo_cut = DorInfoLines();
  dorinfo_cut.resize(11);
  std::vector<std::string> chain_cut = ChainLines();
  chain_cut.resize(21);
  std::vector<std::string> sf_cut = SfDoorsLines();
  sf_cut.resize(23);
  struct Case {
    const char* name;
    std::string text;
    const char* file_name;
    const char* error;
  };
  const Case cases[] = {
      {"DORINFO cut short", Join(dorinfo_cut, "\r\n"), "DORINFO1.DEF",
       "holds 11 lines; a DORINFOx.DEF has 13"},
      {"DORINFO bad port", with(DorInfoLines(), 3, "LPT1"), "DORINFO1.DEF",
       "line 4 (comm port) is not COM0 to COM255"},
      {"DORINFO bad speed", with(DorInfoLines(), 4, "FAST"), "DORINFO1.DEF",
       "line 5 (baud rate) does not begin with a number"},
      {"DORINFO bad level", with(DorInfoLines(), 10, "x"), "DORINFO1.DEF",
       "line 11 (security level) is not a number"},
      {"CHAIN.TXT cut short", Join(chain_cut, "\r\n"), "CHAIN.TXT", "holds 21 lines; a CHAIN.TXT has 31"},
      {"CHAIN.TXT bad speed", with(ChainLines(), 20, "KBX"), "CHAIN.TXT", "line 21 (baud rate) is not a number"},
      {"CHAIN.TXT bad port", with(ChainLines(), 21, "300"), "CHAIN.TXT", "line 22 (comm port) is above 255"},
      {"SFDOORS.DAT cut short", Join(sf_cut, "\r\n"), "SFDOORS.DAT",
       "holds 23 lines; an SFDOORS.DAT has at least 24"},
      {"SFDOORS.DAT bad ANSI", with(SfDoorsLines(), 9, "YES"), "SFDOORS.DAT",
       "line 10 (ANSI) is not TRUE or FALSE"},
      {"SFDOORS.DAT bad node", with(SfDoorsLines(), 23, "999"), "SFDOORS.DAT",
       "line 24 (node number) is above 255"},
      {"SFDOORS.DAT bad minutes", with(SfDoorsLines(), 6, "soon"), "SFDOORS.DAT",
       "line 7 (minutes left) is not a number"},
  };
  for (const Case& c : cases) {
    DropFileResult result = ParseDropFile(c.text, c.file_name);
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.error.find(kPassword), std::string::npos) << c.name;
  }
}

// The same cleaning and cutting as for the other two.
TEST(DropFileTest, TheNewFormatsCleanAndCutTheirTexts) {
  std::vector<std::string> lines = DorInfoLines();
  lines[0] = std::string(80, 'B');
  lines[6] = "J\xC3\xB6rg\x1b[31m";
  lines[7] = std::string(60, 'L');
  lines[8] = "Town\x07";
  DropFile f = Parsed(Join(lines, "\n"), "DORINFO1.DEF");
  EXPECT_EQ(f.board_name, std::string(30, 'B'));
  EXPECT_EQ(f.user.UserName(), ("J\x94rg[31m " + std::string(60, 'L')).substr(0, 30));
  EXPECT_EQ(f.user.Location(), "Town");
  std::vector<std::string> sf = SfDoorsLines();
  sf[10] = "99999999";
  sf[1] = "\x1b[2JName";
  DropFile g = Parsed(Join(sf, "\n"), "SFDOORS.DAT");
  EXPECT_EQ(g.user.SecurityLevel(), 65535);
  EXPECT_EQ(g.user.UserName(), "[2JName");
}

// A host that writes one format under another's name: the file is read by what it
// holds, and its name gives no node; a file that fits neither keeps the named
// format's error.
TEST(DropFileTest, AFileUnderAnotherFormatsNameIsReadByItsContent) {
  struct Case {
    const char* file_name;
    std::string text;
    DropFileKind kind;
  };
  const Case cases[] = {
      {"door32.sys", Join(DoorSysLines(), "\r\n"), DropFileKind::kDoorSys},
      {"DORINFO2.DEF", Join(DoorSysLines(), "\r\n"), DropFileKind::kDoorSys},
      {"DOOR.SYS", Join(Door32Lines(), "\r\n"), DropFileKind::kDoor32},
  };
  for (const Case& c : cases) {
    DropFileResult result = ParseDropFile(c.text, c.file_name);
    ASSERT_TRUE(result) << c.file_name << ": " << result.error;
    EXPECT_EQ(result.file->kind, c.kind) << c.file_name;
    EXPECT_EQ(result.file->node, ParseDropFile(c.text).file->node) << c.file_name;
    EXPECT_EQ(result.file->user.UserName(), ParseDropFile(c.text).file->user.UserName()) << c.file_name;
  }
  DropFileResult neither = ParseDropFile("COM1:\r\n19200\r\n", "door32.sys");
  EXPECT_FALSE(neither);
  EXPECT_EQ(neither.error, "holds 2 lines; a DOOR32.SYS has 11");
}

// A host that names the directory of its drop files: the first format's name found
// there, in any case.
TEST(DropFileTest, ADirectoryIsReadForItsDropFile) {
  TempDir dir;
  DropFileResult none = ReadDropFile(dir.path());
  EXPECT_FALSE(none);
  dir.WriteFile("door.sys", Join(DoorSysLines(), "\r\n"));
  DropFileResult door_sys = ReadDropFile(dir.path());
  ASSERT_TRUE(door_sys) << door_sys.error;
  EXPECT_EQ(door_sys.file->kind, DropFileKind::kDoorSys);
  dir.WriteFile("DOOR32.SYS", Join(Door32Lines(), "\r\n"));
  for (const std::string& path : {dir.path(), dir.path().substr(0, dir.path().size() - 1)}) {
    DropFileResult door32 = ReadDropFile(path);
    ASSERT_TRUE(door32) << door32.error;
    EXPECT_EQ(door32.file->kind, DropFileKind::kDoor32);
    EXPECT_EQ(door32.file->line_source, "line 2 of the drop file " + dir.path() + "DOOR32.SYS");
  }
}

TEST(DropFileTest, ReadFindsTheFileInAnyCaseAndNamesWhatFailed) {
  TempDir dir;
  dir.WriteFile("door32.sys", Join(Door32Lines(), "\r\n"));
  DropFileResult read = ReadDropFile(dir.path() + "DOOR32.SYS");
  ASSERT_TRUE(read) << read.error;
  EXPECT_EQ(read.file->user.UserName(), "Ada Lovelace");
  EXPECT_EQ(read.file->line_source, "line 2 of the drop file " + dir.path() + "door32.sys");
  EXPECT_EQ(read.file->handle, 5);

  read = ReadDropFile(dir.path() + "DOOR.SYS");
  EXPECT_FALSE(read);
  EXPECT_EQ(read.error, "drop file " + dir.path() + "DOOR.SYS: No such file or directory");

  dir.WriteFile("BAD.SYS", "COM1:\r\n");
  read = ReadDropFile(dir.path() + "BAD.SYS");
  EXPECT_FALSE(read);
  EXPECT_EQ(read.error, "drop file " + dir.path() + "BAD.SYS: holds 1 lines; a DOOR.SYS has 31 or 52");
}

}  // namespace
}  // namespace tallyon
