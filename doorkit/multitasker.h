// Multitasker time slices (multitasker.cpp).
#pragma once

#include <cstdint>

uint16_t DetectMultitasker();
void ReleaseTimeSlice();
