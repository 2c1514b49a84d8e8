// Two cascaded 8259 interrupt controllers, edge-triggered as the PC wires
// them: a request is latched on the rising edge of its line (also while it is
// masked), delivered once unmasked, and an interrupt in service holds back
// requests of equal and lower priority until its end of interrupt.
#include "platform/pic.h"

#include "platform/bus.h"
#include "platform/pic_regs.h"

// ---- state: owned by this module ------------------------------------------------

struct Pic {
  uint8_t imr = 0xFF;  // mask register: a set bit holds its request back
  uint8_t irr = 0;     // requests latched and not yet acknowledged
  uint8_t isr = 0;     // in service until their end of interrupt
  uint8_t lines = 0;   // the input levels last seen, for the edge detection
  uint8_t vector_base = 0;
  int init_step = 0;  // 0: running; 2-4: the next initialization word expected
  bool needs_icw4 = false;
  bool read_isr = false;  // OCW3 chose the in-service register for reads of the command port
};

static Pic Pics[2];  // 0: master, 1: slave
static bool Attached = false;

// ---- priorities ------------------------------------------------------------------

// The highest-priority bit of `bits` (IRQ 0 first), or 8.
static int Highest(uint8_t bits) { return bits ? __builtin_ctz(bits) : 8; }

// The request a controller would pass on now, or -1.
static int Deliverable(const Pic& pic) {
  if ((pic.irr & ~pic.imr) == 0) return -1;  // asked at every port access: the common answer first
  int request = Highest(pic.irr & ~pic.imr);
  return request < Highest(pic.isr) ? request : -1;
}

static void SetLine(Pic& pic, int bit, bool level) {
  uint8_t mask = static_cast<uint8_t>(1 << bit);
  if (level && !(pic.lines & mask)) pic.irr |= mask;
  // A falling line leaves its latched request in place, as the edge-triggered chip does.
  if (level)
    pic.lines |= mask;
  else
    pic.lines &= static_cast<uint8_t>(~mask);
}

// The slave's output is the master's IRQ 2 input; the master's goes to the CPU.
static void UpdateOutputs() {
  SetLine(Pics[0], kPicCascadeIrq, Deliverable(Pics[1]) >= 0);
  PcSetInterruptRequest(Deliverable(Pics[0]) >= 0);
}

void PicSetIrq(int irq, bool level) {
  if (irq < 0 || irq > 15) return;
  SetLine(Pics[irq >> 3], irq & 7, level);
  UpdateOutputs();
}

// The CPU's interrupt acknowledge: the vector of the request taken into service, or -1.
static int Acknowledge() {
  Pic& master = Pics[0];
  int request = Deliverable(master);
  if (request < 0) return -1;
  master.irr &= static_cast<uint8_t>(~(1 << request));
  master.isr |= static_cast<uint8_t>(1 << request);
  if (request != kPicCascadeIrq) {
    UpdateOutputs();
    return master.vector_base + request;
  }
  Pic& slave = Pics[1];
  int slave_request = Deliverable(slave);
  if (slave_request < 0) {
    UpdateOutputs();
    return slave.vector_base + 7;  // gone meanwhile: the chip's spurious IRQ 15
  }
  slave.irr &= static_cast<uint8_t>(~(1 << slave_request));
  slave.isr |= static_cast<uint8_t>(1 << slave_request);
  UpdateOutputs();
  return slave.vector_base + slave_request;
}

// ---- ports ---------------------------------------------------------------------------

static Pic& At(uint16_t port) { return Pics[(port & 0xF0) == kPicSlaveCommand ? 1 : 0]; }

static uint8_t In(uint16_t port) {
  Pic& pic = At(port);
  if (port & kPicDataOffset) return pic.imr;
  return pic.read_isr ? pic.isr : pic.irr;
}

// The chip trace: what the model leaves out, when a program asks for it.
static const char* NameOf(const Pic& pic) { return &pic == &Pics[0] ? "8259 master" : "8259 slave"; }

