// The crunched logo picture. logo_crunch makes its definition at build time
// from logo/picture.txt and logo/picture.attr.
#pragma once

#include <cstdint>

extern const uint8_t I[];  // the crunched picture
extern const int16_t L;    // its length in bytes
