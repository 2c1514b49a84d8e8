// The bus: ports, vectors, the interrupt flag, interrupt delivery, settings,
// polling and the idle sleep. It knows the devices only by their hooks.
#include "platform/bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

// ---- state: owned by this module ------------------------------------------------

static std::vector<PcDevice> Devices;
static int PortDevices = 0;
// The hooks of each kind the devices have, in the order they were attached:
// the idle path goes round these at every wake-up and looks at no device
// without the hook.
static std::vector<void (*)()> ServiceHooks, IdleHooks, SleepHooks, WakeHooks;
static std::vector<double (*)()> NewsHooks, TickHooks;
static std::vector<int (*)(pollfd*, int)> FdHooks;
static int TraceFd = -1;    // DOORPC_TRACE, or -1
static int TracePorts = 0;  // the index the trace gave the ports no device decodes
static int TraceLines = 0;
constexpr int kMaxTraceLines = 1000;  // a program that misuses a port in a loop fills no disk
// Interrupts on, nothing idle, no status quiet; the tables empty.
PcBusState PcBus = {0, true, false, 0, 0, false, -1, -1, {}, {}, {}, {}};
static PcIsr Vectors[256] = {};
static bool InInterrupt = false;
static int (*Acknowledge)() = nullptr;
static unsigned long InterruptsTaken = 0;  // counts handler runs, so a sleep can tell news

// Set from signal handlers, acted on at the next call into the machine on the
// program's own thread; the pipe wakes a sleep.
static volatile sig_atomic_t Attention = 0;
static volatile sig_atomic_t EndRequested = 0;
static volatile sig_atomic_t EndSignal = 0;
static int WakePipe[2] = {-1, -1};
static unsigned long HostTimerSlackNs = 0;  // as the door was started with; 0 before BusStart

// Idle detection (PcBus.idle_sources, repeated_sources, repeating,
// idle_since_ms): the sources polled with nothing found since the last
// activity. One polled again may be a program going round a wait (or one that
// looks twice on its way, as a driver at the clock for every byte): the wait
// is timed from the bus's next look at the host clock, idle_since_ms, so that
// this costs no clock read of its own, or from the source's third poll, which
// is a wait. Once it has gone on for a while of host time the devices hand out
// what they gathered (often enough to cost the waiting program little, soon
// enough to add little to a reply's time), and later the machine sleeps.
constexpr double kIdleMsBeforeIdleHook = 0.02;
constexpr double kIdleMsBeforeSleep = 1.0;
constexpr double kIdleSleepMs = 55;  // when no device names a time to look again: about one clock tick

// The devices are serviced (input taken in, held output sent, the terminal
// drawn) every kServiceIntervalMs of host time while the program runs. The
// host clock costs more than a port access, so it is looked at once every so
// many polls; a sleep's end and the program's waits service at once.
constexpr int kPollsPerClockLook = 256;
// PcBus.polls_to_look counts the polls down to the next look at the clock;
// 0 at once when there is more to do: a signal to act on (set from its
// handler: a poll counting down at that moment may put it back, and the look
// comes a few dozen polls later), an interrupt request while IF is set.
static double NextServiceMs = 0;

// ---- settings -------------------------------------------------------------------

struct FileSetting {
  std::string value, where;
};
static std::map<std::string, FileSetting> FileSettings;  // by the name after DOORPC_

void PcClearFileSettings() { FileSettings.clear(); }

void PcAddFileSetting(const std::string& name, const std::string& value, const std::string& where) {
  FileSettings[name] = {value, where};
}

const std::string* PcSettingInFile(const char* name, std::string& where) {
  auto at = FileSettings.find(name);
  if (at == FileSettings.end()) return nullptr;
  where = at->second.where;
  return &at->second.value;
}

std::string PcSetting(const char* name, const std::string& fallback) {
  std::string key = std::string("DOORPC_") + name;
  const char* value = getenv(key.c_str());
  if (value && *value) return value;
  std::string where;
  const std::string* in_file = PcSettingInFile(name, where);
  return in_file && !in_file->empty() ? *in_file : fallback;
}

static std::string StartFailureMessage;

const std::string& PcStartFailureMessage() { return StartFailureMessage; }

