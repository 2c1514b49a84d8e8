// Key input (key_input.cpp): the sysop's keys beside the caller's.
#pragma once

char SysopKey();
