// Listed among the sources of a test binary whose cases open windows one
// after another. An X server resets when its last client leaves, and a window
// opened while it resets finds no display: run as one process, such cases
// would close and open their windows into those resets. A hidden window of
// the binary's own stays open from the first case to the last, so they never
// do (one case per process never needs it).
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include "platform/input.h"
#include "platform/window.h"

namespace {

// The GL driver is unloaded when the display closes, and LeakSanitizer then
// finds the driver's leaks in no module at all. Every library loaded by now
// (the driver among them) stays mapped until the process ends, so that the
// leak report names it and the suppression file can (scripts/lsan_suppressions.txt).
void keepLoadedLibrariesMapped() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
          dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}

class DisplayKeeper : public ::testing::Environment {
 public:
  void SetUp() override {
    kiln::platform::WindowOptions options;
    options.width = 16;
    options.height = 16;
    options.title = "display keeper";
    options.hidden = true;
    options.inputHub = &hub_;
    // Without a display the cases say so themselves.
    if (keeper_.open(options)) keepLoadedLibrariesMapped();
  }
  void TearDown() override { keeper_.close(); }

 private:
  kiln::platform::InputHub hub_;
  kiln::platform::Window keeper_;
};

[[maybe_unused]] ::testing::Environment* const displayKeeper =
    ::testing::AddGlobalTestEnvironment(new DisplayKeeper);

}  // namespace
