// Four 8250/16550A UARTs at the PC's COM port addresses, each wired to a line.
//
// One function, LevelChanged, derives a UART's interrupt line from its enabled
// causes after every register access that can change one and every event,
// gated by MCR OUT2, and the 8259 is told when the line changes (Recompute
// does both; an LSR read tells it last); nothing raises an interrupt anywhere
// else. A UART takes bytes from its line only while its
// receive FIFO has room, so the kernel's buffer is the flow control and no
// byte is lost between the line and the program. A byte the program writes
// goes straight to the line, which gathers the bytes into few system calls;
// the holding register shows full while the line takes no more.
// On a paced line (option pace) the bytes leave one by one at the bit rate
// instead, through a holding register and a shift register as on the chip.
#include "platform/uart.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <string>

#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/com_ports.h"
#include "platform/lines.h"
#include "platform/pic.h"
#include "platform/testing.h"
#include "platform/uart_regs.h"

// ---- the chip ------------------------------------------------------------------------

constexpr int kFifoSize = 16;
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};

// ---- state: owned by this module ------------------------------------------------------

struct Uart {
  uint16_t base = 0;
  int irq = 0;
  Line line;
  uint8_t ier = 0, lcr = kLcr8N1, mcr = 0, scr = 0;
  uint16_t divisor = 12;  // 9600 bps
  bool fifo_on = false;
  int trigger = 1;
  uint8_t rx[kFifoSize] = {};
  int rx_head = 0, rx_count = 0;
  bool overrun = false;
  // Transmitter-empty interrupt pending: set whenever the holding register
  // empties and when its interrupt is enabled while it is empty; cleared by an
  // IIR read that shows it and by the next THR write.
  bool thr_pending = false;
  // Character time-out pending: bytes below the trigger level wait and the
  // line has nothing more to give; cleared by an RBR read and a receive FIFO reset.
  bool timeout_pending = false;
  uint8_t modem_inputs = 0;  // CTS, DSR, RI, DCD as last seen
  uint8_t modem_deltas = 0;  // their changes since the last MSR read
  // Carrier came or went and the machine has not slept since: a program that
  // polls for it without an interrupt must get one more look before a sleep.
  bool carrier_news = false;
  bool lsr_polled = false;  // the program polls for data: receive without the interrupt
  bool level = false;       // the interrupt line as last driven
  // The paced transmitter: the holding register (the transmit FIFO while the
  // FIFO is on) and the shift register, which sends its byte in one character time.
  std::string tx_hold;
  bool shifting = false;
  uint8_t shift_byte = 0;
  double shift_done_ms = 0;   // host time at which the shifted byte has left
  bool thr_was_empty = true;  // the transmitter-empty interrupt is raised when the holding register empties
};

