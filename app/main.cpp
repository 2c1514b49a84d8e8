// vevireri: the online dictionary door.
#include <cstdio>
#include <cstring>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/program_words.h"

// One screen of 24 lines at most: what a sysop needs at the shell prompt.
constexpr char kUsage[] =
    "Usage: vevireri CONFIG [/L | IRQ | MAINT]\n"
    "       vevireri --help | --version\n"
    "  CONFIG  the door's configuration file (7 lines, see vevireri(1))\n"
    "  /L      log on locally at the console\n"
    "  IRQ     the serial port's interrupt line 1-15, 0 for the standard one\n"
    "  MAINT   sort the dictionary and rebuild its index\n"
    "Sysop keys: F6/F7 take/give 5 minutes, F9 end, Home help, F10 chat, Alt-D shell\n"
    "Settings of the PC layer, in the environment or in CONFIG.env beside CONFIG:\n";
constexpr char kUsageEnd[] =
    "Exit status 0; 1 for a bad setting or a maintenance run that could not start;\n"
    "  a failed file's DOS error number (8: insufficient memory).\n";

// As a bad setting of the machine ends the program: nothing was done.
constexpr int kMaintenanceNotStarted = 1;

constexpr char kLicence[] = "Copyright (c) 2026 The vevireri authors; free software under the MIT licence.";

static void PrintHelp() {
  std::fputs(kUsage, stdout);
  std::fputs(DoorMachineHelp().c_str(), stdout);
  std::fputs(kUsageEnd, stdout);
}

int main(int argc, char** argv) {
  // Asked as the only word, before the machine takes the terminal or a line.
  if (AnswerHelpOrVersion(argc, argv, PrintHelp, "vevireri " VEVIRERI_VERSION, kLicence)) return 0;
  DoorMachineStart(argc, argv);
  bool maintenance = DoorArgCount() >= 2 && IsMaintenanceWord(DoorArg(2));
  if (maintenance) DoorSetStartupErrorCode(kMaintenanceNotStarted);
  DoorStart();
  ReadDictConfig();
  if (maintenance) {
    RebuildDictionary();
    DoorNoteEnding("maintenance");
  } else {
    RunSession();
  }
  DoorPrintLn("Returning to " + BoardName);
  DoorEnd(0);
}
