#include "sysop/chat.h"

#include "output/display_files.h"
#include "output/output_engine.h"
#include "sysop/door.h"
#include "sysop/key_input.h"

namespace tallyon {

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
    DoorWrite(door, echo);
  } while (key != kKeyEsc);
  ShowDisplayFile(door, dir + "CHATEND", false);
}

}  // namespace tallyon