static Uart Uarts[kComPorts];
constexpr uint16_t kBases[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
static const int kStandardIrq[kComPorts] = {4, 3, 4, 3};
static bool Attached = false;

Line& UartLine(int com) { return Uarts[(com - 1) & 3].line; }

bool PcCarrierLossIsFinal(uint16_t base) {
  for (const Uart& u : Uarts)
    if (u.base == base) return LineLossIsFinal(u.line);
  return false;
}

// ---- the interrupt line ---------------------------------------------------------------

static int RxCapacity(const Uart& u) { return u.fifo_on ? kFifoSize : 1; }
static bool Loopback(const Uart& u) { return u.mcr & kMcrLoop; }

static bool Paced(const Uart& u) { return u.line.settings.pace && !Loopback(u) && u.line.connected; }

static bool ThrEmpty(const Uart& u) {
  return Loopback(u) || !u.line.connected || (u.tx_hold.empty() && !LineBatchFull(u.line));
}

// The cause a 16550A reports, highest priority first.
static uint8_t Cause(const Uart& u) {
  bool data = u.ier & kIerReceivedData;
  if ((u.ier & kIerLineStatus) && u.overrun) return kIirLineStatus;
  if (data && u.fifo_on && u.timeout_pending && u.rx_count > 0) return kIirTimeout;
  if (data && u.rx_count >= (u.fifo_on ? u.trigger : 1)) return kIirReceivedData;
  if ((u.ier & kIerThrEmpty) && u.thr_pending) return kIirThrEmpty;
  if ((u.ier & kIerModemStatus) && u.modem_deltas) return kIirModemStatus;
  return kIirNone;
}

static uint8_t IirValue(const Uart& u) {
  return static_cast<uint8_t>(Cause(u) | (u.fifo_on ? kIirFifoOn : 0));
}

// COM1 and COM3 (and COM2 and COM4) share a line; OUT2 decides who drives it.
static void DriveLine(int irq) {
  bool line = false;
  for (const Uart& other : Uarts)
    if (other.irq == irq && other.level) line = true;
  PicSetIrq(irq, line);
}

// The level the causes give; true when it differs from the line as last driven.
static inline bool LevelChanged(Uart& u) {
  bool level = Cause(u) != kIirNone && (u.mcr & kMcrOut2);
  if (level == u.level) return false;
  u.level = level;
  return true;
}

// Inline: it follows nearly every access, and most often finds the line as it was.
static inline void Recompute(Uart& u) {
  if (LevelChanged(u)) DriveLine(u.irq);
}

// ---- receiving --------------------------------------------------------------------------

static void RxPush(Uart& u, uint8_t byte) {
  if (u.rx_count == RxCapacity(u)) {
    u.overrun = true;  // only loopback can overrun: the line waits while the FIFO is full
    return;
  }
  u.rx[(u.rx_head + u.rx_count) % kFifoSize] = byte;
  ++u.rx_count;
  assert(u.rx_count <= RxCapacity(u));
}

static void RxClear(Uart& u) {
  u.rx_head = u.rx_count = 0;
  u.timeout_pending = false;
}

static bool Receiving(const Uart& u) {
  return u.line.opened && !Loopback(u) && ((u.ier & kIerReceivedData) || u.lsr_polled);
}

static void NoteModemInputs(Uart& u, uint8_t inputs) {
  uint8_t changed = inputs ^ u.modem_inputs;
  if (changed & kMsrCts) u.modem_deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) u.modem_deltas |= kMsrDeltaDsr;
  if (changed & kMsrDcd) {
    u.modem_deltas |= kMsrDeltaDcd;
    u.carrier_news = true;
  }
  if ((u.modem_inputs & kMsrRi) && !(inputs & kMsrRi)) u.modem_deltas |= kMsrTrailingRi;
  u.modem_inputs = inputs;
}

// Inline: a driver that sends reads MSR for every byte, and finds it as it was.
static inline void UpdateModemInputs(Uart& u) {
  uint8_t inputs;
  if (Loopback(u))
    inputs = (u.mcr & kMcrRts ? kMsrCts : 0) | (u.mcr & kMcrDtr ? kMsrDsr : 0) |
             (u.mcr & kMcrOut1 ? kMsrRi : 0) | (u.mcr & kMcrOut2 ? kMsrDcd : 0);
  else
    inputs = LineModemInputs(u.line);
  if (inputs != u.modem_inputs) NoteModemInputs(u, inputs);
}

static void Pull(Uart& u) {
  if (!Receiving(u)) return;
  int room = RxCapacity(u) - u.rx_count;
  if (room > 0) {
    uint8_t bytes[kFifoSize];
    size_t got = LineRead(u.line, bytes, static_cast<size_t>(room));
    for (size_t i = 0; i < got; ++i) RxPush(u, bytes[i]);
    if (static_cast<int>(got) < room && u.rx_count > 0)
      u.timeout_pending = true;  // the line has nothing more
  }
  UpdateModemInputs(u);
}

// ---- transmitting -------------------------------------------------------------------------

// One character on the wire: a start bit, 5-8 data bits, the parity bit, 1 or
// 2 stop bits (1.5 with 5 data bits), at 115200 / divisor bits a second of the
// machine's clock.
static double CharacterRealMs(const Uart& u) {
  int data_bits = 5 + (u.lcr & kLcrWordLengthMask);
  double stop_bits = (u.lcr & kLcrTwoStopBits) ? (data_bits == 5 ? 1.5 : 2) : 1;
  double bits = 1 + data_bits + ((u.lcr & kLcrParityEnable) ? 1 : 0) + stop_bits;
  double divisor = u.divisor ? u.divisor : 65536;  // the chip takes 0 as 65536
  return bits * divisor / kUartClockHz * 1000 * ClockRealMsPerMachineMs();
}

