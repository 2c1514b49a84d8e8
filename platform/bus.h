// The bus of the PC layer: port I/O to the device models, interrupt vectors,
// the interrupt flag and the delivery of interrupts, the machine's settings,
// and the idle machinery that keeps a polling program cheap.
//
// Every device model includes this header and nothing above it: a device
// attaches to the bus with the hooks it needs, and the bus calls them
// (servicing, the fds a sleep waits on, what to show before a sleep).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

struct pollfd;

// ---- settings -----------------------------------------------------------------

// A setting of the machine (an environment variable DOORPC_<name>), or `fallback`.
std::string PcSetting(const char* name, const std::string& fallback = "");

// The settings that a file gives (PcLoadSettingsFile, settings.h), behind
// the environment: DOORPC_<name> = `value`, `where` its file and line.
void PcClearFileSettings();
void PcAddFileSetting(const std::string& name, const std::string& value, const std::string& where);
// The file's value of DOORPC_<name>, or nullptr; `where` is its file and line.
const std::string* PcSettingInFile(const char* name, std::string& where);

// Ends the program on a bad setting with a message that says what was expected.
[[noreturn]] void PcSettingError(const char* name, const std::string& value, const char* expected);
// Ends a start that cannot go on: every device's `abort`, then `message` on
// standard error (there is no screen yet) and `exit_code`.
[[noreturn]] void PcStartFailure(const std::string& message, int exit_code);
// The message of the failure that ends the start, for a device's `abort`.
const std::string& PcStartFailureMessage();

// ---- the chip trace -----------------------------------------------------------

