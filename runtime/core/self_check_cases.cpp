/*
 * Holds one set of self-check tables for the process, accepted once and only when each non-zero
 * count comes with an array.
 */
#include "self_check_cases.h"

#include <cstdio>

namespace {

// constinit rules out dynamic initialisation, so tables registered by another unit's static
// initialiser cannot be wiped by a later construction here.
constinit SelfCheckCaseTables processTables;

}  // namespace

bool SelfCheckCaseTables::attach(const SelfCheckCases& cases) {
  if (attached_) {
    std::fprintf(stderr, "[self-check] refusing a second set of case tables\n");
    return false;
  }
  if (cases.mmiCount < 0 || cases.stubCount < 0 || (cases.mmiCount > 0 && cases.mmi == nullptr) ||
      (cases.stubCount > 0 && cases.stubs == nullptr)) {
    std::fprintf(stderr, "[self-check] refusing case tables whose counts do not match their arrays\n");
    return false;
  }
  cases_ = cases;
  attached_ = true;
  return true;
}

SelfCheckCaseTables& processSelfCheckCases() { return processTables; }

namespace ee_runtime {

bool registerSelfCheckCases(const SelfCheckCases& cases) { return processSelfCheckCases().attach(cases); }

}  // namespace ee_runtime
