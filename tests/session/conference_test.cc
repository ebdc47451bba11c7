/*
 * Writes CONFER.CFG files into a temporary host directory and checks what LookupConference leaves
 * in the door: the chosen record in conference and the message base directory in
 * session.MessageBaseDir. The fixture points HostDir at that directory, and the tests write the
 * file they need before the lookup. Both results stay in the door between lookups, so several
 * tests look up twice to see what a failed or refused lookup keeps.
 */
#include "session/conference.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "session/run_end.h"
#include "session/session_watch.h"
#include "support/fakes.h"
#include "support/host_dir.h"

namespace tallyon {
namespace {

using testing::FakeDoor;
using testing::TempDir;

// Gives the raw bytes of one record, so joined results form a file whose records count from 1 in
// the order joined. The 17 for the name is its length byte plus 16 characters.
std::string Conference(std::string_view name, std::string_view dir, std::uint8_t msg_base) {
  ConferenceRecord record;
  PutText(record.bytes.data(), record.bytes.size(), ConferenceRecord::kConferenceName, 17, name);
  PutText(record.bytes.data(), record.bytes.size(), ConferenceRecord::kConferenceDir, 255, dir);
  PutByte(record.bytes.data(), ConferenceRecord::kHasMessageBase, msg_base);
  // The selection test reads this byte back to see that the record is taken over whole, not field
  // by field.
  PutByte(record.bytes.data(), 700, 0xEE);  // a byte no field names
  return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

class ConferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.door.session.HostDir = host.path();
    SetShareMode(fake.door, true, false);
  }
  // The records differ in what the lookup must tell apart: slashes, backslashes, and a message
  // base byte of 0, which gives NODIR although the directory is set.
  void WriteThree() {
    host.WriteFile("CONFER.CFG", Conference("Main Board", "/bbs/main/", 1) +
                                     Conference("Files", "C:\\PCE\\CONF1\\", 1) +
                                     Conference("No Base", "/bbs/nobase/", 0));
  }
  Door& door() { return fake.door; }

