/*
 * Drains flag queues, measures GIF chains and chooses the instruction-set path for native
 * programs. The queues belong to the caller; the write-trace hook is shared by all threads, while
 * each thread has its own handover block, zeroed at first use.
 */
#include "native_vu1_support.h"

#include <cmath>
#include <cstring>

#include "vu1_native_switches.h"
#include "vu_float.h"
#include "vu_interpreter.h"

std::atomic<Vu1WriteTrace> vu1WriteTraceHook{nullptr};

void flagQueueInit(FlagQueue* queue) {
  queue->head = 0;
  queue->tail = 0;
}

void flagQueueDrain(FlagQueue* queue, Vu1State* state) {
  // The ready cycles are not looked at: entries that are not yet due are applied too.
  while (queue->head != queue->tail) {
    const uint32_t i = queue->head++ % FlagQueue::kSize;
    nativeVu1ApplyFlag(state->MAC, state->clip, state->status, queue->kind[i], queue->value[i]);
  }
}

void efuQueueInit(EfuQueue* queue) { queue->count = 0; }

float vuAbs(float value) { return vuFloat(vuBits(value) & 0x7FFFFFFFu); }

float vuFloatMax() { return vuFloat(kVuMaxFiniteBits); }

bool vuSignBit(float value) { return std::signbit(value); }

float vuSqrt(float value) { return std::sqrt(value); }

uint32_t vu1GifChainBytes(const uint8_t* data, uint32_t size, uint32_t startByte) {
  constexpr uint64_t kLimit = 65536;
  uint64_t length = 0;
  uint32_t pos = startByte;
  while (length <= kLimit - 16) {
    const uint64_t tag = vuLoad64(data + pos);
    const uint64_t dataBytes = gifTagDataBytes(tag);
    // A first tag with 4096 quadwords would need 16 + 65536 bytes, so 16 is returned; with 4095 it
    // needs exactly 65536 and is kept whole.
    if (length + 16 + dataBytes > kLimit) return static_cast<uint32_t>(length + 16);
    length += 16 + dataBytes;
    pos = static_cast<uint32_t>((uint64_t{pos} + 16 + dataBytes) % size);
    if ((tag >> 15) & 1) break;
  }
  return static_cast<uint32_t>(length);
}

NativeVu1ThreadState& nativeVu1ThreadState() {
  static thread_local NativeVu1ThreadState state{};
  return state;
}

bool nativeVu1UseAvx2() {
  static const bool capable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return capable && !Vu1NativeSwitches::instance().forceSse.load(std::memory_order_relaxed);
}
