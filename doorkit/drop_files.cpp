// Drop-file readers. Placeholder until the readers land: every non-local
// start-up is refused with a clear message.
#include "doorkit/kit.h"

static void NotYet() { DoorStartupError(std::string(kBullet) + "ERROR: Drop files are not supported by this build; use /L"); }

void ReadDoorSys() { NotYet(); }
void ReadDorinfo1Def() { NotYet(); }
void ReadCallinfoBbs() { NotYet(); }
void ReadSfdoorsDat() { NotYet(); }
void ReadPcboardSys() { NotYet(); }
void ReadChainTxt() { NotYet(); }
void ReadTribbsSys() { NotYet(); }
