// The menu's actions and the maintenance run that have not landed yet. Each
// returns at once, so the menu comes back; nothing is pretended.
#include "app/dictionary.h"
#include "doorkit/door.h"

void ListKeywords() {}
void SearchDefinition() {}
void SubmitEntry() {}
void RebuildDictionary() { DoorLocalLine("\xFE The maintenance run is not part of this build yet."); }
