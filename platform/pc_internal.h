// What the PC layer's modules share among themselves; programs never see it.
#pragma once

#include <cstdint>
#include <string>

struct pollfd;

// machine.cpp
[[noreturn]] void PcSettingError(const char* name, const std::string& value, const char* expected);
double PcRealNowMs();  // host monotonic clock, milliseconds
void PcRequestEnd();   // as a hang-up: the program ends (exit code 0) at the next call into the machine
void PcReadHostSetting();  // DOORPC_HOST: what the multitasker probes answer

// clock.cpp
void ClockStart();
double ClockRealMsToNextTick();
double ClockRealMsToNextSecond();

// video.cpp
void VideoStart();
const uint8_t* VideoCells();
void VideoCursor(int& column, int& row);  // 0-based screen position of the hardware cursor
bool VideoCursorVisible();

// terminal_view.cpp: the sysop's terminal shows video memory.
void TermStart();            // takes the terminal when the console setting allows
void TermBegin();            // the first wait for a key, a delay or the end: drawing starts
bool TermActive();
int TermInputFd();           // -1 when the terminal is not the keyboard
void TermFlush(bool force);  // draws what changed; without force, at most every few ms
void TermBell();
void TermRestore();          // puts the terminal back as it was found; idempotent
void TermSuspend();          // gives the terminal back for a while (async-signal-safe)
void TermLost();             // the terminal hung up: stop using it, end as on a hang-up
void TermGiveUp();           // the standard streams now carry a caller: headless from here on
void TermRedrawAll();        // after SIGWINCH or SIGCONT
void TermResumeRaw();        // after SIGCONT

// keyboard.cpp
void KbdStart();
void KbdService(bool force);  // takes what the terminal and the key FIFO hold
int KbdWaitFds(pollfd* fds, int room);
double KbdRealMsToDeadline();  // a lone ESC waits a little for the rest of its sequence; else -1
void KbdPush(const std::string& bytes);  // raw BIOS-buffer bytes (NUL + scan for extended keys)
void KbdDecodeTerminal(const uint8_t* bytes, size_t count, double now_ms);
