// What tests and fuzz targets reach inside the door kit for.
#pragma once

#include <cstdint>
#include <string>

// drop_files.cpp: ReadDropFile returning the start-up error message instead
// of showing it ("" on success). Fields read before a failure stay assigned,
// as in the program.
std::string TryReadDropFile(const std::string& type);

// serial_port.cpp: close the port and empty the ring; the ring's indices.
void PortResetForTest();
uint16_t PortRxHead();
uint16_t PortRxTail();

// local_ansi.cpp: back to the initial state.
void AnsiReset();
