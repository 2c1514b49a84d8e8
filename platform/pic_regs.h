// The ports and command words of the 8259A interrupt controller as the PC
// wires a pair of them: the master at 20h/21h, the slave at A0h/A1h on the
// master's IRQ 2.
#pragma once

#include <cstdint>

// ---- ports ------------------------------------------------------------------------

constexpr uint16_t kPicMasterCommand = 0x20;  // ICW1, OCW2, OCW3; reads IRR or ISR
constexpr uint16_t kPicMasterData = 0x21;     // ICW2-4, then OCW1 (the mask, IMR)
constexpr uint16_t kPicSlaveCommand = 0xA0;
constexpr uint16_t kPicSlaveData = 0xA1;
constexpr uint16_t kPicDataOffset = 1;  // the data port follows the command port
constexpr uint16_t kPicPortCount = 2;

// ---- wiring ---------------------------------------------------------------------------

constexpr int kPicCascadeIrq = 2;             // the slave's output on the master
constexpr uint8_t kPicMasterVectors = 0x08;   // where the BIOS puts IRQ 0-7
constexpr uint8_t kPicSlaveVectors = 0x70;    // and IRQ 8-15
constexpr uint8_t kPicBiosMasterMask = 0xB8;  // the BIOS leaves the timer, keyboard, cascade and IRQ 6 open
constexpr uint8_t kPicVectorMask = 0xF8;      // ICW2: bits 3-7 are the vector base

// ---- command words on the command port --------------------------------------------------

constexpr uint8_t kIcw1 = 0x10;                // bit 4: initialization begins
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;       // IC4: an ICW4 follows
constexpr uint8_t kIcw1Single = 0x02;          // SNGL: no cascade
constexpr uint8_t kIcw1LevelTriggered = 0x08;  // LTIM: level-triggered inputs
constexpr uint8_t kIcw4Mode8086 = 0x01;        // uPM: 8086 mode, else 8080
constexpr uint8_t kIcw4AutoEoi = 0x02;         // AEOI: the end of interrupt at the acknowledge
constexpr uint8_t kIcw4SpecialNested = 0x10;   // SFNM: special fully nested mode
constexpr uint8_t kOcw3 = 0x08;                // bit 3 (bit 4 clear): OCW3, else OCW2
constexpr uint8_t kOcw3ReadRegister = 0x02;    // RR: the next bit chooses what reads return
constexpr uint8_t kOcw3ReadIsr = 0x01;         // RIS: the in-service register, else the requests
constexpr uint8_t kOcw3ReadIrr = kOcw3 | kOcw3ReadRegister;                        // 0Ah
constexpr uint8_t kOcw3ReadIsrCommand = kOcw3 | kOcw3ReadRegister | kOcw3ReadIsr;  // 0Bh
constexpr uint8_t kOcw2CommandMask = 0xE0;                                         // R, SL, EOI
constexpr uint8_t kOcw2Eoi = 0x20;          // non-specific end of interrupt
constexpr uint8_t kOcw2SpecificEoi = 0x60;  // end of the interrupt named in bits 0-2
constexpr uint8_t kOcw2LevelMask = 0x07;
