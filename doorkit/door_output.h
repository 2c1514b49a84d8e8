// Output to both sides and to the local screen alone (door_output.cpp).
#pragma once

#include <string>

// Shows a start-up error on the local screen (two BELs, the message, a line
// end) and ends the program with exit code 0.
[[noreturn]] void DoorStartupError(const std::string& message);

void SendString(const std::string& s);
void LocalWrite(const std::string& s);
