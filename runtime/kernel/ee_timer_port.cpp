/*
 * Forwards each timer-port call unchanged to the referenced PS2Memory, which must therefore
 * outlive the port object.
 */
#include "ee_timer_port.h"

#include "ps2_memory.h"

uint32_t MemoryTimerPort::advance(uint64_t cycles) { return memory_.advanceTimers(cycles); }

uint64_t MemoryTimerPort::cyclesToNextEvent() { return memory_.cyclesToNextTimerEvent(); }

void MemoryTimerPort::reset() { memory_.resetTimers(); }

uint64_t MemoryTimerPort::quietCycles() { return memory_.quietTimerCycles(); }
