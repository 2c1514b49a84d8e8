// The sysop's terminal: it shows video memory as the PC's monitor would and
// is the local keyboard's input. Within the PC layer only.
#pragma once

#include <cstdint>
#include <string>

void TermStart();  // takes the terminal when the console setting allows
void TermBegin();  // the first wait for a key, a delay or the end: drawing starts
bool TermActive();
int TermInputFd();  // -1 when the terminal is not the keyboard
// The program looks at the keyboard: unless a line took the terminal for the
// caller before, the terminal is the local keyboard from here on.
void TermClaimKeyboard();
// The standard streams are named as a caller's line: until the program first
// looks at the keyboard, the view is drawn in the line's code page (code
// page 437, or UTF-8 for a utf8 line) for the caller who reads it.
void TermForCaller(bool utf8);
void TermFlush(bool force);  // draws what changed; without force, at most every few ms
void TermRestore();          // puts the terminal back as it was found; idempotent
void TermSuspend();          // gives the terminal back for a while (async-signal-safe)
void TermLost();             // the terminal hung up: stop using it, end as on a hang-up
void TermGiveUp();           // the standard streams now carry a caller: headless from here on
void TermRedrawAll();        // after SIGWINCH or SIGCONT
void TermResumeRaw();        // after SIGCONT
// SIGWINCH, SIGCONT and SIGTSTP, and a crash giving the terminal back first.
void TermInstallSignals();
bool TermServiceSignals();  // acts on a SIGWINCH or SIGCONT since the last call; true when it redrew

// The watcher's terminal: takes the standard streams (false when they are no
// terminal) to show `video_file` (kVideoFileBytes, a video file's cells and
// state, kept current by the caller) in place of this machine's video memory.
bool TermWatch(const uint8_t* video_file);
// Bytes of the watcher's own beside the view (its hint line below the
// screen): as much as the terminal takes now, never waited for.
void TermWriteNow(const std::string& bytes);
// While a program has the terminal: `text` (code page 437) on a line of its
// own between the program's output, written at once or not at all.
void TermSay(const std::string& text);
bool TermHandOver();  // a program gets the terminal in the modes it had at start; false: no terminal
void TermTakeBack();  // raw again and the whole view redrawn
