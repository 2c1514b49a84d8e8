// The clock: time of day and ticks from the host clock, or a virtual clock
// that starts at a given time of day and runs a given number of times as fast.
#include "platform/clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "platform/bus.h"
#include "platform/terminal_view.h"

// ---- state: owned by this module ------------------------------------------------

// The machine's seconds of day = StartSeconds + host milliseconds since
// StartRealMs, times Rate, modulo one day.
static double StartSeconds = 0;
static double StartRealMs = 0;
static double Rate = 1;

constexpr double kSecondsPerDay = 86400;
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

// The tick count changes only at the next tick, so it is kept with the cycle
// counter's reading before which that tick cannot have come; a program that
// reads it for every byte it sends then costs no look at the host clock. Only
// where the kernel itself keeps time by the cycle counter (the TSC: constant
// rate, the same on every CPU) is it trusted for this.
static uint64_t StartCycles = 0;       // read just after StartRealMs
static double CyclesPerMsAtLeast = 0;  // a lower bound of the counter's rate, 0 while unknown
static uint32_t KnownTicks = 0;
static uint64_t TicksKnownUntil = 0;  // cycle count; 0: look at the host clock

static double HostSecondsOfDay() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
}

static bool ParseTimeOfDay(const std::string& text, double& seconds) {
  unsigned hour, minute, second;
  char tail;
  if (std::sscanf(text.c_str(), "%u:%u:%u%c", &hour, &minute, &second, &tail) != 3) return false;
  if (hour > 23 || minute > 59 || second > 59) return false;
  seconds = hour * 3600.0 + minute * 60.0 + second;
  return true;
}

// DOORPC_CLOCK=start=HH:MM:SS,rate=N (either part may be left out).
static void ReadClockSetting() {
  std::string setting = PcSetting("CLOCK");
  StartSeconds = HostSecondsOfDay();
  Rate = 1;
  size_t begin = 0;
  while (begin < setting.size()) {
    size_t end = setting.find(',', begin);
    if (end == std::string::npos) end = setting.size();
    std::string item = setting.substr(begin, end - begin);
    bool ok = false;
    if (item.compare(0, 6, "start=") == 0) {
      ok = ParseTimeOfDay(item.substr(6), StartSeconds);
    } else if (item.compare(0, 5, "rate=") == 0) {
      char* stop = nullptr;
      Rate = std::strtod(item.c_str() + 5, &stop);
      ok = stop && *stop == '\0' && Rate > 0 && Rate <= 100000;
    }
    if (!ok) PcSettingError("CLOCK", setting, "start=HH:MM:SS,rate=N");
    begin = end + 1;
  }
}

static uint64_t Cycles() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

static bool KernelKeepsTimeByCycles() {
#if defined(__x86_64__)
  int fd = open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char name[16] = {};
  ssize_t n = read(fd, name, sizeof name - 1);
  close(fd);
  return n >= 3 && std::string(name, static_cast<size_t>(n)) == "tsc\n";
#else
  return false;
#endif
}

// Asked when the tick count is first read from the host clock, not at the
// start: the kernel's file costs the start as much as the rest of the clock's.
static bool CyclesTrusted() {
  static const bool trusted = KernelKeepsTimeByCycles();
  return trusted;
}

void ClockStart() {
  ReadClockSetting();
  CyclesPerMsAtLeast = 0;
  TicksKnownUntil = 0;
  StartRealMs = PcRealNowMs();
  StartCycles = Cycles();
  static bool attached = false;
  if (attached) return;
  attached = true;
  // A program polling for the time sleeps no longer than to the next tick.
  PcAttachDevice({.name = "clock", .real_ms_to_tick = ClockRealMsToNextTick});
}

// Seconds since the start of the machine's first day, not negative, as
// seconds of the day it is now. The whole seconds are reduced as an integer
// and the fraction added back: exact, as fmod() is, and without fmod() the
// program needs no maths library to be loaded at its start. The rate's bound
// keeps the seconds below 2^63 for millions of years.
static double WithinDay(double seconds) {
  if (seconds < kSecondsPerDay) return seconds;
  if (!(seconds < 0x1p63)) return 0;
  auto whole = static_cast<uint64_t>(seconds);
  double fraction = seconds - static_cast<double>(whole);
  return static_cast<double>(whole % static_cast<uint64_t>(kSecondsPerDay)) + fraction;
}

double ClockSecondsOfDay() {
  double elapsed = (PcRealNowMs() - StartRealMs) / 1000.0 * Rate;
  return WithinDay(StartSeconds + elapsed);
}

double ClockRealMsPerMachineMs() { return 1.0 / Rate; }

double ClockRealMsToNextTick() {
  double ticks = ClockSecondsOfDay() * kTicksPerSecond;
  double to_next = (std::floor(ticks) + 1 - ticks) / kTicksPerSecond;  // machine seconds
  return to_next * 1000.0 / Rate;
}

double ClockRealMsToNextSecond() {
  double seconds = ClockSecondsOfDay();
  return (std::floor(seconds) + 1 - seconds) * 1000.0 / Rate;
}

// ---- the program's view --------------------------------------------------------------

DosTime DosGetTime() {
  PcPollThenIdle(kPollClock);
  double seconds = ClockSecondsOfDay();
  long hundredths = static_cast<long>(seconds * 100);
  DosTime t;
  t.hour = static_cast<uint16_t>(hundredths / 360000);
  t.minute = static_cast<uint16_t>(hundredths / 6000 % 60);
  t.second = static_cast<uint16_t>(hundredths / 100 % 60);
  t.hundredths = static_cast<uint16_t>(hundredths % 100);
  return t;
}

// The tick count from the host clock; `before` is the cycle counter read just now.
[[gnu::noinline]] static uint32_t TicksFromHostClock(uint64_t before) {
  double now = PcRealNowMs();
  double seconds = WithinDay(StartSeconds + (now - StartRealMs) / 1000.0 * Rate);
  double ticks = seconds * kTicksPerSecond;
  KnownTicks = static_cast<uint32_t>(ticks) % kTicksPerDay;
  if (now > StartRealMs && CyclesTrusted()) {
    // The counter read before `now` and after StartRealMs: the time between the
    // two readings is at most now - StartRealMs, so the rate is at least this.
    CyclesPerMsAtLeast = (before - StartCycles) / (now - StartRealMs);
    double machine_s = std::min((std::floor(ticks) + 1 - ticks) / kTicksPerSecond, kSecondsPerDay - seconds);
    TicksKnownUntil = before + static_cast<uint64_t>(machine_s * 1000.0 / Rate * CyclesPerMsAtLeast);
  }
  return KnownTicks;
}

uint32_t BiosTickCount() {
  PcPollThenIdle(kPollClock);
  uint64_t before = Cycles();
  if (before < TicksKnownUntil) return KnownTicks;
  return TicksFromHostClock(before);
}

// A sleep this short costs more in the wake-up than it waits (a delay on a
// fast virtual clock, the last of a real one): it is waited out awake, the
// devices still served on every pass.
constexpr double kAwakeRealMs = 0.05;

double PcDelayEnd(unsigned ms) { return PcRealNowMs() + ms * ClockRealMsPerMachineMs(); }

void PcDelay(unsigned ms) { PcDelayUntil(PcDelayEnd(ms)); }

void PcDelayUntil(double until) {
  TermBegin();
  for (;;) {
    double left = until - PcRealNowMs();
    if (left <= 0) break;
    PcWaitForNews(left < kAwakeRealMs ? 0 : left);
  }
  PcActivity();
}
