// The serial port driver: one 8250/16450/16550 UART programmed by port I/O.
// Reception is interrupt-driven into a 1024-byte ring; transmission polls the
// UART one byte at a time, with CTS and XON/XOFF flow control. Output that
// cannot leave waits as any wait does, and a caller who takes nothing for the
// whole of its budget is gone. A local session opens no port, and every
// operation then does nothing.
#include "doorkit/serial_port.h"

#include "doorkit/door.h"
#include "doorkit/session.h"
#include "doorkit/testing.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/com_ports.h"
#include "platform/pic_regs.h"
#include "platform/uart_regs.h"

// ---- state: owned by this module ------------------------------------------------
//
// PortInterrupt is the only writer of RxTail, RxBuffer and XoffReceived; the
// main flow is the only writer of RxHead. Each index is one 16-bit access, so
// the ring needs no lock.

static bool PortIsOpen = false;
static uint16_t PortBase = 0;
static uint8_t PortVector = 0;
static uint8_t PortIrqMask = 0;
static uint16_t PicBase = kPicMasterCommand;
static bool SecondPic = false;
static PcIsr SavedVector = nullptr;

static uint8_t RxBuffer[kRxBufferSize];
static volatile uint16_t RxHead = 0;
static volatile uint16_t RxTail = 0;

static bool CtsFlow = true;
static bool XonXoffFlow = true;
static volatile bool XoffReceived = false;

// The output wait: one budget for the whole time the transmitter is held (CTS
// low, XOFF, a line that takes nothing), renewed only once a byte has left.
static TickBudget SendBudget = {0, 0};
static int32_t SendBudgetTicks = 0;  // what the budget started with
static bool SendHeld = false;        // the last byte had to wait, and the budget runs
static bool SendEnding = false;      // the call ends: its last bytes get a moment only
static bool SendGivenUp = false;     // nothing more waits: every byte is dropped
static PortWaitHooks WaitHooks = {nullptr, nullptr};

// ---- the hardware ---------------------------------------------------------------------

constexpr uint8_t kMcrRaise = kMcrDtr | kMcrRts | kMcrOut2;  // 0Bh

constexpr uint8_t kXoff = 0x13, kXon = 0x11;
constexpr int kSendBudgetTicks = 2160;   // about 118.7 seconds
constexpr int kEndingBudgetTicks = 5;    // about a quarter of a second
constexpr int kHangUpBudgetTicks = 180;  // about 9.9 seconds
constexpr unsigned kModemPauseMs = 500, kModemPaceMs = 50;

struct PortEntry {
  uint16_t base;
  uint8_t vector;
  uint8_t mask;
};
static const PortEntry kPortTable[4] = {
    {0x3F8, 0x0C, 0x10}, {0x2F8, 0x0B, 0x08}, {0x3E8, 0x0C, 0x10}, {0x2E8, 0x0B, 0x08}};

// ---- the interrupt handler ----------------------------------------------------------------

// Stores a byte unless the ring is full: then the newest byte is dropped and
// the 1023 unread ones are kept (otherwise RxTail would reach RxHead and the
// ring would read as empty).
static void StoreByte(uint8_t b) {
  uint16_t next = static_cast<uint16_t>((RxTail + 1) % kRxBufferSize);
  if (next == RxHead) return;
  RxBuffer[RxTail] = b;
  RxTail = next;
}

static void PortInterrupt() {
  if ((PcInb(PortBase + kUartIir) & kIirCauseMask) == kIirReceivedData) {
    // Every byte the UART holds is taken, XON and XOFF too: with an
    // edge-triggered 8259, a byte left behind keeps the UART's line up and
    // no further interrupt would ever come.
    do {
      uint8_t b = PcInb(PortBase + kUartRbr);
      if (XonXoffFlow && b == kXoff) {
        XoffReceived = true;
      } else if (XonXoffFlow && b == kXon) {
        XoffReceived = false;
      } else {
        XoffReceived = false;  // any other byte releases a pending XOFF
        StoreByte(b);
      }
    } while (PcInb(PortBase + kUartLsr) & kLsrDataReady);
  }
  if (SecondPic) PcOutb(kPicSlaveCommand, kOcw2Eoi);
  PcOutb(kPicMasterCommand, kOcw2Eoi);
}

// ---- opening and closing ---------------------------------------------------------------------

