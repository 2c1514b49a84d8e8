// The session's menu: the main menu and the loop over its actions.
#include "app/dictionary.h"
#include "doorkit/door.h"

// Nothing of its own: the session's files and header are dict_session.cpp's.

// ---- the main menu ------------------------------------------------------------------

char MainMenu() {
  DoorClearScreen();
  ShowHeader();
  DoorSetColor(15, 0);
  for (const char* line : {"Main Menu", " ", "1...List Available keywords", "2...Search for a definition",
                           "3...Add to dictionary", "4...Return to BBS", "5...Hangup", ""})
    DoorPrintLn(line);
  DoorSetColor(10, 0);
  DoorPrint("(");
  DoorSetColor(14, 0);
  // Read once for each drawing of the menu; the number stands still while the loop below waits for
  // a key.
  DoorPrintInt(TimeLeft());
  DoorSetColor(10, 0);
  DoorPrint(")");
  DoorSetColor(13, 0);
  DoorPrint(" Enter Selection");
  for (;;) {
    char c = DoorGetKey();
    // Other keys are dropped without an answer, so RunSession's switch needs no default.
    if (c >= '1' && c <= '5') return c;
  }
}

void RunSession() {
  // Opened before the first menu, since the list and the search read through the session's files.
  OpenSessionFiles();
  DoorClearScreen();
  bool quit = false;
  while (!quit) {
    switch (MainMenu()) {
      case '1':
        ListKeywords();
        break;
      case '2':
        SearchDefinition();
        break;
      case '3':
        SubmitEntry();
        break;
      case '4':
        DoorNoteEnding("caller");
        quit = true;
        break;
      case '5':
        DoorNoteEnding("hang-up");
        DoorHangUp();
        // Leaves by the same way as choice 4, so that CloseSessionFiles runs for both endings.
        quit = true;
        break;
    }
  }
  CloseSessionFiles();
  DoorClearScreen();
  ShowHeader();
  DoorSetColor(13, 0);
  DoorPrintLn("Thanks for Using Dictionary");
  DoorPrintLn("");
}
