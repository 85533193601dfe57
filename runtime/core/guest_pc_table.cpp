/*
 * Validates a generated function table before storing its bounds and slot pointer, logs the reason
 * for a refusal, and holds the one table the process shares.
 */
#include "guest_pc_table.h"

#include <cstdio>

namespace {

constinit GuestPcTable processTable;

bool refuse(const char* why, uint32_t base, uint32_t end, uint32_t slotCount) {
  std::fprintf(stderr, "[guest-pc-table] refusing table base=0x%x end=0x%x slots=0x%x: %s\n", base, end,
               slotCount, why);
  return false;
}

}  // namespace

bool GuestPcTable::attach(uint32_t base, uint32_t end, uint32_t slotCount, const RecompiledFunction* slots) {
  if (slots_ != nullptr) return refuse("a table is already registered", base, end, slotCount);
  if (slots == nullptr) return refuse("no slots", base, end, slotCount);
  if ((base & 3u) != 0 || (end & 3u) != 0) return refuse("bounds are not word aligned", base, end, slotCount);
  if (end <= base) return refuse("end is not above base", base, end, slotCount);
  // GuestPcTable::find uses one slot per four-byte word, so bounds 0x100000 to 0x100010 need
  // exactly 4.
  if (slotCount != (end - base) / 4) return refuse("slot count does not match the bounds", base, end, slotCount);
  // Members change only after the last check, so a refusal leaves them alone.
  base_ = base;
  end_ = end;
  slotCount_ = slotCount;
  slots_ = slots;
  return true;
}

GuestPcTable& processGuestPcTable() { return processTable; }
