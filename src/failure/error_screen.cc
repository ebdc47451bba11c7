#include "failure/error_screen.h"

#include <utility>

#include "base/text_helpers.h"
#include "output/output_engine.h"
#include "platform/fatal_signals.h"
#include "platform/program_path.h"
#include "session/door_core.h"

namespace tallyon {
namespace {

constexpr char kRule = '\xC4';

struct ClassRange {
  int first, last;
  std::string_view name;
};

constexpr ClassRange kClasses[] = {
    {1, 99, "DOS ERROR"},
    {100, 149, "I/O ERROR"},
    {150, 199, "CRITICAL ERROR"},
    {200, 249, "FATAL ERROR"},
};

struct Message {
  int number;
  std::string_view text;
};

constexpr Message kMessages[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

// The caller's colour for the screen: light grey on black.
constexpr std::uint8_t kScreenForeground = 7, kScreenBackground = 0;
// What SetCallerColour sends for it.
constexpr std::string_view kScreenColourSeq = "\x1b[0;37;40m";

// A line as DoorWriteLn sends it: cut to 255, the line end as far as there is room.
void AppendLine(std::string& out, std::string_view line) {
  PString text = CutCopy(line);
  AppendLineEnd(text);
  out += text;
}

// The caller's line while there is one to write to.
const SerialPort* OpenLine(const DoorCore& door) {
  if (door.session.Local || door.port == nullptr || !door.port->IsOpen()) return nullptr;
  return door.port.get();
}

}  // namespace

std::string_view ErrorClass(std::uint8_t number) {
  for (const ClassRange& range : kClasses) {
    if (number >= range.first && number <= range.last) return range.name;
  }
  return "UNKNOWN ERROR";  // 0 and 250 to 255
}

std::string_view ErrorMessage(std::uint8_t number) {
  for (const Message& message : kMessages) {
    if (message.number == number) return message.text;
  }
  return "Unkown.";
}

PString ErrorLineText(std::uint8_t number) {
  return "  " + PString(ErrorClass(number)) + ": " + PString(ErrorMessage(number));
}

void WriteErrorLine(DoorCore& door, std::uint8_t number) { DoorWriteLn(door, ErrorLineText(number)); }

std::vector<PString> ErrorScreenLines(std::string_view path, std::uint8_t number) {
  const PString program(path);
  return {
      "",
      "  QORVEX has intercepted a run-time error!",
      "",
      "  Exception: Your computer has attempted to execute an invalid",
      "  instruction due to an error in one of your programs,",
      "  namely: " + program,
      "",
      "  This is NOT a QORVEX error, but QORVEX is reporting the error so",
      "  you will know what program caused the error and so you can take",
      "  appropriate steps to prevent this same error from occuring again.",
      "",
      "  Please write down the information below and contact the publisher",
      "  of " + program + " so they may correct the problem. ",
      "  It might also be a good idea to write down WHEN this error occures,",
      "  it may be valuable information for the programmer.",
      "",
      "  " + RepeatChar(kRule, 7) + "[ ERROR INFORMATION ]" + RepeatChar(kRule, 37),
      ErrorLineText(number),
      "  " + RepeatChar(kRule, 65),
      "",
  };
}

void RunTimeErrorScreen(DoorCore& door, std::uint8_t number) {
  SetCallerColour(door, kScreenForeground, kScreenBackground);
  DoorClearScreen(door);
  const std::vector<PString> lines = ErrorScreenLines(ProgramPath(), number);
  for (const PString& line : lines) {
    if (line.empty()) {
      DoorNewLine(door);
    } else {
      DoorWriteLn(door, line);
    }
  }
}

std::string ErrorScreenBytes(std::string_view path, bool ansi, std::uint8_t number) {
  std::string out;
  if (ansi) out += kScreenColourSeq;
  out += kClearScreenSeq;
  for (const PString& line : ErrorScreenLines(path, number)) AppendLine(out, line);
  return out;
}

void PrepareFatalErrorScreens(DoorCore& door) {
  const std::string path = ProgramPath();
  const SerialPort* line = OpenLine(door);
  std::vector<FatalScreen> screens;
  for (int number : kFatalErrorNumbers) {
    std::string bytes = ErrorScreenBytes(path, door.session.Ansi, static_cast<std::uint8_t>(number));
    std::string caller = line != nullptr ? line->LineForm(bytes) : std::string();
    screens.push_back(FatalScreen{number, std::move(caller), std::move(bytes)});
  }
  SetFatalScreens(line != nullptr ? line->OutputFd() : -1, screens);
}

}  // namespace tallyon
