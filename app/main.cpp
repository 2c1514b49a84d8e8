// vevireri: the online dictionary door.
#include "app/dictionary.h"
#include "doorkit/door.h"

int main(int argc, char** argv) {
  DoorMachineStart(argc, argv);
  DoorStart();
  ReadDictConfig();
  if (DoorArgCount() >= 2 && IsMaintenanceWord(DoorArg(2))) RebuildDictionary();
  else RunSession();
  DoorPrintLn("Returning to " + BoardName);
  DoorEnd(0);
}
