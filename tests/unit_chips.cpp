// The chip models: the 16550A UART's registers, interrupt causes and paced
// transmitter, and the edge-triggered 8259 pair.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "platform/clock.h"
#include "tests/serial_fixture.h"
#include "tests/test_support.h"

namespace {

using ChipTest = SerialTest;  // the chips on the same wiring

// ---- the models ---------------------------------------------------------------------------

TEST_F(ChipTest, LinuxProbeFindsA16550A) {
  // COM2 has no line in this fixture, so nothing the probe writes can reach the caller's end of
  // the socketpair.
  const uint16_t base = kCom2;
  PcOutb(base + kUartIer, 0x00);
  EXPECT_EQ(PcInb(base + kUartIer) & kIerAll, 0x00);
  PcOutb(base + kUartIer, kIerAll);
  EXPECT_EQ(PcInb(base + kUartIer) & kIerAll, kIerAll);
  PcOutb(base + kUartIer, 0x00);
  uint8_t saved_mcr = PcInb(base + kUartMcr);
  // Loopback feeds the modem outputs to the chip's own modem inputs, so the status bits do not
  // depend on a line: RTS shows as CTS (10h) and OUT2 as DCD (80h), together 90h.
  PcOutb(base + kUartMcr, kMcrLoop | kMcrOut2 | kMcrRts);             // 1Ah
  EXPECT_EQ(PcInb(base + kUartMsr) & kMsrInputs, kMsrCts | kMsrDcd);  // RTS and OUT2 looped back
  PcOutb(base + kUartMcr, saved_mcr);
  PcOutb(base + kUartFcr, kFcrEnable);
  EXPECT_EQ(PcInb(base + kUartIir) >> kIirFifoShift, 3);  // 16550A
  PcOutb(base + kUartScr, 0xA5);
  EXPECT_EQ(PcInb(base + kUartScr), 0xA5);  // a scratch register: not an 8250
  PcOutb(base + kUartFcr, 0x00);
  EXPECT_EQ(PcInb(base + kUartIir) >> kIirFifoShift, 0);
}

TEST_F(ChipTest, IirReportsTimeoutBelowTriggerAndDataAtTrigger) {
  const uint16_t base = kCom2;
  // In loopback a byte written to THR comes back as a received byte, which lets the receiver be
  // tested on a port without a line.
  PcOutb(base + kUartMcr, kMcrLoop);
  PcOutb(base + kUartFcr, kFcrEnable | kFcrTrigger14);
  PcOutb(base + kUartIer, kIerReceivedData);
  PcOutb(base + kUartThr, 'x');
  EXPECT_EQ(PcInb(base + kUartIir), kIirFifoOn | kIirTimeout);  // CCh
  EXPECT_EQ(PcInb(base + kUartLsr) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(PcInb(base + kUartRbr), 'x');
  EXPECT_EQ(PcInb(base + kUartIir), kIirFifoOn | kIirNone);  // C1h
  // The 14 bytes 'a' to 'n' just reach the trigger level and still fit the 16-byte FIFO, so the
  // cause is now received data instead of the timeout.
  for (int i = 0; i < 14; ++i) PcOutb(base + kUartThr, static_cast<uint8_t>('a' + i));
  EXPECT_EQ(PcInb(base + kUartIir) & kIirIdMask, kIirReceivedData);
  // FCR is written whole, so the enable and trigger bits are repeated beside the clear bit; the
  // one write discards the 14 unread bytes.
  PcOutb(base + kUartFcr, kFcrEnable | kFcrTrigger14 | kFcrClearRx);
  EXPECT_EQ(PcInb(base + kUartLsr) & kLsrDataReady, 0x00);
  PcOutb(base + kUartIer, kIerThrEmpty);  // transmitter empty: raised at once, cleared by reading IIR
  EXPECT_EQ(PcInb(base + kUartIir) & kIirIdMask, kIirThrEmpty);
  EXPECT_EQ(PcInb(base + kUartIir) & kIirIdMask, kIirNone);
  PcOutb(base + kUartIer, 0x00);
  PcOutb(base + kUartFcr, 0x00);
  PcOutb(base + kUartMcr, 0x00);
}

int g_interrupts = 0;
// Sends no EOI, so the interrupt stays in service until the test itself writes one to the command
// port.
void CountInterrupt() { ++g_interrupts; }

TEST_F(ChipTest, EdgeTriggeredControllerLatchesWhileMaskedAndHoldsBackLowerInService) {
  g_interrupts = 0;
  PcSetVector(kPicMasterVectors + 3, CountInterrupt);
  PcSetVector(kPicMasterVectors + 4, CountInterrupt);
  uint8_t imr = PcInb(kPicMasterData);
  // The line is low again before the poll, so the interrupt counted later can come only from the
  // latched edge.
  PicSetIrq(3, true);
  PicSetIrq(3, false);
  PcPoll();
  EXPECT_EQ(g_interrupts, 0) << "masked";
  // Clears mask bits 3 and 4, so FFh would become E7h. Delivery happens within this write: the
  // count is checked with no PcPoll between.
  PcOutb(kPicMasterData, imr & ~0x18);  // IRQ 3 and 4 open
  EXPECT_EQ(g_interrupts, 1) << "latched edge delivered on unmask";
  PicSetIrq(4, true);
  PcPoll();
  EXPECT_EQ(g_interrupts, 1) << "IRQ 3 still in service holds IRQ 4 back";
  // OCW3 selects which register a read of the command port returns. The in-service value 08h is
  // bit 3; the request register is selected again afterwards.
  PcOutb(kPicMasterCommand, kOcw3ReadIsrCommand);
  EXPECT_EQ(PcInb(kPicMasterCommand), 0x08) << "in service: IRQ 3";
  PcOutb(kPicMasterCommand, kOcw3ReadIrr);
  PcOutb(kPicMasterCommand, kOcw2Eoi);  // IRQ 3 ends; IRQ 4 follows, then ends
  EXPECT_EQ(g_interrupts, 2);
  PcOutb(kPicMasterCommand, kOcw2Eoi);
  PicSetIrq(4, false);
  PcOutb(kPicMasterData, imr);
}

// ---- pacing --------------------------------------------------------------------------------

double CpuMs() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // User and system time of the whole process, in milliseconds: 1 s and 250000 us make 1000 + 250
  // = 1250.
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

TEST_F(ChipTest, PacedTransmitterEmptiesAtTheCharacterTime) {
  // Wire resets the ports and the session record, so it has to come before OpenCom1.
  Wire("fd:%d,pace");
  SetMachineClock("start=12:00:00,rate=1");
  OpenCom1();
  PortSetLine(300, 8, 0, 2);  // 11 bits at 300 bps: 36.7 ms a byte
  PcCli();                    // the IIR is read here, not by the driver's handler
  PcOutb(kCom1 + kUartIer, kIerReceivedData | kIerThrEmpty);
  PcOutb(kCom1 + kUartThr, 'a');  // straight into the shift register
  constexpr uint8_t kBoth = kLsrThrEmpty | kLsrTransmitterEmpty;
  EXPECT_EQ(PcInb(kCom1 + kUartLsr) & kBoth, kLsrThrEmpty) << "THRE set, TEMT clear";
  EXPECT_EQ(PcInb(kCom1 + kUartIir), kIirFifoOn | kIirThrEmpty) << "holding register empty again at once";
  PcOutb(kCom1 + kUartThr, 'b');  // waits in the holding register
  EXPECT_EQ(PcInb(kCom1 + kUartLsr) & kBoth, 0x00);
  EXPECT_EQ(PcInb(kCom1 + kUartIir), kIirFifoOn | kIirNone)
      << "no transmitter-empty interrupt while the shifter is busy";
  // The number of waits is bounded, so a holding register that stays full fails the next check
  // instead of looping forever.
  for (int i = 0; i < 20 && (PcInb(kCom1 + kUartLsr) & kLsrThrEmpty) == 0; ++i) PcWaitForNews(5);
  EXPECT_EQ(PcInb(kCom1 + kUartIir), kIirFifoOn | kIirThrEmpty) << "raised as the holding register empties";
  EXPECT_EQ(PcInb(kCom1 + kUartIir), kIirFifoOn | kIirNone) << "and cleared by the IIR read that showed it";
  PcOutb(kCom1 + kUartIer, kIerReceivedData);
  PcSti();
  while ((PcInb(kCom1 + kUartLsr) & kLsrTransmitterEmpty) == 0) PcWaitForNews(5);
  // The loop above waits for TEMT because CallerReceives gives up after 20 ms of silence, less
  // than the 36.7 ms one character takes here.
  EXPECT_EQ(CallerReceives(), "ab");
}

TEST_F(ChipTest, PacedLineSendsAtTheRateTheDivisorAndFormatSet) {
  const struct {
    const char* clock_rate;
    int32_t bps;
    int data, parity, stop;
    int bytes;
    // The start bit counts too: 1 + 8 + 0 + 1 = 10 bits give 0.2 s for 48 bytes, and 1 + 7 + 1 + 2
    // = 11 bits give 1.1 s for 120 bytes, about 0.11 s of real time at clock rate 10.
    double machine_seconds;  // bytes x bits a byte / bps
  } cases[] = {
      {"1", 2400, 8, 0, 1, 48, 48 * 10 / 2400.0},
      {"10", 1200, 7, 1, 2, 120, 120 * 11 / 1200.0},  // the pace scales with the clock
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("rate ") + c.clock_rate + ", " + std::to_string(c.bps) + " bps");
    Wire("fd:%d,pace");
    SetMachineClock(std::string("start=12:00:00,rate=") + c.clock_rate);
    OpenCom1();
    PortSetLine(c.bps, c.data, c.parity, c.stop);
    double start = ClockSecondsOfDay();
    double cpu_start = CpuMs();
    double real_start = PcRealNowMs();
    DoorPrint(std::string(static_cast<size_t>(c.bytes), 'x'));
    std::string got;
    while (got.size() < static_cast<size_t>(c.bytes)) {
      PcWaitForNews(1);
      char chunk[256];
      // Must not block: the loop has to get back to PcWaitForNews for the machine to send the
      // remaining bytes.
      ssize_t n = recv(caller_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) got.append(chunk, static_cast<size_t>(n));
    }
    double elapsed = ClockSecondsOfDay() - start;
    EXPECT_EQ(got, std::string(static_cast<size_t>(c.bytes), 'x'));
    // Both bounds are in machine time, whatever the clock rate: 0.196 to 0.3 s for the first case,
    // 1.078 to 1.65 s for the second.
    EXPECT_GE(elapsed, c.machine_seconds * 0.98);
    EXPECT_LT(elapsed, c.machine_seconds * 1.5);
    EXPECT_LT(CpuMs() - cpu_start, (PcRealNowMs() - real_start) / 2) << "the waits sleep, they do not spin";
  }
  // TearDown does not restart the clock, so the rate of 10 from the last case would otherwise
  // outlast this test.
  SetMachineClock("start=12:00:00,rate=1");
}

}  // namespace
