// The self-checks' case tables of the generated program (ee_check_cases.h):
// its registration object hands them over during static initialisation and
// the checks read them once the executable is loaded.
#pragma once

#include "ee_check_cases.h"

class SelfCheckCaseTables {
 public:
  constexpr SelfCheckCaseTables() = default;
  SelfCheckCaseTables(const SelfCheckCaseTables&) = delete;
  SelfCheckCaseTables& operator=(const SelfCheckCaseTables&) = delete;

  // The tables must outlive the holder (generated code passes its own
  // static arrays). False, with a message on the standard error stream, when
  // tables are already attached or a count is negative or without its
  // array; the holder then keeps what it had.
  bool attach(const SelfCheckCases& cases);

  // Empty tables until some are attached.
  const SelfCheckCases& cases() const { return cases_; }

 private:
  SelfCheckCases cases_{};
  bool attached_ = false;
};

// The tables generated code registers into; constant-initialised, so
// registration may run before this unit's own initialisation.
SelfCheckCaseTables& processSelfCheckCases();
