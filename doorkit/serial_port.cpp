// The serial port driver. A local session opens no port: every operation
// here then does nothing, and the caller's side of the kit is never consulted.
#include "doorkit/kit.h"

// ---- state: owned by this module ------------------------------------------------

static bool g_port_open = false;

void PortOpen(int16_t com_port) {
  if (com_port < 1 || com_port > 4) return;  // 0: local, no port
  // Remote ports arrive with the UART driver; until then a remote start opens none.
}

void PortSetLine(int32_t, int, int, int) {
  if (!g_port_open) return;
}

void PortClose() {
  if (!g_port_open) return;
  g_port_open = false;
}

bool CharWaiting() { return false; }
uint8_t PortReadChar() { return 0; }
bool CarrierPresent() { return g_port_open; }
void PortSendChar(uint8_t) {}

void DoorHangUp() {
  if (DoorSession.BaudRate == 0 || !g_port_open) return;
}
