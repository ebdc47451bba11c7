#include "sysop/dos_shell.h"

namespace tallyon {

void DosShell(Door& door) { (void)door; }

}  // namespace tallyon