// The shift register hands its byte to the line once its character time is up
// and takes the next from the holding register, which thereby empties.
static void Shift(Uart& u) {
  if (!Paced(u)) {
    u.tx_hold.clear();  // no carrier: the bytes go nowhere
    u.shifting = false;
    return;
  }
  double now = PcRealNowMs();
  bool sent = false;
  for (;;) {
    double start = now;
    if (u.shifting) {
      if (now < u.shift_done_ms) break;
      LineQueue(u.line, u.shift_byte);
      sent = true;
      u.shifting = false;
      start = u.shift_done_ms;  // the next byte followed at once
    }
    if (u.tx_hold.empty()) break;
    u.shift_byte = static_cast<uint8_t>(u.tx_hold[0]);
    u.tx_hold.erase(0, 1);
    u.shifting = true;
    u.shift_done_ms = start + CharacterRealMs(u);
  }
  // The holding register holds what the FIFO holds; a byte in the shift register has its time.
  assert(u.tx_hold.size() <= static_cast<size_t>(kFifoSize) && (!u.shifting || u.shift_done_ms > 0));
  if (sent) LineFlush(u.line);
}

// After everything that can empty or fill the holding register: the chip
// raises the transmitter-empty interrupt as it empties. True when it did.
static bool UpdateThrEmpty(Uart& u) {
  bool empty = ThrEmpty(u);
  bool emptied = empty && !u.thr_was_empty;
  if (emptied) u.thr_pending = true;
  u.thr_was_empty = empty;
  return emptied;
}

// True when the write can have changed a cause of the interrupt: on a plain
// line only the transmitter's own (and the modem's, when the write found the
// caller gone).
static bool Transmit(Uart& u, uint8_t byte) {
  bool others = true;
  if (Loopback(u)) {
    RxPush(u, byte);
    u.timeout_pending =
        u.rx_count < u.trigger;  // the byte was the last for now; more are on their way otherwise
  } else if (Paced(u)) {
    Shift(u);
    // A byte written while the holding register is full overwrites nothing
    // that was sent, and is lost, as on the chip.
    if (u.tx_hold.size() < static_cast<size_t>(u.fifo_on ? kFifoSize : 1))
      u.tx_hold += static_cast<char>(byte);
    Shift(u);
  } else {
    LineSend(u.line, byte);
    uint8_t deltas = u.modem_deltas;
    if (!u.line.connected) UpdateModemInputs(u);  // the write found the caller gone
    others = u.modem_deltas != deltas;
  }
  // Writing THR clears the interrupt; it comes again as soon as the holding register is empty.
  u.thr_pending = false;
  u.thr_was_empty = false;
  UpdateThrEmpty(u);
  return others || (u.ier & kIerThrEmpty);
}

// ---- registers -------------------------------------------------------------------------------

// Each UART's registers begin at a multiple of their count.
static_assert(kBases[0] % kUartPortCount == 0 && kBases[1] % kUartPortCount == 0 &&
                  kBases[2] % kUartPortCount == 0 && kBases[3] % kUartPortCount == 0,
              "the register offsets");
constexpr uint16_t RegisterOf(uint16_t port) { return port & (kUartPortCount - 1); }

// Host ms until the holding register of a paced line empties; -1 when it is empty.
static double RealMsToThrEmpty(const Uart& u) {
  if (!Paced(u) || u.tx_hold.empty()) return -1;
  double left = u.shift_done_ms - PcRealNowMs();
  return left > 0 ? left : 0;
}

// The status registers a driver polls. `causes` is set when the read can have
// changed a cause of the interrupt.
[[gnu::always_inline]] static inline uint8_t ReadLsr(Uart& u, bool& causes) {
  u.lsr_polled = true;
  causes = UpdateThrEmpty(u) || u.overrun;
  uint8_t lsr = (u.rx_count ? kLsrDataReady : 0) | (u.overrun ? kLsrOverrun : 0) |
                (u.thr_was_empty ? kLsrThrEmpty : 0) |
                (u.thr_was_empty && !(Paced(u) && u.shifting) ? kLsrTransmitterEmpty : 0);
  u.overrun = false;
  if (u.line.settings.pace) {
    double quiet_ms = RealMsToThrEmpty(u);
    if (quiet_ms >= 0) PcStatusQuiet(quiet_ms);  // the bus lets the program sleep through it
  }
  return lsr;
}

[[gnu::always_inline]] static inline uint8_t ReadMsr(Uart& u, bool& causes) {
  if (!Loopback(u)) {
    LineCheckEnd(u.line);                               // DCD as the line is now, not as it was last read
    if (!u.line.connected) causes = UpdateThrEmpty(u);  // a line gone takes every byte
  }
  UpdateModemInputs(u);
  uint8_t msr = u.modem_inputs | u.modem_deltas;
  causes = causes || u.modem_deltas != 0;
  u.modem_deltas = 0;
  return msr;
}

