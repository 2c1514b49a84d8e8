// Multitasker time slices: which host the door runs under, found once at
// start-up, and how to give it the rest of the slice while the door waits.
#include "doorkit/multitasker.h"

#include "platform/dos.h"
#include "platform/pc_start.h"

// ---- state: owned by this module ------------------------------------------------

static uint16_t HostKind = 0;  // 0 none, 1 DESQview, 2 Windows enhanced, 3 OS/2 2.0, 4 OS/2 2.1+

static bool DesqviewPresent() {
  PcRegs regs;
  regs.ax = 0x2B01;
  regs.cx = 0x4445;  // "DESQ": an impossible date that plain DOS refuses
  regs.dx = 0x5351;
  PcIntr(0x21, regs);
  return regs.al() != 0xFF;
}

static bool WindowsPresent() {
  PcRegs regs;
  regs.ax = 0x1600;
  PcIntr(0x2F, regs);
  uint8_t al = regs.al();
  return al != 0x00 && al != 0x01 && al != 0x02 && al != 0x80;
}

static void DosVersionRegs(uint8_t& major, uint8_t& minor) {
  PcRegs regs;
  regs.ax = 0x3000;
  PcIntr(0x21, regs);
  major = regs.al();
  minor = regs.ah();
}

static bool Os2_20Present() {
  uint8_t major, minor;
  DosVersionRegs(major, minor);
  return major >= 20 && minor < 10;
}

static bool Os2_21Present() {
  uint8_t major, minor;
  DosVersionRegs(major, minor);
  return major >= 20 && minor >= 10;
}

static void NoRelease() {}

static void DesqviewRelease() {
  PcRegs regs;
  for (uint16_t function : {0x101A, 0x1000, 0x1025}) {  // its stack, give up the slice, back
    regs.ax = function;
    PcIntr(0x15, regs);
  }
}

static void VmRelease() {
  PcRegs regs;
  regs.ax = 0x1680;
  PcIntr(0x2F, regs);
}

static void Os2Release() { PcOs2Idle(); }

struct MultitaskerHost {
  bool (*present)();
  void (*release)();
};

static const MultitaskerHost kHosts[5] = {
    {nullptr, NoRelease},       {DesqviewPresent, DesqviewRelease}, {WindowsPresent, VmRelease},
    {Os2_20Present, VmRelease}, {Os2_21Present, Os2Release},
};

uint16_t DetectMultitasker() {
  for (uint16_t i = 1; i <= 4; ++i)
    if (kHosts[i].present()) return HostKind = i;
  return 0;
}

void ReleaseTimeSlice() { kHosts[HostKind].release(); }
