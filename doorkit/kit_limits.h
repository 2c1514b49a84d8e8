// The kit's strings: a text field, a name typed in, a line read from the
// caller hold at most 255 characters; the kit's messages begin with "\xFE ".
#pragma once

#include <cstddef>

constexpr size_t kMaxFieldLength = 255;

// "\xFE " (the square bullet and a blank) as the kit's messages begin.
inline constexpr char kBullet[] = "\xFE ";
