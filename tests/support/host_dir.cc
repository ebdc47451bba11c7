#include "support/host_dir.h"

#include <gtest/gtest.h>

#include "base/text_helpers.h"
#include "session/start_session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tallyon::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tallyon-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::WriteFile(const std::string& name, std::string_view bytes) const {
  std::filesystem::path full(path_ + name);
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::ReadFile(const std::string& name) const {
  std::ifstream in(path_ + name, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(path_ + name);
}

UserRecord RemoteCaller(int com) {
  UserRecord user;
  std::uint8_t* b = user.bytes.data();
  PutText(b, user.bytes.size(), UserRecord::kUserName, 31, "JOHN DOE");
  PutText(b, user.bytes.size(), UserRecord::kLocation, 47, "SPRINGFIELD");
  PutText(b, user.bytes.size(), UserRecord::kLastDate, 9, "03-06-95");
  PutText(b, user.bytes.size(), UserRecord::kLastTime, 9, "21:15");
  PutWord(b, UserRecord::kSecurityLevel, 20);
  PutWord(b, UserRecord::kTimesOn, 12);
  PutWord(b, UserRecord::kPageLength, 24);
  PutWord(b, UserRecord::kUserNumber, 7);
  PutByte(b, UserRecord::kConference, 1);
  PutLong(b, UserRecord::kBaudRate, 38400);
  PutWord(b, UserRecord::kMinutesLeft, 60);
  PutByte(b, UserRecord::kAnsiFlag, 1);
  PutByte(b, UserRecord::kLocalLogin, 0);
  PutByte(b, UserRecord::kPortDriver, 0);
  PutByte(b, UserRecord::kComPort, static_cast<std::uint8_t>(com));
  PutByte(b, UserRecord::kProtocol, 1);
  // Bytes that no field names must come back as they were: fill a few.
  PutByte(b, 1183, 0x5A);
  PutByte(b, 1703, 0xA5);
  return user;
}

UserRecord FossilCaller() {
  UserRecord user = RemoteCaller(1);
  PutByte(user.bytes.data(), UserRecord::kPortDriver, 3);
  return user;
}

UserRecord LocalCaller() {
  UserRecord user = RemoteCaller(1);
  PutByte(user.bytes.data(), UserRecord::kLocalLogin, 1);
  return user;
}

NodeConfig PlainConfig() {
  NodeConfig config;
  std::uint8_t* b = config.bytes.data();
  PutText(b, config.bytes.size(), NodeConfig::kBoardName, 31, "Demo BBS");
  PutText(b, config.bytes.size(), NodeConfig::kSysopName, 31, "The Sysop");
  SetDefaultColourStrings(config);
  PutByte(b, 100, 0x77);  // an unnamed byte
  PutByte(b, kNodeConfigSize - 1, 0x99);
  return config;
}

std::string PausingIni() {
  return "[Colours]\r\nTitle=@X0E\r\nLabel=@X03\r\nValue=@X0F\r\nColon=@X08\r\n"
         "Heading=@X0B\r\nRow=@X07\r\nRatio=@X08\r\nRule=@X01\r\n\r\n\r\nPause=Y\r\n";
}

UserRecord UserRecordIn(const TempDir& dir, int node) {
  UserRecord record;
  const std::string bytes = dir.ReadFile("PCEDOOR.DA" + std::to_string(node));
  EXPECT_EQ(bytes.size(), kUserRecordSize);
  std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), kUserRecordSize),
            record.bytes.begin());
  return record;
}

std::string Bytes(const UserRecord& user) {
  return std::string(reinterpret_cast<const char*>(user.bytes.data()), user.bytes.size());
}

std::string Bytes(const NodeConfig& config) {
  return std::string(reinterpret_cast<const char*>(config.bytes.data()), config.bytes.size());
}

void WriteNodeFiles(const TempDir& dir, int node, const UserRecord& user,
                    const NodeConfig& config) {
  dir.WriteFile("PCEDOOR.DA" + std::to_string(node), Bytes(user));
  dir.WriteFile("EXPRESS.CF" + std::to_string(node), Bytes(config));
}

void WriteNodeHost(const TempDir& dir, int node, const UserRecord& user) {
  WriteNodeFiles(dir, node, user, PlainConfig());
  dir.WriteFile("TALLYON.INI", PausingIni());
}

void WriteDisplayHost(const TempDir& dir, int node, const UserRecord& user,
                      const std::string& ini) {
  NodeConfig config = PlainConfig();
  PutText(config.bytes.data(), config.bytes.size(), NodeConfig::kDisplayFileDir, 80, dir.path());
  WriteNodeFiles(dir, node, user, config);
  dir.WriteFile("TALLYON.INI", ini);
}

std::string Door32Text(int comm_type, int handle, int node) {
  return std::to_string(comm_type) + "\r\n" + std::to_string(handle) +
         "\r\n38400\r\nSome BBS\r\n7\r\nJOHN DOE\r\nJD\r\n20\r\n60\r\n1\r\n" +
         std::to_string(node) + "\r\n";
}

std::string DoorSysText(const std::string& port) {
  std::vector<std::string> lines(52, "");
  lines[0] = port;
  lines[1] = "0";
  lines[3] = "4";
  lines[9] = "JANE ROE";
  lines[10] = "SHELBYVILLE";
  lines[13] = "PASSWORD1";
  lines[14] = "30";
  lines[15] = "99";
  lines[16] = "01-02-96";
  lines[18] = "45";
  lines[19] = "GR";
  lines[20] = "24";
  lines[23] = "77";  // a conference CONFER.CFG does not hold
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace tallyon::testing