// `causes` is set when the read can have changed a cause of the interrupt.
static uint8_t ReadRegister(Uart& u, uint16_t offset, bool& causes) {
  bool dlab = u.lcr & kLcrDivisorAccess;
  switch (offset) {
    case kUartRbr: {  // kUartDll with DLAB
      if (dlab) return static_cast<uint8_t>(u.divisor & 0xFF);
      if (u.rx_count == 0) return 0;
      uint8_t byte = u.rx[u.rx_head];
      u.rx_head = (u.rx_head + 1) % kFifoSize;
      --u.rx_count;
      u.timeout_pending = false;
      causes = true;
      return byte;
    }
    case kUartIer:
      return dlab ? static_cast<uint8_t>(u.divisor >> 8) : u.ier;
    case kUartIir: {
      UpdateThrEmpty(u);
      uint8_t iir = IirValue(u);
      if ((iir & kIirIdMask) == kIirThrEmpty) u.thr_pending = false;
      causes = true;
      return iir;
    }
    case kUartLcr:
      return u.lcr;
    case kUartMcr:
      return u.mcr;
    case kUartLsr:
      return ReadLsr(u, causes);
    case kUartMsr:
      return ReadMsr(u, causes);
    default:
      return u.scr;
  }
}

// The line is taken at the program's first access to the port.
static void Open(Uart& u) {
  if (u.line.opened) return;
  LineOpen(u.line);
  UpdateThrEmpty(u);
}

// Every read but a driver's own for each byte it sends.
[[gnu::noinline]] static uint8_t InAny(Uart& u, uint16_t offset) {
  Open(u);
  bool causes = false;
  if (u.line.settings.pace) {
    Shift(u);  // the pace is finer than anything else here
    causes = UpdateThrEmpty(u);
  }
  uint8_t value = ReadRegister(u, offset, causes);
  if (causes) Recompute(u);
  return value;
}

[[gnu::noinline]] static uint8_t InMsr(Uart& u) {
  bool causes = false;
  uint8_t value = ReadMsr(u, causes);
  if (causes) Recompute(u);
  return value;
}

// The line's level has changed: the 8259 is told, and the read returns `value`.
[[gnu::noinline]] static uint8_t Driven(Uart& u, uint8_t value) {
  DriveLine(u.irq);
  return value;
}

// A driver reads MCR, LSR and MSR for every byte it sends. MCR and LSR take a
// path without a call (so without registers saved and restored) when nothing
// changed; every other path ends in a call of its own.
[[gnu::always_inline]] static inline uint8_t In(Uart& u, uint16_t offset) {
  if (!u.line.opened || u.line.settings.pace) return InAny(u, offset);
  if (offset == kUartMcr) return u.mcr;
  if (offset == kUartMsr) return InMsr(u);
  if (offset != kUartLsr) return InAny(u, offset);
  bool causes = false;
  uint8_t value = ReadLsr(u, causes);
  if (causes && LevelChanged(u)) return Driven(u, value);
  return value;
}

// False when nothing changed: a driver sets the bits it needs before every byte it sends.
static bool WriteModemControl(Uart& u, uint8_t value) {
  uint8_t old = u.mcr;
  u.mcr = value & kMcrAll;
  if (u.mcr == old) return false;
  if (!Loopback(u)) {
    // Entering loopback cuts the outputs off from the line; nothing is said to it.
    if ((old ^ u.mcr) & kMcrRts) LineSetRts(u.line, u.mcr & kMcrRts);
    if ((old ^ u.mcr) & kMcrDtr) LineSetDtr(u.line, u.mcr & kMcrDtr);  // off: a hang-up
  }
  UpdateModemInputs(u);
  UpdateThrEmpty(u);
  return true;
}

// For the chip trace; out of the way of the register writes a driver makes for every byte.
[[gnu::cold, gnu::noinline]] static void TraceReadOnlyWrite(const Uart& u, uint16_t offset, uint8_t value) {
  PcTrace("UART", "OUT %02Xh to %03Xh, the %s: read-only here", value, u.base + offset,
          offset == kUartLsr ? "LSR" : "MSR");
}