void PcStartFailure(const std::string& message, int exit_code) {
  StartFailureMessage = message;
  for (const PcDevice& device : Devices)
    if (device.abort) device.abort();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(exit_code);
}

void PcSettingError(const char* name, const std::string& value, const char* expected) {
  // A value from the settings file says where it stands.
  std::string key = std::string("DOORPC_") + name, where;
  const char* in_environment = getenv(key.c_str());
  std::string from;
  if (!(in_environment && *in_environment) && PcSettingInFile(name, where)) from = " (" + where + ")";
  PcStartFailure(key + "='" + value + "'" + from + " is not valid: expected " + expected, 1);
}

// ---- the devices ----------------------------------------------------------------------

// A port of a device that leaves one direction out: reads all ones, takes any write.
static uint8_t ReadsAllOnes(uint16_t) { return 0xFF; }
static void TakesAnyWrite(uint16_t, uint8_t) {}

static bool SharePorts(const PcDevice& a, const PcDevice& b) {
  return a.port_count != 0 && b.port_count != 0 && a.first_port < b.first_port + b.port_count &&
         b.first_port < a.first_port + a.port_count;
}

void PcAttachDevice(const PcDevice& device) {
  // Two models answering one port would make every access to it a guess.
  for (const PcDevice& other : Devices)
    if (SharePorts(device, other)) {
      std::fprintf(stderr, "PC layer: %s on ports %03Xh-%03Xh, which %s has\n", device.name,
                   device.first_port, device.first_port + device.port_count - 1, other.name);
      std::abort();
    }
  Devices.push_back(device);
  if (device.service) ServiceHooks.push_back(device.service);
  if (device.idle) IdleHooks.push_back(device.idle);
  if (device.sleep) SleepHooks.push_back(device.sleep);
  if (device.wake) WakeHooks.push_back(device.wake);
  if (device.real_ms_to_news) NewsHooks.push_back(device.real_ms_to_news);
  if (device.real_ms_to_tick) TickHooks.push_back(device.real_ms_to_tick);
  if (device.wait_fds) FdHooks.push_back(device.wait_fds);
  if (device.port_count == 0 || device.first_port >= kPcDecodedPorts) return;
  if (PortDevices == kPcMaxPortDevices) {
    std::fprintf(stderr, "PC layer: more than %d devices with ports\n", kPcMaxPortDevices);
    std::abort();
  }
  int index = ++PortDevices;
  PcBus.hooks[index] = {device.in ? device.in : ReadsAllOnes, device.out ? device.out : TakesAnyWrite};
  for (int port = device.first_port; port < device.first_port + device.port_count && port < kPcDecodedPorts;
       ++port)
    if (PcBus.port_device[port] == 0 || PcBus.port_device[port] == TracePorts) {
      PcBus.port_device[port] = static_cast<uint8_t>(index);
      int offset = port - device.first_port;
      if (offset < 8 && (device.status_registers & (1u << offset)))
        PcBus.status_ports[port / 32] |= 1u << (port % 32);
      PcBus.last_status[port] = 0;
    }
}

// A port above the decoded ones: a search.
static const PcDevice* DeviceAbove(uint16_t port) {
  for (const PcDevice& device : Devices)
    if (port >= device.first_port && port < device.first_port + device.port_count) return &device;
  return nullptr;
}

void PcHangUpDevices() {
  for (const PcDevice& device : Devices)
    if (device.hangup) device.hangup();
}

void PcShutDownDevices() {
  for (const PcDevice& device : Devices)
    if (device.shutdown) device.shutdown();
  Devices.clear();
  for (auto* hooks : {&ServiceHooks, &IdleHooks, &SleepHooks, &WakeHooks}) hooks->clear();
  NewsHooks.clear();
  TickHooks.clear();
  FdHooks.clear();
  for (uint8_t& index : PcBus.port_device) index = 0;
  for (uint32_t& bits : PcBus.status_ports) bits = 0;
  PortDevices = 0;
}

// Each hook list is gone round by index: a hook may end the program, and
// the devices with it.
static void CallEach(const std::vector<void (*)()>& hooks) {
  for (size_t i = 0; i < hooks.size(); ++i) hooks[i]();
}

