#include "sysop/chat.h"

#include "output/display_files.h"
#include "output/output_engine.h"
#include "sysop/door.h"
#include "sysop/key_input.h"

namespace tallyon {
namespace {

// The echo of a caller's key: its BEL rings along and never holds the chat, so a
// flood of them is echoed at once. The sysop's own BELs sound in full.
class CallerEcho {
 public:
  CallerEcho(LocalConsole& console, bool from_caller) : console_(console) {
    console_.SetBeepsMerged(from_caller);
  }
  ~CallerEcho() { console_.SetBeepsMerged(false); }
  CallerEcho(const CallerEcho&) = delete;
  CallerEcho& operator=(const CallerEcho&) = delete;

 private:
  LocalConsole& console_;
};

}  // namespace

void Chat(Door& door, std::uint8_t& key) {
  const std::string dir = door.config.DisplayFileDir();
  ShowDisplayFile(door, dir + "CHATSTART", false);
  do {
    key = DoorReadKey(door);  // the full watch: hot keys, carrier, inactivity
    if (key == kKeyBs) DoorWrite(door, "\x1b[1D ");
    if (key == kKeyCr) DoorNewLine(door);
    PString echo = door.session.LastKeyFromLine ? door.config.CallerChatColour()
                                        : door.config.SysopChatColour();
    echo.push_back(static_cast<char>(key));
    CallerEcho merged(door.console, door.session.LastKeyFromLine);
    DoorWrite(door, echo);
  } while (key != kKeyEsc);
  ShowDisplayFile(door, dir + "CHATEND", false);
}

}  // namespace tallyon