// True when the write can have changed a cause of the interrupt: one to IER
// or FCR, one that changes MCR, one to THR as Transmit says.
static bool WriteRegister(Uart& u, uint16_t offset, uint8_t value) {
  bool dlab = u.lcr & kLcrDivisorAccess;
  switch (offset) {
    case kUartThr:  // kUartDll with DLAB
      if (dlab) {
        u.divisor = static_cast<uint16_t>((u.divisor & 0xFF00) | value);
        LineSetFormat(u.line, u.divisor, u.lcr);
        return false;
      }
      return Transmit(u, value);
    case kUartIer:  // kUartDlm with DLAB
      if (dlab) {
        u.divisor = static_cast<uint16_t>((u.divisor & 0x00FF) | (value << 8));
        LineSetFormat(u.line, u.divisor, u.lcr);
        return false;
      } else {
        bool was_enabled = u.ier & kIerThrEmpty;
        u.ier = value & kIerAll;
        if ((u.ier & kIerThrEmpty) && !was_enabled && ThrEmpty(u)) u.thr_pending = true;
        return true;
      }
    case kUartFcr: {
      bool on = value & kFcrEnable;
      if (on != u.fifo_on || (value & kFcrClearRx)) RxClear(u);
      u.fifo_on = on;
      u.trigger = kTriggerLevels[value >> kFcrTriggerShift];
      return true;
    }
    case kUartLcr: {
      uint8_t old = u.lcr;
      u.lcr = value;
      if ((old ^ value) & kLcrFormatMask) LineSetFormat(u.line, u.divisor, u.lcr);
      return false;
    }
    case kUartMcr:
      return WriteModemControl(u, value);
    case kUartScr:
      u.scr = value;
      return false;
    default:  // LSR and MSR are read-only here (their writes are the chip's factory test)
      TraceReadOnlyWrite(u, offset, value);
      return false;
  }
}

[[gnu::always_inline]] static inline void Out(Uart& u, uint16_t offset, uint8_t value) {
  // ... and writes it back as it was.
  if (offset == kUartMcr && u.line.opened && (value & kMcrAll) == u.mcr) return;
  Open(u);
  if (offset == kUartThr && !(u.lcr & kLcrDivisorAccess)) {
    if (Transmit(u, value)) Recompute(u);
    PcActivity();  // a byte written: the program works
    return;
  }
  if (WriteRegister(u, offset, value)) Recompute(u);
}

// ---- the bus's hooks -----------------------------------------------------------------------

// One pair of port hooks for each UART's range, so that an access finds its chip at once.
template <int N>
static uint8_t InCom(uint16_t port) {
  return In(Uarts[N], RegisterOf(port));
}
template <int N>
static void OutCom(uint16_t port, uint8_t value) {
  Out(Uarts[N], RegisterOf(port), value);
}
static uint8_t (*const kInHooks[kComPorts])(uint16_t) = {InCom<0>, InCom<1>, InCom<2>, InCom<3>};
static void (*const kOutHooks[kComPorts])(uint16_t, uint8_t) = {OutCom<0>, OutCom<1>, OutCom<2>, OutCom<3>};

static void Service() {
  double now = -1;  // read once, and only for a line in use
  for (Uart& u : Uarts) {
    if (!u.line.opened) continue;
    if (now < 0) now = PcRealNowMs();
    if (u.line.settings.pace) {
      Shift(u);  // the pace is finer than the interval
      UpdateThrEmpty(u);
      Recompute(u);
    }
    if (!LineServiceDue(u.line, now)) continue;
    Pull(u);
    LineFlushHeld(u.line, now);
    UpdateThrEmpty(u);
    Recompute(u);
  }
}

static void Idle() {
  for (Uart& u : Uarts) {
    if (!u.line.opened) continue;
    if (LineWantsOutput(u.line)) LineFlush(u.line);
    Pull(u);
    Shift(u);
    UpdateThrEmpty(u);
    Recompute(u);
  }
}

// Input is news only while the FIFO has room for it; otherwise the sleep would spin.
static int WaitFds(pollfd* fds, int room) {
  int count = 0;
  for (const Uart& u : Uarts)
    if (u.line.opened)
      count += LineWaitFds(u.line, Receiving(u) && u.rx_count < RxCapacity(u), fds + count, room - count);
  return count;
}