// The soonest of the times the hooks name (each -1 for none), or -1.
static double Soonest(const std::vector<double (*)()>& hooks) {
  double soonest = -1;
  for (size_t i = 0; i < hooks.size(); ++i) {
    double next = hooks[i]();
    if (next >= 0 && (soonest < 0 || next < soonest)) soonest = next;
  }
  return soonest;
}

static void IdleDevices() { CallEach(IdleHooks); }

// ---- ports ----------------------------------------------------------------------------

// What a PC-layer call has to do beyond its own work: a signal to act on, the
// host clock to look at, an interrupt to take. Most calls find none of them.
// A port access counts once, after the device's work (which is what most
// often raises a request); before it, it only looks whether something came
// since the last call (an STI with a request pending, a signal): then it
// takes the whole path here.
static inline bool PollDue() { return --PcBus.polls_to_look <= 0; }
static inline bool PollWaiting() { return PcBus.polls_to_look <= 0; }

// A driver polls a status register or two for every byte it sends: a first
// look since the last work costs no more than a bit set (inline), and a
// second no more until the bus has looked at the clock.
static void IdlePollAgain(uint32_t source);
void PcIdlePollAgain(uint32_t source) {
  if (PcBus.idle_since_ms < 0 && !(PcBus.repeated_sources & source)) {
    PcBus.repeating = true;
    PcBus.repeated_sources |= source;
    return;
  }
  IdlePollAgain(source);
}

void PcStatusQuiet(double quiet_ms) { PcBus.status_quiet_ms = quiet_ms; }

// A program polling a status register: it is idle (`unchanged`: it saw what
// it saw before), or it waits for a status known to stay as it is for a
// while, which it sleeps through, awake to input, instead of spinning. Inside
// a handler it only polls.
void PcStatusPolled(uint16_t port, bool unchanged) {
  double quiet_ms = PcBus.status_quiet_ms;
  PcBus.status_quiet_ms = -1;
  if (!PcBus.interrupt_flag) return;
  if (quiet_ms >= 0)
    PcWaitForNews(quiet_ms);
  else if (unchanged)
    PcIdlePoll(PcPollPort(port));
}

uint8_t PcInbAny(uint16_t port) {
  if (PollWaiting()) PcLookNow();
  uint8_t value;
  if (port < kPcDecodedPorts) {
    value = PcInDecoded(port);
  } else {
    const PcDevice* device = DeviceAbove(port);
    value = device && device->in ? device->in(port) : 0xFF;
    if (device == nullptr && TraceFd >= 0)
      PcTrace("bus", "IN from port %04Xh, which no device decodes", port);
    if (PcBus.status_quiet_ms >= 0) PcStatusPolled(port, false);
  }
  if (PollDue()) PcLookNow();
  return value;
}

void PcOutbAny(uint16_t port, uint8_t value) {
  if (PollWaiting()) PcLookNow();
  if (port < kPcDecodedPorts) {
    unsigned index = PcBus.port_device[port];
    if (index) PcBus.hooks[index].out(port, value);
  } else {
    const PcDevice* device = DeviceAbove(port);
    if (device && device->out) device->out(port, value);
    if (device == nullptr && TraceFd >= 0)
      PcTrace("bus", "OUT %02Xh to port %04Xh, which no device decodes", value, port);
  }
  if (PollDue()) PcLookNow();
}

// ---- the chip trace -------------------------------------------------------------------------

void PcTrace(const char* device, const char* format, ...) {
  if (TraceFd < 0 || TraceLines > kMaxTraceLines) return;
  char line[256];
  int n = std::snprintf(line, sizeof line, "%s: ", device);
  va_list args;
  va_start(args, format);
  if (++TraceLines > kMaxTraceLines)
    std::snprintf(line + n, sizeof line - n, "more than %d lines; the rest left out", kMaxTraceLines);
  else
    std::vsnprintf(line + n, sizeof line - n, format, args);
  va_end(args);
  std::string text = std::string(line) + "\n";
  if (write(TraceFd, text.data(), text.size()) < 0)
    return;  // a trace that cannot be written is no reason to stop
}

// The ports no device decodes, each told once a direction: a program polls them in loops.
static bool TracedPort[2][kPcDecodedPorts];

static uint8_t UndecodedIn(uint16_t port) {
  if (!TracedPort[0][port]) PcTrace("bus", "IN from port %03Xh, which no device decodes", port);
  TracedPort[0][port] = true;
  return 0xFF;  // an empty bus reads all ones
}

