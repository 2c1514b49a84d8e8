// The logo program: the picture, the sliding prompt, the key.
#pragma once

// Shows the picture, slides the prompt along row 24 until a key is waiting,
// clears the screen and reads that key. The PC layer must be started.
void ShowLogo();
