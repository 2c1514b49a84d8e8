// The serial tests' fixture: the UART and 8259 models with COM1 wired to a
// socketpair whose other end is the caller, the other ports without a line.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doorkit/kit.h"
#include "doorkit/testing.h"
#include "platform/bus.h"
#include "platform/pic.h"
#include "platform/pic_regs.h"
#include "platform/testing.h"
#include "platform/uart.h"
#include "platform/uart_regs.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8, kCom2 = 0x2F8;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { Wire("fd:%d"); }
  void TearDown() override {
    PortResetForTest();
    for (const char* name : {"DOORPC_COM1", "DOORPC_COM2", "DOORPC_COM3", "DOORPC_COM4"}) unsetenv(name);
    if (caller_ >= 0) close(caller_);
    if (door_ >= 0) close(door_);
    DoorSession = DoorSessionRecord();
  }

  // COM1 on a fresh socketpair, with `setting` ("fd:%d" and options); the other ports have no line.
  void Wire(const std::string& setting) {
    PortResetForTest();
    if (caller_ >= 0) close(caller_);
    if (door_ >= 0) close(door_);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[0];
    door_ = fds[1];
    char value[64];
    std::snprintf(value, sizeof value, setting.c_str(), door_);
    setenv("DOORPC_COM1", value, 1);
    for (const char* name : {"DOORPC_COM2", "DOORPC_COM3", "DOORPC_COM4"}) setenv(name, "none", 1);
    PicStart();
    UartStart();
    DoorSession = DoorSessionRecord();
    DoorSession.ComPort = 1;
    DoorSession.BaudRate = 38400;
    // Time to spare at any hour of the virtual clock: a wait for the
    // transmitter checks the time limit, and none of these tests is about it.
    DoorSession.TimeAllowed = 32767;
    PortSetWaitHooks({ServeOutputWait, EndCallNotReading});  // as the start-up sets them
  }

  void OpenCom1(int16_t irq = 0) {
    DoorSession.IrqNumber = irq;
    PortOpen(1);
    PortSetLine(38400, 8, 0, 1);
  }

  void CallerSends(const std::string& bytes) {
    ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Lets the machine take what the line holds, until `count` bytes wait in the ring.
  void Pump(size_t count) {
    for (int i = 0; i < 200 && RingCount() < count; ++i) PcWaitForNews(1);
  }
  static size_t RingCount() { return (PortRxTail() - PortRxHead() + 1024) % 1024; }

  std::string Ring() {
    std::string bytes;
    while (CharWaiting()) bytes += static_cast<char>(PortReadChar());
    return bytes;
  }

  // What has reached the caller once the door has gone idle.
  std::string CallerReceives() {
    PcWaitForNews(0);
    std::string bytes;
    char chunk[4096];
    pollfd p = {caller_, POLLIN, 0};
    while (poll(&p, 1, 20) > 0) {
      ssize_t n = read(caller_, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
  }

  int caller_ = -1;
  int door_ = -1;
};

}  // namespace
