// The behaviour every IopHost must show the IOP library, as a parameterised
// test suite. A host implementation instantiates it with a factory:
//
//   INSTANTIATE_TEST_SUITE_P(MyHost, IopHostConformance,
//       ::testing::Values(IopHostFactory{"MyHost", [] { return std::make_unique<MyHarness>(); }}),
//       iopHostFactoryName);
//
// Link the object library kiln_iop_conformance into the test executable.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiln/iop/iop_host.h"

namespace kiln::iop::testing {

// One host under test with what it stands on. The harness must give the host
// 32 MiB of RDRAM, IOP memory, and distinct existing folders for
// hostPath(kHostPathCdRoot), hostPath(kHostPathHostRoot) and
// hostPath(kHostPathMemoryCardRoot).
class IopHostHarness {
public:
    virtual ~IopHostHarness() = default;
    virtual IopHost& host() = 0;
    virtual bool hasScratchpad() const = 0;
    // The texts the host logged since the last call, when the harness can see
    // them; nullopt when it cannot.
    virtual std::optional<std::vector<std::string>> takeLoggedTexts() { return std::nullopt; }
};

struct IopHostFactory {
    std::string name;
    std::function<std::unique_ptr<IopHostHarness>()> make;
};

std::string iopHostFactoryName(const ::testing::TestParamInfo<IopHostFactory>& info);

class IopHostConformance : public ::testing::TestWithParam<IopHostFactory> {
protected:
    void SetUp() override;
    void TearDown() override;

    IopHost& host() { return harness_->host(); }
    IopHostHarness& harness() { return *harness_; }
    // Writes a file in a folder of the test's own and answers its path.
    std::string writeTestFile(const std::string& name, const std::vector<uint8_t>& bytes);

private:
    std::unique_ptr<IopHostHarness> harness_;
    std::string folder_;
};

}  // namespace kiln::iop::testing
