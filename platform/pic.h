// The two cascaded 8259 interrupt controllers: master at 20h/21h, slave at
// A0h/A1h on the master's IRQ 2. Within the PC layer only.
#pragma once

// Attaches the controllers (once) and puts them in the state the BIOS leaves:
// vectors 08h-0Fh and 70h-77h, nothing pending or in service.
void PicStart();

// The level of interrupt request line `irq` (0-15). A rising edge latches the
// request, also while it is masked.
void PicSetIrq(int irq, bool level);
