// The PC's clock: the DOS time of day, the BIOS tick count and delays.
//
// By default the host's local time of day. DOORPC_CLOCK=start=HH:MM:SS,rate=N
// runs a virtual clock that starts at that time of day and goes N times as
// fast as the host's; delays and idle sleeps shrink with it.
#pragma once

#include <cstdint>

struct DosTime {
  uint16_t hour, minute, second, hundredths;
};

DosTime DosGetTime();

// Ticks since midnight at 1193182 / 65536 Hz (about 18.2 a second), as the
// BIOS keeps them at 0040:006Ch; they wrap to 0 at midnight.
uint32_t BiosTickCount();

constexpr uint32_t kTicksPerDay = 0x1800B0;

// Waits `ms` milliseconds of the machine's time (input keeps arriving).
void PcDelay(unsigned ms);
// The same wait with work done inside it: the host time `ms` from now, then
// the wait for what is left of it when the work is done.
double PcDelayEnd(unsigned ms);
void PcDelayUntil(double real_end_ms);

// Seconds since midnight, with fraction, of the machine's clock.
double ClockSecondsOfDay();

// How many host milliseconds one machine millisecond takes (1 / rate).
double ClockRealMsPerMachineMs();

// ---- within the PC layer --------------------------------------------------------

// Reads DOORPC_CLOCK and attaches the clock to the bus (once).
void ClockStart();
double ClockRealMsToNextTick();
double ClockRealMsToNextSecond();
