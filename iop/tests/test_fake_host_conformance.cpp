// The fake host passes the same suite as the runtime's adapter, so library
// tests written against it see the behaviour the real host has.
#include <filesystem>

#include "fake_iop_host.h"
#include "iop_host_conformance.h"

namespace kiln::iop::testing {
namespace {

namespace fs = std::filesystem;

// Runs the shared host conformance suite against FakeIopHost. The factory at the end makes
// harnesses, and a harness builds a temporary folder with separate CD, host and memory card roots,
// points its host at them and removes the folder when destroyed. Logged texts are handed out
// incrementally.
class FakeHostHarness : public IopHostHarness {
public:
    FakeHostHarness() {
        std::string templ = (fs::temp_directory_path() / "fake-iop-host-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so templ holds the real folder name only
        // after the call.
        if (mkdtemp(templ.data()) != nullptr) root_ = templ;
        for (auto [kind, name] : {std::pair{kHostPathCdRoot, "cd"}, std::pair{kHostPathHostRoot, "host"},
                                  std::pair{kHostPathMemoryCardRoot, "cards"}}) {
            fs::path folder = fs::path(root_) / name;
            fs::create_directories(folder);
            host_.setHostPath(kind, folder.string());
        }
    }
    ~FakeHostHarness() override {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    IopHost& host() override { return host_; }
    bool hasScratchpad() const override { return true; }
    std::optional<std::vector<std::string>> takeLoggedTexts() override {
        std::vector<std::string> texts;
        // seenLines_ marks how far earlier calls got, so a second call without new logging returns
        // an empty list.
        auto lines = host_.logLines();
        for (size_t i = seenLines_; i < lines.size(); ++i) texts.push_back(lines[i].text);
        seenLines_ = lines.size();
        return texts;
    }

private:
    std::string root_;
    FakeIopHost host_;
    size_t seenLines_ = 0;
};

INSTANTIATE_TEST_SUITE_P(FakeIopHost, IopHostConformance,
                         ::testing::Values(IopHostFactory{"Fake", [] { return std::make_unique<FakeHostHarness>(); }}),
                         iopHostFactoryName);

}  // namespace
}  // namespace kiln::iop::testing