static void UndecodedOut(uint16_t port, uint8_t value) {
  if (!TracedPort[1][port]) PcTrace("bus", "OUT %02Xh to port %03Xh, which no device decodes", value, port);
  TracedPort[1][port] = true;
}

void PcTraceStart() {
  std::string path = PcSetting("TRACE");
  if (path.empty() || TraceFd >= 0) return;
  TraceFd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (TraceFd < 0) PcSettingError("TRACE", path, "a file the door can append to (not a symbolic link)");
  if (PortDevices == kPcMaxPortDevices) return;
  TracePorts = ++PortDevices;
  PcBus.hooks[TracePorts] = {UndecodedIn, UndecodedOut};
  for (int port = 0; port < kPcDecodedPorts; ++port)
    if (PcBus.port_device[port] == 0) PcBus.port_device[port] = static_cast<uint8_t>(TracePorts);
}

// ---- interrupts ---------------------------------------------------------------------------

PcIsr PcGetVector(int vector) { return Vectors[vector & 0xFF]; }
void PcSetVector(int vector, PcIsr isr) { Vectors[vector & 0xFF] = isr; }
void PcSetInterruptAcknowledge(int (*acknowledge)()) { Acknowledge = acknowledge; }
void PcSetInterruptRequest(bool up) {
  PcBus.interrupt_request = up;
  if (up) PcBus.polls_to_look = 0;
}
unsigned long PcInterruptsTaken() { return InterruptsTaken; }

// The CPU takes an interrupt between instructions when IF is set; the handler
// runs with IF clear and IRET sets it again.
static void DeliverInterrupts() {
  if (!Acknowledge || InInterrupt) return;
  while (PcBus.interrupt_flag && PcBus.interrupt_request) {
    int vector = Acknowledge();
    if (vector < 0) break;
    PcIsr isr = Vectors[vector & 0xFF];
    InInterrupt = true;
    PcBus.interrupt_flag = false;
    if (isr) isr();
    ++InterruptsTaken;
    PcBus.interrupt_flag = true;
    InInterrupt = false;
    PcActivity();
  }
}

// ---- signals --------------------------------------------------------------------------------

void BusStart() {
  if (WakePipe[0] >= 0) return;
  if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) WakePipe[0] = WakePipe[1] = -1;
  // The machine's sleeps are often shorter than the kernel's default slack of
  // 50 us (a paced byte at 115200 bps is 87 us, a short delay on the virtual
  // clock a few us): with 1 us a sleep ends when it should. A program the
  // door runs gets the slack the door was given.
  int given = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (given > 0) HostTimerSlackNs = static_cast<unsigned long>(given);
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
}

void PcRestoreHostTimerSlack() {
  if (HostTimerSlackNs > 0) prctl(PR_SET_TIMERSLACK, HostTimerSlackNs, 0, 0, 0);
}

void PcRaiseAttention() {
  Attention = 1;
  PcBus.polls_to_look = 0;
}

void PcWake() {
  if (WakePipe[1] >= 0) {
    char b = 1;
    ssize_t ignored = write(WakePipe[1], &b, 1);
    (void)ignored;
  }
}

void PcRequestEnd() {
  EndRequested = 1;
  PcRaiseAttention();
  PcWake();
}

bool PcTakeEndRequest() {
  if (!EndRequested) return false;
  EndRequested = 0;
  return true;
}

bool PcEndRequested() { return EndRequested != 0; }

int PcEndSignal() { return EndSignal; }

static void OnEndSignal(int sig) {
  EndSignal = sig;
  PcRequestEnd();
}

// A board, a supervisor or the kernel send these to end a process.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
// Nothing on this machine uses these; by default each would kill the program
// without its exit procedure, and a half-typed submission with it.
constexpr int kOtherEndingSignals[] = {SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF,
                                       SIGPOLL, SIGSTKFLT, SIGPWR,  SIGXCPU};

// One call a signal: the handler goes in and the old disposition comes back.
// Across exec only the default and "ignored" are inherited; an ignored signal
// is given back its SIG_IGN, which also drops one that came meanwhile (all of
// them are blocked until then, so none reaches the handler it was not meant for).
static void TakeIfDefault(int sig, const struct sigaction& action) {
  struct sigaction was;
  if (sigaction(sig, &action, &was) == 0 && was.sa_handler != SIG_DFL) sigaction(sig, &was, nullptr);
}

