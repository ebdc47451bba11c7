#include "sysop/type_file.h"

#include <string>

#include "base/cp437.h"
#include "output/display_files.h"
#include "output/output_engine.h"
#include "output/text_format.h"
#include "platform/host_files.h"
#include "platform/regular_file.h"
#include "sysop/door.h"
#include "sysop/key_input.h"
#include "sysop/status_bar.h"

namespace tallyon {
namespace {

constexpr std::uint8_t kFieldDot = 0xFA;

enum class PathStep { kGoOn, kDone, kCancelled };

// One byte of the keyboard applied to the path being typed.
PathStep TakePathByte(DoorScreen& door, PString& path, std::uint8_t b) {
  LocalConsole& c = door.console;
  if (b == kKeyEsc) return PathStep::kCancelled;
  if (b == kKeyCr) return PathStep::kDone;
  if (b == kKeyBs) {
    if (!path.empty()) {
      path.pop_back();
      c.PutChar(kKeyBs);
      c.PutChar(kFieldDot);
      c.PutChar(kKeyBs);
    }
  } else if (b >= 32 && b <= 154 && path.size() < kBarPathMax) {
    path.push_back(static_cast<char>(b));
    c.PutChar(b);
  }
  return PathStep::kGoOn;
}

}  // namespace

std::string FileOfTypedPath(const PString& path) {
  if (RegularFileExists(path)) return path;
  std::string utf8;
  AppendCp437AsUtf8(path, utf8);
  if (utf8 != path && RegularFileExists(utf8)) return utf8;
  return std::string();
}

PString ReadBarPath(Door& door) {
  SaveLocalCursor(door);
  SetBarForeground(door, door.session.BarHighlightColour);
  SetBarBackground(door, door.session.BarBackColour);
  // Column 3 follows the blank and the bracket of the prompt; 76 characters fill the field up to
  // column 78.
  door.console.PlaceCursor(3, 2);
  PString path;
  PathStep step = PathStep::kGoOn;
  while (step == PathStep::kGoOn) {
    Keyboard& keyboard = door.platform.keyboard;
    // At the end of input the raw read gives zeros, which TakePathByte ignores, so the loop would
    // never end.
    if (!keyboard.KeyWaiting() && keyboard.AtEnd()) {  // no more keys will come
      step = PathStep::kCancelled;
      break;
    }
    LocalKey key = ReadRawLocalKey(door);
    // An extended key is its zero byte, which is ignored, then its scan code.
    step = TakePathByte(door, path, key.ch != 0 ? key.ch : key.scan);
  }
  if (step == PathStep::kCancelled) path.clear();
  RestoreLocalCursor(door);
  return path;
}

void TypeFile(Door& door) {
  const PString line1 =
      " " + CentreText("[ ^Enter path + filename to display or Esc to quit^ ]", 80, '\xc4');
  const PString line2 = " [^" + FitLeft("", static_cast<int>(kBarPathMax), '\xfa') + "^]";
  ShowBarLines(door, line1, line2);
  const PString path = ReadBarPath(door);
  ShowStatusPage(door, door.bar.BarPage);
  const std::string file = FileOfTypedPath(path);
  if (file.empty()) {
    if (!path.empty()) {
      door.platform.log("typed file " + std::string(path) + ": " +
                        Describe(StatRegularFile(ResolveHostPath(path))) + "; not shown");
    }
    return;
  }
  DoorNewLine(door);
  ShowDisplayFile(door, file, true);
}

}  // namespace tallyon
