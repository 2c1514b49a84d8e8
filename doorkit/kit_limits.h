// The kit's strings: a text field, a name typed in, a line read from the
// caller hold at most 255 characters.
#pragma once

#include <cstddef>

constexpr size_t kMaxFieldLength = 255;
