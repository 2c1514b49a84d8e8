// The machine: program start and end, signals, the bus, interrupts, idle.
#include "platform/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/pc_internal.h"
#include "platform/video.h"

// ---- state: owned by this module ------------------------------------------------

static std::vector<std::string> g_words;  // the command line after the program name
static PcExitProc g_exit_proc = nullptr;
static bool g_exiting = false;
static int g_exit_code = 0;

static std::vector<PcDevice> g_devices;
static PcIsr g_vectors[256] = {};
static bool g_interrupt_flag = true;
static bool g_in_interrupt = false;
static int (*g_acknowledge)() = nullptr;
static unsigned long g_interrupts_taken = 0;  // counts handler runs, so a time-slice release can tell news

// A signal that ends the program is noted here and acted on at the next call
// into the machine, on the program's own thread; the pipe wakes a sleep.
static volatile sig_atomic_t g_end_signal = 0;
static volatile sig_atomic_t g_redraw_signal = 0;
static volatile sig_atomic_t g_resume_signal = 0;
static int g_wake_pipe[2] = {-1, -1};

// Idle detection: polls that found nothing, since the last activity.
static long g_idle_polls = 0;
static double g_idle_since_ms = 0;
constexpr long kIdlePollsBeforeSleep = 32;
constexpr long kIdlePollsBeforeIdleHook = 8;  // past the few status reads that every output byte makes
constexpr double kIdleMsBeforeSleep = 1.0;
constexpr int kPollsPerService = 8;
static int g_polls_since_service = kPollsPerService;

enum class Host { kNone, kDesqview, kWindows, kOs2_20, kOs2_21 };
static Host g_host = Host::kNone;

// ---- program start --------------------------------------------------------------

static void OnEndSignal(int sig) {
  g_end_signal = sig;
  if (g_wake_pipe[1] >= 0) {
    char b = 1;
    ssize_t ignored = write(g_wake_pipe[1], &b, 1);
    (void)ignored;
  }
}

void PcRequestEnd() { OnEndSignal(SIGHUP); }

static void OnWinch(int) { g_redraw_signal = 1; }

// Stopped from outside (the terminal sends no Ctrl-Z in raw mode): the shell
// gets its terminal back while the door is stopped, and SIGCONT retakes it.
static void OnStop(int) {
  TermSuspend();
  signal(SIGTSTP, SIG_DFL);
  // Unblocked, so that the stop happens now: raised while blocked in its own
  // handler, it would come back to this handler after the return, for ever.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  signal(SIGTSTP, OnStop);
}
static void OnCont(int) { g_resume_signal = 1; }

// A crash still gives the sysop's terminal back before the default action.
static void OnFatalSignal(int sig) {
  TermRestore();
  signal(sig, SIG_DFL);
  raise(sig);
}

static void InstallSignals() {
  if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnEndSignal;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);
  action.sa_handler = OnWinch;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = OnCont;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
}

