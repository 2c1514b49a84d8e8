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
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/dict").c_str(), 0700);
  WriteText(dir + "/door.cfg", "GAP\r\ndrop\r\nBench Board\r\nSysop\r\n0\r\n\r\ndict\r\n");
  WriteText(dir + "/dict/comms.dic", "^MODEM\r\n");
  WriteText(dir + "/dict/commsdic.fil", EncodeIndex({IndexRecord()}));
  mkfifo((dir + "/keys").c_str(), 0600);
  setenv("DOORPC_HOST", host, 1);
  Subject s{StartDoor(dir), -1, nullptr};
  s.keys = open((dir + "/keys").c_str(), O_WRONLY);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s.screen = MapScreen(dir + "/video");
  Write(s.keys, "Bench\r");
  return s;
}

void Stop(const Subject& s) {
  kill(s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-chat-XXXXXX";
  std::string dir = mkdtemp(pattern);
  const std::string f6(std::string("\0\x40", 2)), f7(std::string("\0\x41", 2)), f10(std::string("\0\x44", 2));

  // The menu's key wait: F6 and F7 redraw the status line at once.
  Subject menu = StartSession(dir + "/menu", "windows");
  Figures menu_figures = Measure(menu, {f6, f7});
  Stop(menu);

  // Split chat: a letter shows on the sysop's half, a backspace takes it away.
  Subject chat = StartSession(dir + "/chat", "windows");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Write(chat.keys, f10);
  Figures chat_figures = Measure(chat, {"a", "\b"});
  Stop(chat);

  // The same two without a multitasker to give the slice to: the machine's own idle sleep.
  Subject bare_menu = StartSession(dir + "/bare-menu", "none");
  Figures bare_menu_figures = Measure(bare_menu, {f6, f7});
  Stop(bare_menu);
  Subject bare = StartSession(dir + "/bare", "none");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Write(bare.keys, f10);
  Figures bare_figures = Measure(bare, {"a", "\b"});
  Stop(bare);

  std::printf("%-34s %24s %15s %13s\n", "", "CPU while waiting 10 s", "key->screen med", "worst");
  Print("vevireri at the menu", menu_figures);
  Print("vevireri in split chat", chat_figures);
  Print("vevireri at the menu, no host", bare_menu_figures);
  Print("vevireri in split chat, no host", bare_figures);
  bool cpu_met = chat_figures.cpu_ms_in_10s < 10 && bare_figures.cpu_ms_in_10s < 10;
  bool key_met = chat_figures.median_ms < 2 && bare_figures.median_ms < 2;
  std::printf("goal: chat CPU under 10 ms in 10 s: %s; key to screen under 2 ms: %s\n", cpu_met ? "met" : "NOT met",
              key_met ? "met" : "NOT met");
  std::string cleanup = "rm -rf '" + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
