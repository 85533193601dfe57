/*
 * Keeps one process-wide table in a function-local static, so a registration from another file's
 * static initialiser finds it constructed. The first table with entries stays.
 */
#include <cstdio>

#include "native_vu1_program.h"

namespace {

NativeVu1Table& registry() {
  static NativeVu1Table table;
  return table;
}

}  // namespace

bool registerNativeVu1Table(const NativeVu1Table& table) {
  NativeVu1Table& current = registry();
  if (current.entries != nullptr) {
    std::fprintf(stderr, "[vu1c] a second native program table (%u entries) is ignored\n", table.count);
    return false;
  }
  current = table;
  return true;
}

const NativeVu1Table& registeredNativeVu1Table() { return registry(); }