// A paced byte leaves the shift register by itself: the machine's sleep ends
// then. A change of carrier is news once, so the sleep that would follow it
// (a release until the next second) does not hide it from a program that polls.
static double RealMsToNews() {
  double soonest = -1;
  double now = -1;  // read only for a paced line's byte
  for (Uart& u : Uarts) {
    if (u.carrier_news) {
      u.carrier_news = false;
      soonest = 0;
    }
    double key = u.line.opened ? LineRealMsToKeyDeadline(u.line) : -1;  // a caller's ESC on its own
    if (key >= 0 && (soonest < 0 || key < soonest)) soonest = key;
    if (!Paced(u) || !u.shifting) continue;
    if (now < 0) now = PcRealNowMs();
    double left = u.shift_done_ms > now ? u.shift_done_ms - now : 0;
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return soonest;
}

static void HangUp() {
  for (Uart& u : Uarts) {
    LineHangUp(u.line);
    UpdateModemInputs(u);
    UpdateThrEmpty(u);
    Recompute(u);
  }
}

static void Shutdown() {
  for (Uart& u : Uarts) {
    if (Paced(u)) {
      // The last few bytes leave with the rest, unpaced, rather than never.
      if (u.shifting) LineQueue(u.line, u.shift_byte);
      for (char c : u.tx_hold) LineQueue(u.line, static_cast<uint8_t>(c));
      u.tx_hold.clear();
      u.shifting = false;
    }
    LineShutdown(u.line);
  }
}

bool UartCallerGone() {
  for (const Uart& u : Uarts)
    if (LineCallerGone(u.line)) return true;
  return false;
}

int UartHangUpFds(pollfd* fds, int room) {
  int count = 0;
  for (const Uart& u : Uarts) count += LineHangUpFds(u.line, fds + count, room - count);
  return count;
}

bool UartLinesUse(const struct stat& st) {
  for (const Uart& u : Uarts)
    for (int fd :
         {u.line.in_fd, u.line.out_fd, u.line.settings.kind == LineKind::kFd ? u.line.settings.fd : -1}) {
      struct stat line;
      if (fd >= 0 && fstat(fd, &line) == 0 && line.st_dev == st.st_dev && line.st_ino == st.st_ino)
        return true;
    }
  return false;
}

std::string PcHandOverLine(int com, int fd) {
  if (com < 1 || com > kComPorts) return "";
  Uart& u = Uarts[com - 1];
  if (!u.line.settings.handover || u.line.opened) return "";
  if (fd <= STDERR_FILENO && !u.line.settings.handed) return "";  // the standard streams, as without the file
  std::string unfit = LineFdUnfit(fd);
  if (!unfit.empty() || fd <= STDERR_FILENO) return unfit;
  LineSettings settings = u.line.settings;
  settings.kind = LineKind::kFd;
  settings.fd = fd;
  settings.handover = settings.handed = false;
  std::string name = "COM" + std::to_string(com);
  LinePrepare(u.line, settings, name.c_str());
  u.modem_inputs = LineModemInputs(u.line);
  Recompute(u);
  return "";
}

void UartStart() {
  for (int i = 0; i < kComPorts; ++i) {
    Uart& u = Uarts[i];
    LineShutdown(u.line);
    u = Uart();
    u.base = kBases[i];
    u.irq = kStandardIrq[i];
    std::string name = "COM" + std::to_string(i + 1);
    std::string value = PcSetting(name.c_str());
    LineSettings settings;
    std::string expected;
    if (value.empty()) {
      settings.handover = true;  // stdio, or what the program is handed
    } else if (!ParseLineSetting(value, settings, expected)) {
      PcSettingError(name.c_str(), value, expected.c_str());
    }
    LinePrepare(u.line, settings, name.c_str());
    if (settings.irq > 0) u.irq = settings.irq;
    u.modem_inputs = LineModemInputs(u.line);
  }
  for (Uart& u : Uarts) {
    Recompute(u);
    DriveLine(u.irq);  // as the 8259 was started: every line low unless driven
  }
  if (Attached) return;
  Attached = true;
  for (int i = 0; i < kComPorts; ++i)
    PcAttachDevice({.name = "16550A",
                    .first_port = Uarts[i].base,
                    .port_count = kUartPortCount,
                    .status_registers = (1 << kUartIir) | (1 << kUartLsr) | (1 << kUartMsr),
                    .in = kInHooks[i],
                    .out = kOutHooks[i]});
  // One set of hooks serves all four ports.
  PcAttachDevice({.name = "serial lines",
                  .service = Service,
                  .wait_fds = WaitFds,
                  .real_ms_to_news = RealMsToNews,
                  .idle = Idle,
                  .hangup = HangUp,
                  .shutdown = Shutdown});
}