// A program's misuse of the machine, one line each in the file DOORPC_TRACE
// names (appended to; off without the setting): a port no device decodes, a
// write to a read-only register, an end of interrupt with nothing in service, a
// command word the models do not take. For whoever ports a driver to it.
// Read once, after the devices attached (PcStart).
void PcTraceStart();
void PcTrace(const char* device, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- ports, interrupts ------------------------------------------------------

// Inline below: a driver makes five accesses for every byte it sends.
inline uint8_t PcInb(uint16_t port);
inline void PcOutb(uint16_t port, uint8_t value);

// Interrupt vectors 0-255. A handler runs on the program's own thread, from
// inside a PC-layer call, when its device raises the line and nothing masks it.
using PcIsr = void (*)();
PcIsr PcGetVector(int vector);
void PcSetVector(int vector, PcIsr isr);

inline void PcCli();  // interrupt flag off
inline void PcSti();  // interrupt flag on
inline bool PcInterruptsEnabled();

// ---- idle ---------------------------------------------------------------------

// Services the devices, delivers pending interrupts, acts on a pending signal
// and keeps the sysop's terminal current. Every PC-layer call runs it; a
// program never needs to call it.
void PcPoll();

// A poll of the program that found nothing new (no key, no byte, same status),
// from one of the sources below. The same source polled again with no other
// work in between is a program going round a wait: the devices hand out what
// they gathered, and once that has gone on for a while of host time the
// machine sleeps until input arrives or the next clock tick.
constexpr uint32_t kPollKeyboard = 1u << 31;  // the key test
constexpr uint32_t kPollClock = 1u << 30;     // the time of day, the tick count
constexpr uint32_t kPollProgram = 1u << 29;   // a wait of the program's own (the kit's, the door's)
inline void PcIdlePoll(uint32_t source = kPollProgram);
// PcPoll and then PcIdlePoll(source) in one call: the clock's reads, which a
// driver makes for every byte it sends.
inline void PcPollThenIdle(uint32_t source);
// A status register: the low bits of its port pick one of the others (a
// shared bit only makes a wait show a little sooner).
constexpr uint32_t PcPollPort(uint16_t port) { return 1u << (port & 15); }

// Something happened (a key arrived, the program wrote output): no sleep soon.
inline void PcActivity();

// Sleeps until input may have arrived or `real_ms` milliseconds have passed.
void PcWaitForNews(double real_ms);

// How often, in host time, the devices are serviced while the program runs:
// the bus's own round, a line's look for input and the keyboard's.
constexpr double kServiceIntervalMs = 1;

// ---- within the PC layer --------------------------------------------------------

// A device model on the bus. Every hook may be left out; name the ones used.
struct PcDevice {
  const char* name = "";
  uint16_t first_port = 0;
  uint16_t port_count = 0;
  // Bit n: the register at first_port + n is a status register, which a
  // program polls; a read that shows what the last one showed is a poll of nothing.
  uint8_t status_registers = 0;
  uint8_t (*in)(uint16_t port) = nullptr;
  void (*out)(uint16_t port, uint8_t value) = nullptr;
  void (*service)() = nullptr;                       // move data between host and model; called often
  int (*wait_fds)(pollfd* fds, int room) = nullptr;  // fds whose readiness is news for this device
  double (*real_ms_to_news)() =
      nullptr;  // host ms until the device has news of its own accord (a byte leaves the shifter), or -1
  double (*real_ms_to_tick)() = nullptr;  // host ms until what a polling program waits for comes (a clock
                                          // tick, a key's deadline), or -1
  void (*idle)() =
      nullptr;  // the program polls and finds nothing, or is about to sleep: hand out what was gathered
  void (*sleep)() = nullptr;      // the machine sleeps now: show what is pending
  void (*wake)() = nullptr;       // a sleep has ended: take in what came
  void (*attention)() = nullptr;  // PcRaiseAttention was called: act on it, on the program's thread
  void (*hangup)() = nullptr;  // an end signal (SIGHUP, SIGTERM, SIGINT, SIGQUIT): the caller is gone before
                               // the exit procedure runs
  void (*shutdown)() = nullptr;  // called once as the program ends, after the exit procedure
  void (*abort)() = nullptr;     // a bad setting ends the program at once: give back what was taken
};
// Ends the program when a port of the device is one an attached device has.
void PcAttachDevice(const PcDevice& device);

// From a device's `in`: the status register just read is known to stay as it
// is for `quiet_ms` (a paced transmitter busy): the program sleeps through it.
// The bus acts on it once `in` has returned.
void PcStatusQuiet(double quiet_ms);

// The interrupt controller model, when one is attached: returns the vector of
// the highest pending unmasked request and marks it in service, or -1.
void PcSetInterruptAcknowledge(int (*acknowledge)());
// The controller's output to the CPU (INTR): true while a request waits for
// the acknowledge. The controller sets it whenever it can have changed, so
// the bus asks for a vector only while it is up.
void PcSetInterruptRequest(bool up);

// The wake-up of a sleep from a signal handler; set up once at the start.
void BusStart();
// For a program the machine runs, between fork and exec: the host's timer
// slack as the door was given it (the machine's own is finer).
void PcRestoreHostTimerSlack();

// Async-signal-safe. Attention: the `attention` hooks run at the next call
// into the machine. Wake: a sleep ends now.
void PcRaiseAttention();
void PcWake();

// As a hang-up: the program ends (exit code 0) at the next call into the
// machine. Async-signal-safe: the end signals come here too.
void PcRequestEnd();
bool PcTakeEndRequest();  // true once for each request
bool PcEndRequested();    // whether a request waits, without taking it

// The signals of a program on this machine, the door's and doorwatch's alike:
// SIGTERM, SIGHUP, SIGINT and SIGQUIT, and every other signal whose default
// would end the process on the spot (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGPOLL, SIGSTKFLT, SIGPWR, SIGXCPU, the real-time signals) are end
// requests (PcRequestEnd); of the others only those still at their default
// are taken, so a profiler's or a parent's choice stands. SIGPIPE is ignored.
// Sets up the wake-up too.
void PcInstallEndSignals();
int PcEndSignal();  // the signal of the last end request, 0 when none came

// For a program the door runs, while the machine waits for it and serves no device:
void PcAttend();           // the `attention` hooks, when raised (an end signal ends the program here)
int PcWakeFd();            // readable when a signal handler woke the machine; -1 before BusStart
void PcHandOutGathered();  // what the devices hold for the host (a line's batched bytes) leaves now
void PcShowPending();      // every `sleep` hook: what is pending is shown (the video file's state)

void PcHangUpDevices();    // every `hangup` hook
void PcShutDownDevices();  // every `shutdown` hook, once: the devices leave the bus

double PcRealNowMs();               // host monotonic clock, milliseconds
unsigned long PcInterruptsTaken();  // handler runs so far: a change is news the program has not seen

// ---- the fast paths, inline ---------------------------------------------------------
//
// The common case of a port access (a decoded port, no look at the clock due,
// the idle bookkeeping's first look) runs in the caller; everything else out
// of line in bus.cpp. The bus's state that these paths touch is kept here
// for them; nothing but bus.cpp and this section uses it.

constexpr int kPcDecodedPorts = 1024;  // the PC decodes 10 bits of an I/O address
constexpr int kPcMaxPortDevices = 32;
struct PcPortHooks {
  uint8_t (*in)(uint16_t port);
  void (*out)(uint16_t port, uint8_t value);
};
struct PcBusState {
  // Counts the calls down to the bus's next look (clock, signal, interrupt
  // request); set to 0 from signal handlers when there is more to do.
  volatile sig_atomic_t polls_to_look;
  bool interrupt_flag;
  bool interrupt_request;  // the controller's INTR output
  // Idle detection (bus.cpp says how): the sources polled with nothing found
  // since the last activity, those polled again, and since when (-1: not timed).
  uint32_t idle_sources;
  uint32_t repeated_sources;
  bool repeating;
  double idle_since_ms;
  double status_quiet_ms;  // what the device's `in` said of the read just made (PcStatusQuiet), or -1
  // For each decoded port the number of the device that answers (0: none),
  // the devices' port hooks by that number, the status registers among the
  // ports (one bit each) and the value the program read last from each.
  uint8_t port_device[kPcDecodedPorts];
  PcPortHooks hooks[kPcMaxPortDevices + 1];
  uint32_t status_ports[kPcDecodedPorts / 32];
  uint8_t last_status[kPcDecodedPorts];
};
extern PcBusState PcBus;

uint8_t PcInbAny(uint16_t port);  // the whole path of a read
void PcOutbAny(uint16_t port, uint8_t value);
void PcLookNow();                                    // the bus's look: clock, services, signals, interrupts
void PcStatusPolled(uint16_t port, bool unchanged);  // a status read after PcStatusQuiet
void PcIdlePollAgain(uint32_t source);

inline void PcIdlePoll(uint32_t source) {
  if (PcBus.idle_sources & source)
    PcIdlePollAgain(source);
  else
    PcBus.idle_sources |= source;
}

inline void PcPollThenIdle(uint32_t source) {
  if (--PcBus.polls_to_look <= 0) PcLookNow();
  PcIdlePoll(source);
}

inline void PcActivity() {
  PcBus.idle_sources = 0;
  PcBus.repeated_sources = 0;
  PcBus.repeating = false;
  PcBus.idle_since_ms = -1;
}

// A decoded port's read, a status register's bookkeeping with it: both paths of PcInb.
inline uint8_t PcInDecoded(uint16_t port) {
  unsigned index = PcBus.port_device[port];
  uint8_t value = index ? PcBus.hooks[index].in(port) : 0xFF;  // an empty bus reads all ones
  bool unchanged = false;
  if (PcBus.status_ports[port / 32] & (1u << (port % 32))) {
    unchanged = PcBus.last_status[port] == value;
    PcBus.last_status[port] = value;
  }
  if (PcBus.status_quiet_ms >= 0)
    PcStatusPolled(port, unchanged);
  else if (unchanged && PcBus.interrupt_flag)
    PcIdlePoll(PcPollPort(port));
  return value;
}

inline uint8_t PcInb(uint16_t port) {
  if (port >= kPcDecodedPorts || PcBus.polls_to_look <= 0) return PcInbAny(port);
  uint8_t value = PcInDecoded(port);
  if (--PcBus.polls_to_look <= 0) PcLookNow();
  return value;
}

inline void PcOutb(uint16_t port, uint8_t value) {
  if (port >= kPcDecodedPorts || PcBus.polls_to_look <= 0) return PcOutbAny(port, value);
  if (unsigned index = PcBus.port_device[port]) PcBus.hooks[index].out(port, value);
  if (--PcBus.polls_to_look <= 0) PcLookNow();
}

inline void PcCli() { PcBus.interrupt_flag = false; }
inline void PcSti() {
  PcBus.interrupt_flag = true;
  if (PcBus.interrupt_request) PcBus.polls_to_look = 0;
}
inline bool PcInterruptsEnabled() { return PcBus.interrupt_flag; }
