/*
 * Binds each listed address to a lambda that does the named handler's work on the machine itself:
 * arguments come from gpr 4 and 5, a result goes to gpr 2. The lambdas hold `run` by reference, so
 * it must outlive every run of that machine.
 */
#include "eeref/test_handlers.h"

#include <stdexcept>

namespace eeref {
namespace {

void setResult(ReferenceMachine& m, uint64_t v) {
  m.state().gpr[2][0] = v;
  m.state().gpr[2][1] = 0;
}

}  // namespace

void bindTestHandlers(ReferenceMachine& m, const std::vector<eegen::ResolvedBinding>& bindings, TestRun& run) {
  for (const eegen::ResolvedBinding& b : bindings) {
    if (b.handler == "kiln_test::tpWrite") {
      m.bind(b.address, [&run](ReferenceMachine& m) {
        const uint32_t s = static_cast<uint32_t>(m.state().gpr[4][0]);
        const int32_t n = static_cast<int32_t>(m.state().gpr[5][0]);
        for (int32_t i = 0; i < n; ++i) {
          uint8_t c = 0;
          // A failed read ends the copy early, yet the result is still n. A negative n copies
          // nothing and is returned sign-extended.
          if (!m.read8(s + static_cast<uint32_t>(i), c)) break;
          run.output.push_back(static_cast<char>(c));
        }
        setResult(m, static_cast<uint64_t>(static_cast<int64_t>(n)));
      });
    } else if (b.handler == "kiln_test::tpExit") {
      m.bind(b.address, [&run](ReferenceMachine& m) {
        run.exited = true;
        run.exitCode = static_cast<int32_t>(m.state().gpr[4][0]);
        m.requestStop();
      });
    } else if (b.handler == "kiln_test::tpYield") {
      m.bind(b.address, [](ReferenceMachine&) {});
    } else {
      throw std::runtime_error("eeref: no reference handler for '" + b.handler + "'");
    }
  }
}

}  // namespace eeref