static void SplitCommandLine(int argc, char** argv) {
  // DOS hands a program one command line; its words are separated by blanks.
  g_words.clear();
  for (int i = 1; i < argc; ++i) {
    std::string word;
    for (const char* p = argv[i]; ; ++p) {
      if (*p == ' ' || *p == '\t' || *p == '\0') {
        if (!word.empty()) g_words.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
}

void PcReadHostSetting() {
  // A host by default, so that a waiting program gives its time back.
  std::string host = PcSetting("HOST", "windows");
  if (host == "none") g_host = Host::kNone;
  else if (host == "desqview") g_host = Host::kDesqview;
  else if (host == "windows") g_host = Host::kWindows;
  else if (host == "os2-20") g_host = Host::kOs2_20;
  else if (host == "os2-21") g_host = Host::kOs2_21;
  else PcSettingError("HOST", host, "none, desqview, windows, os2-20 or os2-21");
}

void PcStart(int argc, char** argv) {
  SplitCommandLine(argc, argv);
  InstallSignals();
  PcReadHostSetting();
  ClockStart();
  VideoStart();
  TermStart();
  KbdStart();
  atexit(TermRestore);
  PicStart();
  UartStart();
}

std::string PcSetting(const char* name, const std::string& fallback) {
  std::string key = std::string("DOORPC_") + name;
  const char* value = getenv(key.c_str());
  return value && *value ? std::string(value) : fallback;
}

void PcSettingError(const char* name, const std::string& value, const char* expected) {
  TermRestore();
  std::fprintf(stderr, "DOORPC_%s='%s' is not valid: expected %s\n", name, value.c_str(), expected);
  std::exit(1);
}

int PcArgCount() { return static_cast<int>(g_words.size()); }

std::string PcArg(int index) {
  if (index < 1 || index > PcArgCount()) return "";
  return g_words[index - 1];
}

// ---- program end ------------------------------------------------------------------

PcExitProc PcSetExitProc(PcExitProc proc) {
  PcExitProc old = g_exit_proc;
  g_exit_proc = proc;
  return old;
}

void PcExit(int code) {
  g_exit_code = code;
  g_exiting = true;
  // The chain: each routine is taken off before it runs, so a routine that
  // itself ends the program lets the rest of the chain run once, not again.
  while (g_exit_proc) {
    PcExitProc proc = g_exit_proc;
    g_exit_proc = nullptr;
    proc();
  }
  for (const PcDevice& device : g_devices)
    if (device.shutdown) device.shutdown();
  g_devices.clear();
  TermBegin();
  TermFlush(true);
  TermRestore();
  std::fflush(nullptr);
  std::exit(g_exit_code);
}

// ---- the bus --------------------------------------------------------------------------

static const PcDevice* DeviceAt(uint16_t port) {
  for (const PcDevice& device : g_devices)
    if (port >= device.first_port && port < device.first_port + device.port_count) return &device;
  return nullptr;
}

uint8_t PcInb(uint16_t port) {
  PcPoll();
  const PcDevice* device = DeviceAt(port);
  uint8_t value = device && device->in ? device->in(port) : 0xFF;  // an empty bus reads all ones
  PcPoll();
  return value;
}

void PcOutb(uint16_t port, uint8_t value) {
  PcPoll();
  const PcDevice* device = DeviceAt(port);
  if (device && device->out) device->out(port, value);
  PcPoll();
}

void PcAttachDevice(const PcDevice& device) { g_devices.push_back(device); }

PcIsr PcGetVector(int vector) { return g_vectors[vector & 0xFF]; }
void PcSetVector(int vector, PcIsr isr) { g_vectors[vector & 0xFF] = isr; }
void PcCli() { g_interrupt_flag = false; }
void PcSti() { g_interrupt_flag = true; }
bool PcInterruptsEnabled() { return g_interrupt_flag; }
void PcSetInterruptAcknowledge(int (*acknowledge)()) { g_acknowledge = acknowledge; }

// The CPU takes an interrupt between instructions when IF is set; the handler
// runs with IF clear and IRET sets it again.
static void DeliverInterrupts() {
  if (!g_acknowledge || g_in_interrupt) return;
  while (g_interrupt_flag) {
    int vector = g_acknowledge();
    if (vector < 0) break;
    PcIsr isr = g_vectors[vector & 0xFF];
    g_in_interrupt = true;
    g_interrupt_flag = false;
    if (isr) isr();
    ++g_interrupts_taken;
    g_interrupt_flag = true;
    g_in_interrupt = false;
    PcActivity();
  }
}

// ---- polling and idle -----------------------------------------------------------------

void PcPoll() {
  if (g_end_signal && !g_exiting) {
    g_end_signal = 0;
    for (const PcDevice& device : g_devices)
      if (device.hangup) device.hangup();
    PcExit(0);
  }
  if (g_resume_signal) {
    g_resume_signal = 0;
    TermResumeRaw();
    TermRedrawAll();
  }
  if (g_redraw_signal) {
    g_redraw_signal = 0;
    TermRedrawAll();
  }
  // The services read the host clock, which costs more than a port access: a
  // program making millions of port accesses a second has them every few.
  if (++g_polls_since_service >= kPollsPerService) {
    g_polls_since_service = 0;
    KbdService(false);
    if (!g_in_interrupt)
      for (const PcDevice& device : g_devices)
        if (device.service) device.service();
  }
  DeliverInterrupts();
  if (g_polls_since_service == 0) TermFlush(false);
}

void PcActivity() { g_idle_polls = 0; }

static void IdleDevices() {
  for (const PcDevice& device : g_devices)
    if (device.idle) device.idle();
}

void PcIdlePoll() {
  // The host clock is read only where the count needs it: a driver polling a
  // status register calls this for every byte it sends.
  if (g_idle_polls++ == 0) g_idle_since_ms = PcRealNowMs();
  if (g_idle_polls >= kIdlePollsBeforeIdleHook) IdleDevices();
  if (g_idle_polls < kIdlePollsBeforeSleep || PcRealNowMs() - g_idle_since_ms < kIdleMsBeforeSleep) return;
  // Still nothing: sleep until something can have changed, at most one tick.
  double wait = ClockRealMsToNextTick();
  double key_deadline = KbdRealMsToDeadline();
  if (key_deadline >= 0 && key_deadline < wait) wait = key_deadline;
  PcWaitForNews(wait);
}

void PcWaitForNews(double real_ms) {
  IdleDevices();
  // What the devices took in just now (a byte the line already held) is news: no sleep.
  unsigned long interrupts_before = g_interrupts_taken;
  DeliverInterrupts();
  if (g_interrupts_taken != interrupts_before) {
    PcPoll();
    return;
  }
  for (const PcDevice& device : g_devices) {
    double news = device.real_ms_to_news ? device.real_ms_to_news() : -1;
    if (news >= 0 && news < real_ms) real_ms = news;
  }
  TermFlush(true);
  pollfd fds[16];
  int count = 0;
  if (g_wake_pipe[0] >= 0) fds[count++] = {g_wake_pipe[0], POLLIN, 0};
  count += KbdWaitFds(fds + count, 16 - count);
  for (const PcDevice& device : g_devices)
    if (device.wait_fds) count += device.wait_fds(fds + count, 16 - count);
  if (real_ms < 0) real_ms = 0;
  timespec timeout;
  timeout.tv_sec = static_cast<time_t>(real_ms / 1000);
  timeout.tv_nsec = static_cast<long>(std::fmod(real_ms, 1000.0) * 1e6);
  bool news = ppoll(fds, count, &timeout, nullptr) > 0;
  if (g_wake_pipe[0] >= 0 && (fds[0].revents & POLLIN)) {
    char drain[16];
    while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
    }
  }
  KbdService(true);
  // Input came: the program is about to act on it, so no sleep until it has.
  if (news) PcActivity();
  g_polls_since_service = kPollsPerService;  // what woke the sleep is taken in now
  PcPoll();
}

double PcRealNowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// ---- software interrupts --------------------------------------------------------------

static void ReleaseSlice(unsigned long interrupts_before) {
  // A host that is told the program has nothing to do gives it its turn back
  // when input comes (a key, a byte on a line, a signal) or when the time of
  // day begins its next second: a door's waits count seconds, and a wake-up
  // every tick would cost a board's 256 idle nodes a tenth of a core. An
  // interrupt taken on the way in is input the program has not looked at yet,
  // so it returns at once.
  if (g_interrupts_taken != interrupts_before) return;
  double wait = ClockRealMsToNextSecond();
  double key_deadline = KbdRealMsToDeadline();  // a lone ESC is a key of its own once this has passed
  if (key_deadline >= 0 && key_deadline < wait) wait = key_deadline;
  PcWaitForNews(wait);
}

void PcIntr(int number, PcRegs& regs) {
  unsigned long interrupts_before = g_interrupts_taken;
  PcPoll();
  switch (number) {
    case 0x10:
      if (regs.ah() == 0x01) VideoSetCursorShape(regs.cx);
      if (regs.ah() == 0x03) {
        int column, row;
        VideoCursor(column, row);
        regs.cx = VideoGetCursorShape();
        regs.dx = static_cast<uint16_t>((row << 8) | column);
      }
      break;
    case 0x15:
      if (g_host == Host::kDesqview && regs.ax == 0x1000) ReleaseSlice(interrupts_before);
      break;
    case 0x21:
      if (regs.ah() == 0x19) regs.ax = (regs.ax & 0xFF00) | static_cast<uint8_t>(DosGetDrive());
      if (regs.ah() == 0x0E) DosSetDrive(regs.dx & 0xFF);
      if (regs.ah() == 0x2B) {
        // Setting a date: the DESQview probe asks for an impossible one,
        // which DOS refuses with AL=FFh and DESQview answers.
        bool desqview_probe = regs.cx == 0x4445 && regs.dx == 0x5351 && g_host == Host::kDesqview;
        regs.ax = (regs.ax & 0xFF00) | (desqview_probe ? 0x02 : 0xFF);
      }
      if (regs.ah() == 0x30) regs.ax = DosVersion();
      break;
    case 0x2F:
      if (regs.ax == 0x1600) {
        // AL = 0 means no Windows in enhanced mode; Windows 3.1 reports 3.10.
        regs.ax = g_host == Host::kWindows ? 0x0A03 : 0x0000;
      } else if (regs.ax == 0x1680) {
        if (g_host != Host::kNone) {
          ReleaseSlice(interrupts_before);
          regs.ax &= 0xFF00;  // AL = 0: released
        } else {
          regs.ax = (regs.ax & 0xFF00) | 0x80;  // not supported
        }
      }
      break;
    default:
      break;
  }
  PcActivity();
}

void PcOs2Idle() {
  unsigned long interrupts_before = g_interrupts_taken;
  PcPoll();
  if (g_host == Host::kOs2_21) ReleaseSlice(interrupts_before);
}