  TempDir host;
  FakeDoor fake;
};

TEST_F(ConferenceTest, NumbersSelectRecordsWithZeroAndOneBothTheFirst) {
  WriteThree();
  struct Case {
    std::uint8_t number;
    const char* name;
    const char* msg_dir;
  };
  const Case cases[] = {
      {0, "Main Board", "/bbs/main/MSGBASE/"},
      {1, "Main Board", "/bbs/main/MSGBASE/"},
      {2, "Files", "C:\\PCE\\CONF1\\MSGBASE\\"},
      {3, "No Base", "NODIR"},
  };
  for (const Case& c : cases) {
    LookupConference(door(), c.number);
    EXPECT_EQ(door().conference.ConferenceName(), c.name) << int(c.number);
    EXPECT_EQ(door().session.MessageBaseDir, c.msg_dir) << int(c.number);
    EXPECT_EQ(door().conference.bytes[700], 0xEE) << int(c.number);
  }
}

// MSGBASE follows the directory as the host wrote it, in the separator style the
// directory already uses, with or without a separator at its end.
TEST_F(ConferenceTest, TheMessageBaseKeepsTheDirectorysSeparators) {
  struct Case {
    const char* dir;
    const char* msg_dir;
  };
  // MSGBASE and a closing separator are appended with nothing put between, so CONF1 becomes
  // CONF1MSGBASE\. A directory without any separator gets a backslash.
  const Case cases[] = {
      {"C:\\PCE\\CONF1\\", "C:\\PCE\\CONF1\\MSGBASE\\"},
      {"C:\\PCE\\CONF1", "C:\\PCE\\CONF1MSGBASE\\"},
      {"CONF1", "CONF1MSGBASE\\"},
      {"/bbs/main/", "/bbs/main/MSGBASE/"},
      {"/bbs/main", "/bbs/mainMSGBASE/"},
  };
  for (const Case& c : cases) {
    host.WriteFile("CONFER.CFG", Conference("Any", c.dir, 1));
    LookupConference(door(), 1);
    EXPECT_EQ(door().session.MessageBaseDir, c.msg_dir) << c.dir;
  }
}

TEST_F(ConferenceTest, AnEmptyDirectoryHasNoMessageBase) {
  // The message base byte is 1, so the empty directory alone is what gives NODIR.
  host.WriteFile("CONFER.CFG", Conference("Empty", "", 1));
  LookupConference(door(), 1);
  EXPECT_EQ(door().conference.ConferenceName(), "Empty");
  EXPECT_EQ(door().session.MessageBaseDir, "NODIR");
}

TEST_F(ConferenceTest, NumbersAboveTwoHundredChangeNothing) {
  WriteThree();
  // A refused number leaves both results alone: on a fresh door the directory stays empty rather
  // than becoming NODIR.
  LookupConference(door(), 201);
  EXPECT_EQ(door().conference.ConferenceName(), "");
  EXPECT_EQ(door().session.MessageBaseDir, "");
  LookupConference(door(), 2);
  LookupConference(door(), 255);
  EXPECT_EQ(door().conference.ConferenceName(), "Files");
  EXPECT_EQ(door().session.MessageBaseDir, "C:\\PCE\\CONF1\\MSGBASE\\");
}

TEST_F(ConferenceTest, AMissingFileGivesNodirAndKeepsTheLastRecord) {
  LookupConference(door(), 1);
  EXPECT_EQ(door().conference.ConferenceName(), "");
  EXPECT_EQ(door().session.MessageBaseDir, "NODIR");

  WriteThree();
  LookupConference(door(), 2);
  // With the file gone, the lookup of 3 sets NODIR but leaves the record of conference 2 in place.
  ASSERT_EQ(::unlink((host.path() + "CONFER.CFG").c_str()), 0);
  LookupConference(door(), 3);
  EXPECT_EQ(door().conference.ConferenceName(), "Files");
  EXPECT_EQ(door().session.MessageBaseDir, "NODIR");
}

TEST_F(ConferenceTest, TheFileIsFoundWhateverItsLetterCase) {
  host.WriteFile("confer.cfg", Conference("Lower", "/x/", 1));
  LookupConference(door(), 1);
  EXPECT_EQ(door().conference.ConferenceName(), "Lower");
}

TEST_F(ConferenceTest, ARecordThatCannotBeReadWholeIsARunTimeError) {
  WriteThree();
  // One whole record and 100 bytes of a second, so a lookup of 2 finds some bytes but not a full
  // record.
  host.WriteFile("SHORT/CONFER.CFG", Conference("A", "/a/", 1) + std::string(100, 'x'));
  LookupConference(door(), 1);
  // 4 is the first number past the three records and 200 still counts as a number to look up, so
  // both reach the read and fail there.
  for (int number : {4, 200}) {
    try {
      LookupConference(door(), static_cast<std::uint8_t>(number));
      ADD_FAILURE() << "no error for conference " << number;
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.code, 100);
      EXPECT_EQ(error.detail, "CONFER.CFG: read past the end");
    }
  }
  // A partial last record is as much past the end as no record at all.
  door().session.HostDir = host.path() + "SHORT/";
  EXPECT_THROW(LookupConference(door(), 2), RunTimeError);
  EXPECT_EQ(door().conference.ConferenceName(), "Main Board");  // kept
}

TEST_F(ConferenceTest, AFileHeldByAnotherProgramCountsAsNotOpened) {
  WriteThree();
  int fd = ::open((host.path() + "CONFER.CFG").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A lock of this kind belongs to the open file, not to the process, so it conflicts with the
  // lookup's own open and lets the test play the other program. The zeroed start and length make
  // it cover the whole file.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  LookupConference(door(), 2);
  EXPECT_EQ(door().session.MessageBaseDir, "NODIR");
  EXPECT_EQ(door().conference.ConferenceName(), "");
  ::close(fd);
  // Closing the only descriptor dropped the lock, so the same lookup now succeeds.
  LookupConference(door(), 2);
  EXPECT_EQ(door().conference.ConferenceName(), "Files");
}

TEST(ConferenceRecordTest, TheNameIsAtMostSixteenCharacters) {
  ConferenceRecord record;
  // The length byte claims 40 and 40 characters follow it, so only the getter's own limit can stop
  // at 16.
  record.bytes[0] = 40;
  for (std::size_t i = 1; i <= 40; ++i) record.bytes[i] = 'a';
  EXPECT_EQ(record.ConferenceName(), std::string(16, 'a'));
}

}  // namespace
}  // namespace tallyon
