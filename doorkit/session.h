// The session's time (session.cpp): the time of day, and the tick budgets of
// the waits that poll the hardware.
#pragma once

#include <cstdint>

constexpr int32_t kSecondsPerDay = 86400;
int32_t SecondsOfDay();              // the DOS time of day in seconds since midnight
int32_t SecondsSince(int32_t mark);  // seconds from a SecondsOfDay mark to now, across one midnight
int32_t SecondsBetween(int32_t mark, int32_t now);  // the same to a SecondsOfDay reading `now`
int16_t TimeLeftAt(int32_t now);                    // TimeLeft at a SecondsOfDay reading

// A time limit counted in BIOS ticks (the low 16 bits of the count), for the
// waits that poll the hardware. Every tick that passed counts, also when the
// machine slept across several between two looks.
struct TickBudget {
  uint16_t last_tick;
  int32_t left;
};
TickBudget StartTickBudget(int32_t ticks);
bool TickBudgetLeft(TickBudget& budget);  // false once the ticks are used up
