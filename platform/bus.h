// The bus of the PC layer: port I/O to the device models, interrupt vectors,
// the interrupt flag and the delivery of interrupts, the machine's settings,
// and the idle machinery that keeps a polling program cheap.
//
// Every device model includes this header and nothing above it: a device
// attaches to the bus with the hooks it needs, and the bus calls them
// (servicing, the fds a sleep waits on, what to show before a sleep).
#pragma once

#include <cstdint>
#include <string>

struct pollfd;

// ---- settings -----------------------------------------------------------------

// A setting of the machine (an environment variable DOORPC_<name>), or `fallback`.
std::string PcSetting(const char* name, const std::string& fallback = "");

// Ends the program on a bad setting with a message that says what was expected.
[[noreturn]] void PcSettingError(const char* name, const std::string& value, const char* expected);

// ---- ports, interrupts ------------------------------------------------------

uint8_t PcInb(uint16_t port);
void PcOutb(uint16_t port, uint8_t value);

// Interrupt vectors 0-255. A handler runs on the program's own thread, from
// inside a PC-layer call, when its device raises the line and nothing masks it.
using PcIsr = void (*)();
PcIsr PcGetVector(int vector);
void PcSetVector(int vector, PcIsr isr);

void PcCli();  // interrupt flag off
void PcSti();  // interrupt flag on
bool PcInterruptsEnabled();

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
void PcIdlePoll(uint32_t source = kPollProgram);
// PcPoll and then PcIdlePoll(source) in one call: the clock's reads, which a
// driver makes twice for every byte it sends.
void PcPollIdle(uint32_t source);
// A status register: the low bits of its port pick one of the others (a
// shared bit only makes a wait show a little sooner).
constexpr uint32_t PcPollPort(uint16_t port) { return 1u << (port & 15); }

// Something happened (a key arrived, the program wrote output): no sleep soon.
void PcActivity();

// Sleeps until input may have arrived or `real_ms` milliseconds have passed.
void PcWaitForNews(double real_ms);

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
  void (*service)() = nullptr;                      // move data between host and model; called often
  int (*wait_fds)(pollfd* fds, int room) = nullptr;  // fds whose readiness is news for this device
  double (*real_ms_to_news)() = nullptr;  // host ms until the device has news of its own accord (a byte leaves the shifter), or -1
  double (*real_ms_to_tick)() = nullptr;  // host ms until what a polling program waits for comes (a clock tick, a key's deadline), or -1
  void (*idle)() = nullptr;       // the program polls and finds nothing, or is about to sleep: hand out what was gathered
  void (*sleep)() = nullptr;      // the machine sleeps now: show what is pending
  void (*wake)() = nullptr;       // a sleep has ended: take in what came
  void (*attention)() = nullptr;  // PcRaiseAttention was called: act on it, on the program's thread
  void (*hangup)() = nullptr;     // an end signal (SIGHUP, SIGTERM, SIGINT, SIGQUIT): the caller is gone before the exit procedure runs
  void (*shutdown)() = nullptr;   // called once as the program ends, after the exit procedure
  void (*abort)() = nullptr;      // a bad setting ends the program at once: give back what was taken
};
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

// Async-signal-safe. Attention: the `attention` hooks run at the next call
// into the machine. Wake: a sleep ends now.
void PcRaiseAttention();
void PcWake();

// As a hang-up: the program ends (exit code 0) at the next call into the
// machine. Async-signal-safe: the end signals come here too.
void PcRequestEnd();
bool PcTakeEndRequest();  // true once for each request

// For a program the door runs, while the machine waits for it and serves no device:
void PcAttend();           // the `attention` hooks, when raised (an end signal ends the program here)
int PcWakeFd();            // readable when a signal handler woke the machine; -1 before BusStart
void PcHandOutGathered();  // what the devices hold for the host (a line's batched bytes) leaves now
void PcShowPending();      // every `sleep` hook: what is pending is shown (the video file's state)

void PcHangUpDevices();    // every `hangup` hook
void PcShutDownDevices();  // every `shutdown` hook, once: the devices leave the bus

double PcRealNowMs();  // host monotonic clock, milliseconds
unsigned long PcInterruptsTaken();  // handler runs so far: a change is news the program has not seen