void PortSetFifo(int16_t level) {
  uint8_t value;
  switch (level) {
    case 1:
      value = kFcrEnable | kFcrTrigger1;
      break;
    case 4:
      value = kFcrEnable | kFcrTrigger4;
      break;
    case 8:
      value = kFcrEnable | kFcrTrigger8;
      break;
    case 14:
      value = kFcrEnable | kFcrTrigger14;
      break;
    default:
      value = 0x00;
      break;  // FIFO off
  }
  PcOutb(PortBase + kUartFcr, value);
}

void PortOpen(int16_t port) {
  if (PortIsOpen || port < 1 || port > 4) return;
  int irq = DoorSession.IrqNumber;
  SecondPic = irq > 7;
  PicBase = SecondPic ? kPicSlaveCommand : kPicMasterCommand;
  const PortEntry& entry = kPortTable[port - 1];
  PortBase = entry.base;
  if (irq == 0) {
    PortVector = entry.vector;
    PortIrqMask = entry.mask;
  } else {
    PortVector = static_cast<uint8_t>(irq <= 7 ? kPicMasterVectors + irq : kPicSlaveVectors + irq - 8);
    PortIrqMask = static_cast<uint8_t>(1 << (irq % 8));
  }
  PcInb(PortBase + kUartRbr);
  PcInb(PortBase + kUartIir);
  PcCli();
  SavedVector = PcGetVector(PortVector);
  PcSetVector(PortVector, PortInterrupt);
  RxHead = 0;
  RxTail = 0;
  PcOutb(PortBase + kUartMcr, PcInb(PortBase + kUartMcr) | kMcrRaise);
  PcOutb(PortBase + kUartIer, kIerReceivedData);
  PcOutb(PicBase + kPicDataOffset, PcInb(PicBase + kPicDataOffset) & static_cast<uint8_t>(~PortIrqMask));
  PcSti();
  PortSetFifo(14);
  PortIsOpen = true;
}

void PortClose() {
  if (!PortIsOpen) return;
  PortIsOpen = false;
  PortSetFifo(0);
  PcCli();
  PcOutb(PicBase + kPicDataOffset, PcInb(PicBase + kPicDataOffset) | PortIrqMask);
  PcOutb(PortBase + kUartIer, 0x00);  // no interrupt causes
  PcOutb(PortBase + kUartMcr, PcInb(PortBase + kUartMcr) & static_cast<uint8_t>(~kMcrOut2));
  PcSetVector(PortVector, SavedVector);
  PcSti();
  PcOutb(PortBase + kUartMcr, PcInb(PortBase + kUartMcr) & static_cast<uint8_t>(~kMcrRts));  // DTR stays
}

// ---- line settings ----------------------------------------------------------------------------

