// What the sysop's chat costs while nobody types: CPU of a door in split chat
// waiting for keys, beside the same door waiting at its menu, measured in this
// run; and the time from a key to its character on the chat screen.
//
// Goals: split chat waiting costs the same order as the menu, under 10 ms of
// CPU in 10 s (0.1 % of a core); a key shows within 2 ms.
#include <signal.h>
#include <sys/wait.h>

#include "app/dictionary.h"
#include "bench/door_idle.h"

namespace {

using namespace idle;

// A local session at the menu, in its own directory; `host` is DOORPC_HOST.
Subject StartSession(const std::string& dir, const char* host) {
  MakeLocalBoard(dir);
  setenv("DOORPC_HOST", host, 1);
  Subject s{StartDoor(dir), -1, nullptr};
  s.keys = open((dir + "/keys").c_str(), O_WRONLY);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.screen = MapScreen(dir + "/video");
  Write(s.keys, "Bench\r");
  return s;
}

// The figures of one session, waiting at the menu or in split chat.
Figures MeasureSession(const std::string& dir, const char* host, bool in_chat) {
  const std::string f6("\0\x40", 2), f7("\0\x41", 2), f10("\0\x44", 2);
  Subject s = StartSession(dir, host);
  if (in_chat) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Write(s.keys, f10);
  }
  Figures figures = in_chat ? Measure(s, {"a", "\b"}) : Measure(s, {f6, f7});
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
  return figures;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-chat-XXXXXX";
  std::string dir = mkdtemp(pattern);

  // The menu's key wait: F6 and F7 redraw the status line at once. In split
  // chat a letter shows on the sysop's half and a backspace takes it away.
  // Without a host to give the slice to, the machine's own idle sleep waits.
  Figures menu_figures = MeasureSession(dir + "/menu", "windows", false);
  Figures chat_figures = MeasureSession(dir + "/chat", "windows", true);
  Figures bare_menu_figures = MeasureSession(dir + "/bare-menu", "none", false);
  Figures bare_figures = MeasureSession(dir + "/bare", "none", true);

  std::printf("%-34s %24s %15s %13s\n", "", "CPU while waiting 10 s", "key->screen med", "worst");
  Print("vevireri at the menu", menu_figures);
  Print("vevireri in split chat", chat_figures);
  Print("vevireri at the menu, no host", bare_menu_figures);
  Print("vevireri in split chat, no host", bare_figures);
  bool cpu_met = chat_figures.cpu_ms_in_10s < 10 && bare_figures.cpu_ms_in_10s < 10;
  bool key_met = chat_figures.median_ms < 2 && bare_figures.median_ms < 2;
  std::printf("goal: chat CPU under 10 ms in 10 s: %s; key to screen under 2 ms: %s\n",
              cpu_met ? "met" : "NOT met", key_met ? "met" : "NOT met");
  std::string cleanup = "rm -rf '" + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
