// The status line (status_line.cpp).
#pragma once

extern bool HelpShown;
void DrawStatusLine(bool clear_first);
