// The session record and the session's time: minutes on since start-up and
// minutes left of the time allowed, by the DOS time of day.
#include "doorkit/session.h"

#include "doorkit/door.h"
#include "platform/clock.h"

// ---- state -------------------------------------------------------------------------

// The session record: filled once by start-up, read by the whole kit and the application.
DoorSessionRecord DoorSession;

int32_t SecondsOfDay() {
  DosTime t = DosGetTime();
  return t.hour * 3600 + t.minute * 60 + t.second;
}

int32_t SecondsBetween(int32_t mark, int32_t now) {
  return now < mark ? now + kSecondsPerDay - mark : now - mark;  // one midnight is bridged
}

int32_t SecondsSince(int32_t mark) { return SecondsBetween(mark, SecondsOfDay()); }

TickBudget StartTickBudget(int32_t ticks) { return {static_cast<uint16_t>(BiosTickCount()), ticks}; }

bool TickBudgetLeft(TickBudget& budget) {
  uint16_t now = static_cast<uint16_t>(BiosTickCount());
  budget.left -= static_cast<uint16_t>(now - budget.last_tick);
  budget.last_tick = now;
  return budget.left > 0;
}

static int16_t MinutesOnAt(int32_t now) {
  const auto& start = DoorSession.SessionStart;
  return static_cast<int16_t>(SecondsBetween(start.Hour * 3600 + start.Minute * 60 + start.Second, now) / 60);
}

int16_t MinutesOn() { return MinutesOnAt(SecondsOfDay()); }

int16_t TimeLeftAt(int32_t now) { return static_cast<int16_t>(DoorSession.TimeAllowed - MinutesOnAt(now)); }

int16_t TimeLeft() { return TimeLeftAt(SecondsOfDay()); }