static void TraceIcw1(const Pic& pic, uint8_t value) {
  if (value & kIcw1LevelTriggered)
    PcTrace(NameOf(pic), "ICW1 %02Xh asks for level-triggered inputs: edge only here", value);
  if (value & kIcw1Single)
    PcTrace(NameOf(pic), "ICW1 %02Xh asks for a single 8259: two cascaded here", value);
  if (!(value & kIcw1NeedsIcw4))
    PcTrace(NameOf(pic), "ICW1 %02Xh without ICW4 is 8080 mode: 8086 mode here", value);
}

static void TraceIcw4(const Pic& pic, uint8_t value) {
  if (!(value & kIcw4Mode8086)) PcTrace(NameOf(pic), "ICW4 %02Xh asks for 8080 mode: 8086 mode here", value);
  if (value & kIcw4AutoEoi) PcTrace(NameOf(pic), "ICW4 %02Xh asks for automatic EOI, not modelled", value);
  if (value & kIcw4SpecialNested)
    PcTrace(NameOf(pic), "ICW4 %02Xh asks for special fully nested mode, not modelled", value);
}

static void Command(Pic& pic, uint8_t value) {
  if (value & kIcw1) {
    TraceIcw1(pic, value);
    pic.init_step = 2;
    pic.needs_icw4 = value & kIcw1NeedsIcw4;
    pic.imr = 0;
    pic.isr = 0;
    pic.irr = 0;
    pic.read_isr = false;
  } else if (value & kOcw3) {
    if (value & kOcw3ReadRegister) pic.read_isr = value & kOcw3ReadIsr;
  } else if ((value & kOcw2CommandMask) == kOcw2Eoi) {
    if (pic.isr == 0) PcTrace(NameOf(pic), "EOI with no interrupt in service");
    pic.isr &= static_cast<uint8_t>(~(1 << Highest(pic.isr)));  // an EOI with nothing in service does nothing
  } else if ((value & kOcw2CommandMask) == kOcw2SpecificEoi) {
    if (!(pic.isr & (1 << (value & kOcw2LevelMask))))
      PcTrace(NameOf(pic), "EOI of level %d, which is not in service", value & kOcw2LevelMask);
    pic.isr &= static_cast<uint8_t>(~(1 << (value & kOcw2LevelMask)));
  }
}

static void Data(Pic& pic, uint8_t value) {
  switch (pic.init_step) {
    case 2:
      pic.vector_base = value & kPicVectorMask;
      pic.init_step = 3;
      break;
    case 3:
      pic.init_step = pic.needs_icw4 ? 4 : 0;
      break;
    case 4:
      TraceIcw4(pic, value);
      pic.init_step = 0;
      break;
    default:
      pic.imr = value;
      break;
  }
}

static void Out(uint16_t port, uint8_t value) {
  Pic& pic = At(port);
  if (port & kPicDataOffset)
    Data(pic, value);
  else
    Command(pic, value);
  UpdateOutputs();
}

void PicStart() {
  // As the BIOS leaves them: the timer, keyboard and cascade open, the rest masked.
  Pics[0] = Pic();
  Pics[0].vector_base = kPicMasterVectors;
  Pics[0].imr = kPicBiosMasterMask;
  Pics[1] = Pic();
  Pics[1].vector_base = kPicSlaveVectors;
  Pics[1].imr = 0xFF;
  PcSetInterruptRequest(false);
  if (Attached) return;
  Attached = true;
  PcAttachDevice({.name = "8259 master",
                  .first_port = kPicMasterCommand,
                  .port_count = kPicPortCount,
                  .in = In,
                  .out = Out});
  PcAttachDevice({.name = "8259 slave",
                  .first_port = kPicSlaveCommand,
                  .port_count = kPicPortCount,
                  .in = In,
                  .out = Out});
  PcSetInterruptAcknowledge(Acknowledge);
}
