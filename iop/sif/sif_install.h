// Installing the SIF library into a runtime whose kernel is installed: the
// SIF register and DMA syscalls join the kernel's table, and the runtime's
// SIF links get the command layer's reset (made by every run) and the
// delivery of IOP-to-EE command packets.
#pragma once

class PS2Runtime;

void installSif(PS2Runtime& runtime);
