/*
 * Holds the process's single hook table, ready before dynamic initialisers run.
 */
#include "pc_hooks.h"

namespace {
constinit PcHookTable processHooks;
}

PcHookTable& pcHooks() { return processHooks; }

void registerPcHook(uint32_t pc, PcHookPredicate predicate) { processHooks.add(pc, predicate); }
