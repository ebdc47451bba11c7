// The cost per byte of large ANSI art on the sysop's screen: the local ANSI
// interpreter plus the full-screen renderer writing to a pty whose other end is
// drained, against `cat` writing the same bytes to the same kind of pty. After the
// benchmarks it prints the ratio of the two (goal: at most 3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/local_ansi.h"
#include "console/local_console.h"
#include "console/terminal_screen.h"

namespace {

// ANSI art as the boards drew it: colour changes, shade and block characters, box
// lines, cursor-forward runs, CR LF at the end of every row; `bytes` long.
std::string MakeAnsiArt(std::size_t bytes) {
  std::mt19937 rng(437);
  const unsigned char glyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xC4, 0xCD,
                                  0xB3, 0xBA, 0xDA, 0xBF, 0xC0, 0xD9, ' ',  'A'};
  std::string art;
  art.reserve(bytes + 256);
  while (art.size() < bytes) {
    int column = 0;
    while (column < 79) {
      switch (rng() % 6) {
        case 0:
          art += "\x1b[" + std::to_string(rng() % 2) + ";3" + std::to_string(rng() % 8) + "m";
          break;
        case 1:
          art += "\x1b[4" + std::to_string(rng() % 8) + "m";
          break;
        case 2: {
          const int skip = 1 + static_cast<int>(rng() % 4);
          art += "\x1b[" + std::to_string(skip) + "C";
          column += skip;
          break;
        }
        default: {
          const int run = 1 + static_cast<int>(rng() % 8);
          const unsigned char g = glyphs[rng() % sizeof glyphs];
          art.append(static_cast<std::size_t>(std::min(run, 79 - column)), static_cast<char>(g));
          column += run;
        }
      }
    }
    art += "\x1b[0m\r\n";
  }
  return art;
}

const std::string& Art() {
  static const std::string art = MakeAnsiArt(4 << 20);
  return art;
}

// A pty 80x25 whose master is read and thrown away by a thread.
class DrainedPty {
 public:
  DrainedPty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) std::abort();
    MakeRaw();
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 5) <= 0) continue;
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n > 0) drained_ += static_cast<std::size_t>(n);
      }
    });
  }
  ~DrainedPty() {
    stop_ = true;
    reader_.join();
    ::close(slave_);
    ::close(master_);
  }
  // Raw mode, as the door's terminal is while it runs. The renderer gives a raw
  // terminal a cooked mode when it ends, so every run sets it again: `cat` and the
  // door are measured on the same terminal mode.
  void MakeRaw() {
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  int slave() const { return slave_; }
  // Bytes the terminal side has read so far.
  std::size_t Drained() const { return drained_; }

 private:
  int master_ = -1, slave_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> drained_{0};
  std::thread reader_;
};

std::string ArtFile() {
  static const std::string path = [] {
    std::string p = "/tmp/tallyon_bench_art_" + std::to_string(::getpid()) + ".ans";
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(Art().data(), 1, Art().size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

double CatSeconds(int fd) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, STDOUT_FILENO);
    ::execlp("cat", "cat", ArtFile().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The door's path: every byte to the interpreter and to the screen's stream, one
// Present per line (what a display file shown line by line costs at most).
double LocalScreenSeconds(int fd, bool present_per_line) {
  const auto start = std::chrono::steady_clock::now();
  tallyon::LocalConsole console;
  tallyon::LocalAnsi ansi(console);
  auto screen = tallyon::MakeLocalScreen(fd);
  std::string_view rest = Art();
  while (!rest.empty()) {
    std::size_t n = present_per_line ? rest.find('\n') : 4096;
    n = n == std::string_view::npos ? rest.size() : std::min(n + 1, rest.size());
    const std::string_view part = rest.substr(0, n);
    ansi.ShowLocal(part);
    screen->Stream(part);
    screen->Present(console);
    rest.remove_prefix(n);
  }
  screen->Restore();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CatToPty(benchmark::State& state) {
  DrainedPty pty;
  for (auto _ : state) {
    pty.MakeRaw();
    state.SetIterationTime(CatSeconds(pty.slave()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Art().size()));
}
BENCHMARK(BM_CatToPty)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LocalScreenToPty(benchmark::State& state) {
  DrainedPty pty;
  const bool per_line = state.range(0) != 0;
  for (auto _ : state) {
    pty.MakeRaw();
    state.SetIterationTime(LocalScreenSeconds(pty.slave(), per_line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Art().size()));
}
BENCHMARK(BM_LocalScreenToPty)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  DrainedPty pty;
  std::vector<double> cat, per_line, per_chunk;
  {
    const std::size_t before = pty.Drained();
    pty.MakeRaw();
    LocalScreenSeconds(pty.slave(), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("terminal bytes per input byte, Present a line: %.2f\n",
                static_cast<double>(pty.Drained() - before) / static_cast<double>(Art().size()));
  }
  for (int i = 0; i < 5; ++i) {
    pty.MakeRaw();
    cat.push_back(CatSeconds(pty.slave()));
    pty.MakeRaw();
    per_line.push_back(LocalScreenSeconds(pty.slave(), true));
    pty.MakeRaw();
    per_chunk.push_back(LocalScreenSeconds(pty.slave(), false));
  }
  const double mb = static_cast<double>(Art().size()) / (1 << 20);
  std::printf("ANSI art %.1f MiB to an 80x25 pty, median of 5:\n", mb);
  std::printf("  cat:                          %8.2f ns/byte\n", Median(cat) * 1e9 / static_cast<double>(Art().size()));
  std::printf("  local screen, Present a line: %8.2f ns/byte  ratio %.2f\n",
              Median(per_line) * 1e9 / static_cast<double>(Art().size()), Median(per_line) / Median(cat));
  std::printf("  local screen, Present 4 KiB:  %8.2f ns/byte  ratio %.2f\n",
              Median(per_chunk) * 1e9 / static_cast<double>(Art().size()), Median(per_chunk) / Median(cat));
  std::printf("goal: ratio <= 3\n");
  std::printf("ratio (local screen, Present a line / cat): %.2f\n", Median(per_line) / Median(cat));
  ::unlink(ArtFile().c_str());
  return 0;
}
