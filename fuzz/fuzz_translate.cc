// Feeds arbitrary texts through the three translation passes a text takes before it
// is sent (pipe codes, macros, @X codes) and checks that no result passes 255
// characters, with the caller's ANSI on or off and with any host colour strings.
//
// Input: byte 0 holds flags (bit 0: Ansi on; bit 1: the next 44 bytes are laid over
// the four host colour fields of the node configuration as they stand, length bytes
// included, so a field may claim up to 255 characters; bit 2: the next 64 bytes are
// laid over the start of the caller record, its name and location, so macro values
// may hold any bytes, "@" and codes included; bit 3: local mode off); the rest is the
// text, of which the first 255 bytes are used. The macros that read host files find
// a BBS.DAT and a CONFER.CFG in a directory of their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stdlib.h>
#include <unistd.h>

#include "../tests/support/fakes.h"
#include "output/colour_codes.h"
#include "output/macro_codes.h"
#include "output/output_engine.h"

namespace {

constexpr std::size_t kHostColourBlock = 4 * tallyon::NodeConfig::kColourRoom;
constexpr std::size_t kCallerBlock = 64;

void WriteZeros(const std::string& path, std::size_t size) {
  std::string zeros(size, '\0');
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(zeros.data(), 1, zeros.size(), f);
  std::fclose(f);
}

// A host directory with one record each of BBS.DAT and CONFER.CFG, removed at exit.
std::string g_host;
void RemoveHost() {
  ::unlink((g_host + "BBS.DAT").c_str());
  ::unlink((g_host + "CONFER.CFG").c_str());
  ::rmdir(g_host.c_str());
}
const std::string& HostDir() {
  if (g_host.empty()) {
    char name[] = "/tmp/fuzz_translate.XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    g_host = std::string(name) + "/";
    WriteZeros(g_host + "BBS.DAT", 131);
    WriteZeros(g_host + "CONFER.CFG", 718);
    std::atexit(RemoveHost);
  }
  return g_host;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_translate: %s\n", what);
    std::abort();
  }
}

std::size_t CountEsc(const tallyon::PString& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\x1b'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallyon;
  static testing::FakeDoor fake;  // one door for the whole run; reset per input
  if (size == 0) return 0;
  Door& door = fake.door;
  const std::uint8_t flags = data[0];
  ++data;
  --size;

  door.config = NodeConfig{};
  door.user = UserRecord{};
  door.session.HostDir = HostDir();
  fake.screen.stream.clear();  // a CLS@ shows its clear there
  door.session.Ansi = (flags & 1) != 0;
  door.session.Local = (flags & 8) == 0;
  if ((flags & 2) != 0) {
    const std::size_t n = std::min(size, kHostColourBlock);
    std::memcpy(door.config.bytes.data() + NodeConfig::kHostColour1, data, n);
    data += n;
    size -= n;
  }
  if ((flags & 4) != 0) {
    const std::size_t n = std::min(size, kCallerBlock);
    std::memcpy(door.user.bytes.data(), data, n);
    data += n;
    size -= n;
  }
  const PString input(reinterpret_cast<const char*>(data), std::min(size, kPStringMax));

  const bool ansi = door.session.Ansi;
  PString text = input;
  TranslatePipeCodes(text, ansi, door.config);
  Check(text.size() <= kPStringMax, "pipe pass passed 255 characters");
  // Without ANSI, codes only vanish: a pass adds nothing.
  Check(ansi || text.size() <= input.size(), "pipe pass with Ansi off made the text longer");
  Check(ansi || CountEsc(text) <= CountEsc(input), "pipe pass with Ansi off added an escape");

  const PString before_macros = text;
  ExpandMacros(door, text);
  Check(text.size() <= kPStringMax, "macro pass passed 255 characters");
  Check(before_macros.find('@') != PString::npos || text == before_macros,
        "macro pass changed a text without a macro");

  const PString before_at = text;
  TranslateColourCodes(text, ansi, door.config);
  Check(text.size() <= kPStringMax, "@X pass passed 255 characters");
  Check(ansi || text.size() <= before_at.size(), "@X pass with Ansi off made the text longer");
  Check(ansi || CountEsc(text) <= CountEsc(before_at), "@X pass with Ansi off added an escape");

  // The engine's own chain skips a pass whose marker is absent; that changes nothing.
  Check(TranslateForCaller(door, input) == text, "engine chain differs from the passes");
  return 0;
}
