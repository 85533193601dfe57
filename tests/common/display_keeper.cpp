// Listed among the sources of a test binary whose cases open windows one
// after another. An X server resets when its last client leaves, and a window
// opened while it resets finds no display: run as one process, such cases
// would close and open their windows into those resets. A hidden window of
// the binary's own stays open from the first case to the last, so they never
// do (one case per process never needs it).
#include <gtest/gtest.h>

#include "platform/input.h"
#include "platform/window.h"

namespace {

class DisplayKeeper : public ::testing::Environment {
 public:
  void SetUp() override {
    kiln::platform::WindowOptions options;
    options.width = 16;
    options.height = 16;
    options.title = "display keeper";
    options.hidden = true;
    options.inputHub = &hub_;
    keeper_.open(options);  // without a display the cases say so themselves
  }
  void TearDown() override { keeper_.close(); }

 private:
  kiln::platform::InputHub hub_;
  kiln::platform::Window keeper_;
};

[[maybe_unused]] ::testing::Environment* const displayKeeper =
    ::testing::AddGlobalTestEnvironment(new DisplayKeeper);

}  // namespace