void PcInstallEndSignals() {
  BusStart();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnEndSignal;
  for (int sig : kEndSignals) sigaction(sig, &action, nullptr);
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  for (int sig : kOtherEndingSignals) TakeIfDefault(sig, action);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) TakeIfDefault(sig, action);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);
}

// ---- polling and idle -----------------------------------------------------------------

void PcAttend() {
  if (Attention) {
    Attention = 0;
    for (size_t i = 0; i < Devices.size(); ++i)  // a hook may end the program, and the devices with it
      if (Devices[i].attention) Devices[i].attention();
  }
}

int PcWakeFd() { return WakePipe[0]; }

void PcShowPending() { CallEach(SleepHooks); }

void PcHandOutGathered() {
  // The first pass hands out the lines' buffers and moves each transmitter's
  // last byte on; the second hands that byte out too.
  IdleDevices();
  IdleDevices();
}

static void ServiceDevices(double now_ms) {
  NextServiceMs = now_ms + kServiceIntervalMs;
  CallEach(ServiceHooks);
}

void PcPoll() {
  if (PollDue()) PcLookNow();
}

void PcLookNow() {
  PcBus.polls_to_look = kPollsPerClockLook;
  PcAttend();
  if (InInterrupt) {
    PcBus.polls_to_look = 0;  // the services wait until the handler has returned
  } else {
    double now = PcRealNowMs();
    if (PcBus.repeating && PcBus.idle_since_ms < 0) PcBus.idle_since_ms = now;
    if (now >= NextServiceMs) ServiceDevices(now);
  }
  if (PcBus.interrupt_request) DeliverInterrupts();
}

static void IdlePollAgain(uint32_t source) {
  PcBus.repeating = true;
  double now;
  if (PcBus.idle_since_ms >= 0) {
    now = PcRealNowMs();
  } else if (PcBus.repeated_sources & source) {
    now = PcBus.idle_since_ms = PcRealNowMs();
  } else {
    PcBus.repeated_sources |= source;
    return;
  }
  if (now - PcBus.idle_since_ms < kIdleMsBeforeIdleHook) return;
  if (now >= NextServiceMs && !InInterrupt) ServiceDevices(now);
  IdleDevices();
  if (now - PcBus.idle_since_ms < kIdleMsBeforeSleep) return;
  // Still nothing: sleep until something can have changed, at most one tick.
  double wait = Soonest(TickHooks);
  PcWaitForNews(wait >= 0 ? wait : kIdleSleepMs);
}

void PcWaitForNews(double real_ms) {
  IdleDevices();
  // What the devices took in just now (a byte the line already held) is news: no sleep.
  unsigned long interrupts_before = InterruptsTaken;
  DeliverInterrupts();
  if (InterruptsTaken != interrupts_before) {
    PcPoll();
    return;
  }
  double soonest = Soonest(NewsHooks);
  if (soonest >= 0 && soonest < real_ms) real_ms = soonest;
  PcShowPending();
  pollfd fds[16];
  int count = 0;
  if (WakePipe[0] >= 0) fds[count++] = {WakePipe[0], POLLIN, 0};
  for (size_t i = 0; i < FdHooks.size(); ++i) count += FdHooks[i](fds + count, 16 - count);
  if (real_ms < 0) real_ms = 0;
  timespec timeout;
  timeout.tv_sec = static_cast<time_t>(real_ms / 1000);
  timeout.tv_nsec =
      static_cast<long>((real_ms - timeout.tv_sec * 1000.0) * 1e6);  // exact, as fmod() would be
  bool news = ppoll(fds, count, &timeout, nullptr) > 0;
  if (WakePipe[0] >= 0 && (fds[0].revents & POLLIN)) {
    char drain[16];
    while (read(WakePipe[0], drain, sizeof drain) > 0) {
    }
  }
  CallEach(WakeHooks);
  // Input came: the program is about to act on it, so no sleep until it has.
  if (news) PcActivity();
  PcBus.polls_to_look = 0;  // what woke the sleep is taken in now
  NextServiceMs = 0;
  PcPoll();
}

double PcRealNowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}
