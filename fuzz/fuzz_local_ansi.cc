// Arbitrary bytes through the local ANSI interpreter on a LocalConsole. The first
// bytes choose the line mode, the text window and how the rest is cut into calls (and
// whether the window changes between them, as when the status bar comes and goes).
// The grid's invariants are checked after every call; with the -D stream on, also
// that the stream for the sysop's terminal holds no control sequence but the ones the
// interpreter rebuilt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/local_ansi.h"
#include "console/local_console.h"
#include "console/shown_stream.h"
#include "platform/local_screen.h"

namespace {

class SilentSpeaker final : public tallyon::Speaker {
 public:
  void Tone(int, int) override {}
  void SpeakerOff() override {}
};

void SetWindowKind(tallyon::LocalConsole& c, int kind) {
  const int last = c.Rows();
  switch (kind % 4) {
    case 0: c.SetWindow(1, 1, 80, last); break;
    case 1: c.SetWindow(1, 3, 80, last); break;      // below the status bar
    case 2: c.SetWindow(20, 8, 60, 12); break;       // a small window
    default: c.SetWindow(80, last, 80, last); break;  // a single cell
  }
}

void Check(const tallyon::LocalConsole& c, const tallyon::LocalAnsi& a) {
  const tallyon::TextWindow& w = c.Window();
  const bool inside = c.ScreenColumn() >= w.left && c.ScreenColumn() <= w.right &&
                      c.ScreenRow() >= w.top && c.ScreenRow() <= w.bottom;
  if (!inside) std::abort();  // nothing the interpreter does leaves the window
  if (a.PendingCount() < 0 || a.PendingCount() > tallyon::LocalAnsi::kMaxPending) std::abort();
}

// Only CR, LF, BS and the sequences the interpreter rebuilds (ESC [ digits and
// semicolons, a final of its own commands) may reach the terminal; no C1 control
// either (as UTF-8, U+0080 to U+009F).
void CheckShown(const std::string& out) {
  static constexpr std::string_view kFinals = "HfABCDJKmsu";
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0) std::abort();
    if (b == 0x7F) std::abort();
    if (b >= 0x20 || b == '\r' || b == '\n' || b == '\b') continue;
    if (b != 0x1B || i + 1 >= out.size() || out[i + 1] != '[') std::abort();
    std::size_t j = i + 2;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
    if (j >= out.size() || kFinals.find(out[j]) == std::string_view::npos) std::abort();
    i = j;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static constexpr int kRows[] = {25, 43, 50};
  tallyon::LocalConsole console(kRows[data[0] % 3]);
  SilentSpeaker speaker;
  console.SetSpeaker(&speaker);
  tallyon::LocalAnsi ansi(console);
  tallyon::ShownStream shown;
  const bool stream = (data[1] & 0x20) != 0;
  if (stream) ansi.SetEcho(&shown);
  int window = data[1] & 0x0F;
  const bool toggle = (data[1] & 0x10) != 0;
  const std::size_t chunk = static_cast<std::size_t>(data[2] % 32) + 1;
  SetWindowKind(console, window);

  std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);
  while (!text.empty()) {
    const std::size_t n = text.size() < chunk ? text.size() : chunk;
    ansi.ShowLocal(text.substr(0, n));
    text.remove_prefix(n);
    Check(console, ansi);
    if (stream) CheckShown(shown.Take());
    if (toggle) SetWindowKind(console, ++window);
  }
  return 0;
}
