// The sysop's log: a line for each start-up error and one at the end of each
// session, through the machine's log service. Under a board the local screen
// is seen by nobody, so this is where the sysop learns why a door went.
#include "doorkit/sysop_log.h"

#include "doorkit/door.h"
#include "doorkit/kit_limits.h"
#include "platform/host_log.h"
#include "platform/pc_start.h"

// ---- state: owned by this module ------------------------------------------------

DoorLogCounts DoorCounts;
static const char* Ending = nullptr;  // how the session ended, once that is known
static bool SessionBegun = false;     // start-up is done: its end is a session's end

// ---- the lines ----------------------------------------------------------------------

static std::string Node() { return "node=" + std::to_string(DoorSession.NodeNumber); }

// The configuration as named on the command line.
static std::string Config() { return "config=" + (PcArgCount() >= 1 ? PcArg(1) : std::string("(none)")); }

void LogStartupError(const std::string& message) {
  std::string text = message.compare(0, 2, kBullet) == 0 ? message.substr(2) : message;
  PcLog(PcLogLevel::kError, "start-up error: " + Node() + " " + Config() + ": " + text);
}

void BeginSessionLog() { SessionBegun = true; }

void DoorNoteEnding(const char* how) {
  if (!Ending) Ending = how;
}

// What ended it when nobody said: an end signal, or a failure's exit code.
static std::string EndingNow() {
  if (Ending) return Ending;
  if (PcEndedBySignal()) return "signal";
  if (PcExitCode() != 0) return "error-" + std::to_string(PcExitCode());
  return "caller";
}

void LogSessionEnd() {
  if (!SessionBegun) return;
  SessionBegun = false;
  const DoorLogCounts& c = DoorCounts;
  PcLog(PcLogLevel::kInfo,
        {{"session end: " + Node() + " minutes=" + std::to_string(MinutesOn()) + " ended=" + EndingNow() +
          " searched=" + std::to_string(c.KeywordsSearched) + " missed=" + std::to_string(c.Misses) +
          " submitted=" + std::to_string(c.EntriesSubmitted) + " caller="},
         {DoorSession.UserName, true}});
}

void DoorReportLine(const std::string& line) {
  PcLog(PcLogLevel::kInfo, "maintenance: " + Node() + ": " + line);
  PcReport(line);
}
