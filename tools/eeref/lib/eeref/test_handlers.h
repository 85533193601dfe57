// Reference versions of the native handlers that test guests bind their
// output functions to, keyed by the handler names of the binding list:
//
//   kiln_test::tpWrite  (const char* s, int n): appends n bytes at s to the
//                       output; returns n
//   kiln_test::tpExit   (int code): ends the run with that code
//   kiln_test::tpYield  (): nothing (in generated code it gives up the
//                       thread; a single-threaded reference simply returns)
#pragma once

#include <cstdint>
#include <string>

#include "eegen/binding_list.h"
#include "eegen/code_map.h"
#include "eeref/reference_machine.h"

namespace eeref {

struct TestRun {
  std::string output;
  bool exited = false;
  int32_t exitCode = 0;
};

// Binds every entry of the list to its reference handler. Throws
// std::runtime_error for a handler name it has no reference for.
void bindTestHandlers(ReferenceMachine& m, const std::vector<eegen::ResolvedBinding>& bindings, TestRun& run);

}  // namespace eeref
