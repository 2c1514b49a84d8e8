// The registers of the 8250/16450/16550A UART, as offsets from the port's
// base address, and their bits. The chip model, the serial driver, the lines
// and the tests all speak these names.
#pragma once

#include <cstdint>

// ---- register offsets ------------------------------------------------------------

constexpr uint16_t kUartRbr = 0;        // receiver buffer (read, DLAB 0)
constexpr uint16_t kUartThr = 0;        // transmitter holding register (write, DLAB 0)
constexpr uint16_t kUartDll = 0;        // divisor latch, low byte (DLAB 1)
constexpr uint16_t kUartIer = 1;        // interrupt enable (DLAB 0)
constexpr uint16_t kUartDlm = 1;        // divisor latch, high byte (DLAB 1)
constexpr uint16_t kUartIir = 2;        // interrupt identification (read)
constexpr uint16_t kUartFcr = 2;        // FIFO control (write, 16550A)
constexpr uint16_t kUartLcr = 3;        // line control
constexpr uint16_t kUartMcr = 4;        // modem control
constexpr uint16_t kUartLsr = 5;        // line status
constexpr uint16_t kUartMsr = 6;        // modem status
constexpr uint16_t kUartScr = 7;        // scratch (not on the 8250)
constexpr uint16_t kUartPortCount = 8;  // ports a UART decodes

// ---- IER ----------------------------------------------------------------------------

constexpr uint8_t kIerReceivedData = 0x01;  // ERBFI: data received (and the FIFO time-out)
constexpr uint8_t kIerThrEmpty = 0x02;      // ETBEI: transmitter holding register empty
constexpr uint8_t kIerLineStatus = 0x04;    // ELSI: overrun, parity, framing, break
constexpr uint8_t kIerModemStatus = 0x08;   // EDSSI: a modem input changed
constexpr uint8_t kIerAll = 0x0F;           // the bits the chip keeps

// ---- IIR: the cause in bits 0-3, the FIFO state in bits 6-7 ---------------------------

constexpr uint8_t kIirNone = 0x01;          // bit 0 set: no interrupt pending
constexpr uint8_t kIirModemStatus = 0x00;   // lowest priority: a modem input changed
constexpr uint8_t kIirThrEmpty = 0x02;      // the holding register is empty
constexpr uint8_t kIirReceivedData = 0x04;  // data at the trigger level
constexpr uint8_t kIirLineStatus = 0x06;    // highest priority: a receive error
constexpr uint8_t kIirTimeout = 0x0C;       // 16550A: bytes below the trigger level wait
constexpr uint8_t kIirCauseMask = 0x07;     // the cause without the 16550A's time-out bit
constexpr uint8_t kIirIdMask = 0x0F;        // the cause with it
constexpr uint8_t kIirFifoOn = 0xC0;        // both bits: the FIFO is on (a 16550A)
constexpr int kIirFifoShift = 6;            // IIR >> 6: 0 no FIFO, 3 a working FIFO

// ---- FCR ----------------------------------------------------------------------------

constexpr uint8_t kFcrEnable = 0x01;     // FIFO on
constexpr uint8_t kFcrClearRx = 0x02;    // empty the receive FIFO
constexpr uint8_t kFcrClearTx = 0x04;    // empty the transmit FIFO
constexpr uint8_t kFcrTrigger1 = 0x00;   // receive interrupt at 1 byte
constexpr uint8_t kFcrTrigger4 = 0x40;   // at 4 bytes
constexpr uint8_t kFcrTrigger8 = 0x80;   // at 8 bytes
constexpr uint8_t kFcrTrigger14 = 0xC0;  // at 14 bytes
constexpr int kFcrTriggerShift = 6;      // FCR >> 6: the trigger level's number 0-3

// ---- LCR ----------------------------------------------------------------------------

constexpr uint8_t kLcrWordLengthMask = 0x03;  // data bits - 5
constexpr uint8_t kLcrTwoStopBits = 0x04;     // STB: 2 stop bits (1.5 with 5 data bits)
constexpr uint8_t kLcrParityEnable = 0x08;    // PEN
constexpr uint8_t kLcrEvenParity = 0x10;      // EPS: even, else odd
constexpr uint8_t kLcrStickParity = 0x20;     // stick parity
constexpr uint8_t kLcrBreak = 0x40;           // set break
constexpr uint8_t kLcrDivisorAccess = 0x80;   // DLAB: offsets 0 and 1 are the divisor latch
constexpr uint8_t kLcrFormatMask = 0x7F;      // everything but DLAB
constexpr uint8_t kLcr8N1 = 0x03;             // 8 data bits, no parity, 1 stop bit: the reset value

// ---- MCR ----------------------------------------------------------------------------

constexpr uint8_t kMcrDtr = 0x01;   // data terminal ready
constexpr uint8_t kMcrRts = 0x02;   // request to send
constexpr uint8_t kMcrOut1 = 0x04;  // OUT1 (RI in loopback)
constexpr uint8_t kMcrOut2 = 0x08;  // OUT2: gates the interrupt line onto the bus on a PC
constexpr uint8_t kMcrLoop = 0x10;  // loopback
constexpr uint8_t kMcrAll = 0x1F;   // the bits the chip keeps

// ---- LSR ----------------------------------------------------------------------------

constexpr uint8_t kLsrDataReady = 0x01;         // DR: a byte waits
constexpr uint8_t kLsrOverrun = 0x02;           // OE: a byte was lost
constexpr uint8_t kLsrParityError = 0x04;       // PE
constexpr uint8_t kLsrFramingError = 0x08;      // FE
constexpr uint8_t kLsrBreak = 0x10;             // BI
constexpr uint8_t kLsrThrEmpty = 0x20;          // THRE: the holding register takes a byte
constexpr uint8_t kLsrTransmitterEmpty = 0x40;  // TEMT: holding and shift register both empty
constexpr uint8_t kLsrFifoError = 0x80;         // 16550A: an error among the FIFO's bytes

// ---- MSR: the changes in the low nibble, the inputs in the high ----------------------

constexpr uint8_t kMsrDeltaCts = 0x01;    // DCTS
constexpr uint8_t kMsrDeltaDsr = 0x02;    // DDSR
constexpr uint8_t kMsrTrailingRi = 0x04;  // TERI: RI went off
constexpr uint8_t kMsrDeltaDcd = 0x08;    // DDCD
constexpr uint8_t kMsrCts = 0x10;         // clear to send
constexpr uint8_t kMsrDsr = 0x20;         // data set ready
constexpr uint8_t kMsrRi = 0x40;          // ring indicator
constexpr uint8_t kMsrDcd = 0x80;         // data carrier detect: the carrier
constexpr uint8_t kMsrInputs = 0xF0;      // the four inputs

// ---- the clock ------------------------------------------------------------------------

constexpr uint32_t kUartClockHz = 115200;  // 1.8432 MHz / 16: bits a second at divisor 1