// Rates above 115200 run at 115200 (divisor 1; the chip would take 0 as
// 65536); a rate that does not divide 115200 is rounded down to the next
// divisor, which runs a little faster than asked. With no port open the
// hardware is left alone.
void PortSetRate(int32_t rate) {
  if (rate <= 0 || !PortIsOpen) return;
  uint32_t divisor = kUartClockHz / static_cast<uint32_t>(rate);
  if (divisor == 0) divisor = 1;
  PcCli();
  uint8_t lcr = PcInb(PortBase + kUartLcr);
  PcOutb(PortBase + kUartLcr, lcr | kLcrDivisorAccess);
  PcOutb(PortBase + kUartDll, static_cast<uint8_t>(divisor & 0xFF));
  PcOutb(PortBase + kUartDlm, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  PcOutb(PortBase + kUartLcr, lcr);
  PcSti();
}

void PortSetFormat(int data_bits, int parity, int stop_bits) {
  if (!PortIsOpen || parity < 0 || parity > 2 || data_bits < 5 || data_bits > 8 || stop_bits < 1 ||
      stop_bits > 2)
    return;
  uint8_t value = static_cast<uint8_t>(data_bits - 5);
  if (stop_bits != 1) value |= kLcrTwoStopBits;
  if (parity == 1) value |= kLcrParityEnable | kLcrEvenParity;
  if (parity == 2) value |= kLcrParityEnable;  // odd
  PcCli();
  PcOutb(PortBase + kUartLcr, value);
  PcSti();
}

void PortSetLine(int32_t rate, int data_bits, int parity, int stop_bits) {
  if (!PortIsOpen) return;
  PortSetRate(rate);
  PortSetFormat(data_bits, parity, stop_bits);
}

// ---- receiving ---------------------------------------------------------------------------------

bool CharWaiting() { return RxHead != RxTail; }

uint8_t PortReadChar() {
  if (RxHead == RxTail) return 255;
  uint8_t b = RxBuffer[RxHead];
  RxHead = static_cast<uint16_t>((RxHead + 1) % kRxBufferSize);
  return b;
}

// With no port open there is no modem to lose: the carrier counts as present.
bool CarrierPresent() {
  if (!PortIsOpen) return true;
  return PcInb(PortBase + kUartMsr) & kMsrDcd;
}

bool CarrierLossIsFinal() { return PortIsOpen && PcCarrierLossIsFinal(PortBase); }

// ---- sending ------------------------------------------------------------------------------------

void SetDtr(bool on) {
  if (!PortIsOpen) return;
  uint8_t mcr = PcInb(PortBase + kUartMcr);
  PcOutb(PortBase + kUartMcr, on ? (mcr | kMcrDtr) : (mcr & static_cast<uint8_t>(~kMcrDtr)));
}

// CTS up, no XOFF pending while the carrier is there, the holding register empty.
static inline bool TransmitterFree() {
  if (CtsFlow && !(PcInb(PortBase + kUartMsr) & kMsrCts)) return false;
  if (XonXoffFlow && XoffReceived && (PcInb(PortBase + kUartMsr) & kMsrDcd)) return false;
  return PcInb(PortBase + kUartLsr) & kLsrThrEmpty;
}

// The transmitter is held: the wait serves the sysop's keys and the time
// limit on every pass (end requests come with every port read). False when
// the byte is to be dropped; a budget used up outside the call's ending ends
// the call as a lost carrier does.
static bool WaitForTransmitter() {
  if (!SendHeld) {
    SendBudgetTicks = SendEnding ? kEndingBudgetTicks : kSendBudgetTicks;
    SendBudget = StartTickBudget(SendBudgetTicks);
    SendHeld = true;
  }
  do {
    if (!TickBudgetLeft(SendBudget)) {
      SendGivenUp = true;
      if (!SendEnding && WaitHooks.give_up) WaitHooks.give_up();
      return false;
    }
    if (WaitHooks.serve && WaitHooks.serve(SendBudgetTicks - SendBudget.left)) return false;
  } while (!TransmitterFree());
  return true;
}

void PortSetWaitHooks(const PortWaitHooks& hooks) { WaitHooks = hooks; }

void PortSendChar(uint8_t c) {
  if (!PortIsOpen || SendGivenUp) return;  // a byte with nowhere to go is dropped
  PcOutb(PortBase + kUartMcr, PcInb(PortBase + kUartMcr) | kMcrRaise);
  if (!TransmitterFree() && !WaitForTransmitter()) return;
  SendHeld = false;
  PcCli();
  PcOutb(PortBase + kUartThr, c);
  PcSti();
}

void PortEndOutput() {
  if (SendEnding) return;
  SendEnding = true;
  if (SendHeld && SendBudget.left > kEndingBudgetTicks) SendBudget.left = kEndingBudgetTicks;
}

void PortDropOutput() { SendGivenUp = true; }

void SendModemString(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '~') {
      PcDelay(kModemPauseMs);
    } else if (s[i] == '^') {
      if (++i == s.size()) break;  // a "^" at the very end sends nothing
      PortSendChar(static_cast<uint8_t>(static_cast<uint8_t>(s[i]) - 64));
    } else {
      PortSendChar(static_cast<uint8_t>(s[i]));
    }
    PcDelay(kModemPaceMs);
  }
}

static void WaitForCarrierLoss(int ticks) {
  TickBudget budget = StartTickBudget(ticks);
  while (CarrierPresent() && TickBudgetLeft(budget)) {
  }
}

void DoorHangUp() {
  if (DoorSession.BaudRate == 0 || !PortIsOpen) return;
  SetDtr(false);
  WaitForCarrierLoss(kHangUpBudgetTicks);
  SetDtr(true);
  if (!CarrierPresent()) return;
  SendModemString("~~~+++~~~ATH0^M");
  WaitForCarrierLoss(kHangUpBudgetTicks);
}

// ---- for tests ---------------------------------------------------------------------------------------

void PortResetForTest() {
  PortClose();
  RxHead = RxTail = 0;
  XoffReceived = false;
  SendHeld = SendEnding = SendGivenUp = false;
}

uint16_t PortRxHead() { return RxHead; }
uint16_t PortRxTail() { return RxTail; }
