// The serial port driver (serial_port.cpp).
#pragma once

#include <cstdint>
#include <string>

constexpr uint16_t kRxBufferSize = 1024;  // the receive ring: what can wait unread

void PortOpen(int16_t com_port);
void PortSetLine(int32_t rate, int data_bits, int parity, int stop_bits);
void PortClose();
void PortSetRate(int32_t rate);
void PortSetFormat(int data_bits, int parity, int stop_bits);
void PortSetFifo(int16_t level);
bool CharWaiting();
uint8_t PortReadChar();
bool CarrierPresent();
// The port's line is a socket, pipe or terminal, or a device the kernel hung
// up: a carrier it lost never comes back.
bool CarrierLossIsFinal();
void SetDtr(bool on);
// Sends c with flow control. While the transmitter is held the wait serves
// the sysop's keys and the time limit; a caller who takes no byte for the
// whole budget (2160 ticks) is gone, and the call ends as on a lost carrier.
void PortSendChar(uint8_t c);

// What the output wait does beyond waiting, set by the start-up: the driver
// knows nothing of the sysop's keys or of how a call ends. Either may be null.
struct PortWaitHooks {
  // A pass of the wait, `held_ticks` into it: the sysop's keys, the time
  // limit. True: the byte that waits is dropped (the sysop leaves a chat with
  // a caller who has read nothing for a while: the screen comes back at once).
  bool (*serve)(int32_t held_ticks);
  void (*give_up)();  // the whole budget went by without a byte leaving; does not return
};
void PortSetWaitHooks(const PortWaitHooks& hooks);
void SendModemString(const std::string& s);
void PortEndOutput();   // the call ends: what is left waits a moment at most
void PortDropOutput();  // nothing more waits for the caller: every byte is dropped
