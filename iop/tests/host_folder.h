// A scratch folder of the test's own under the test temporary directory,
// removed again when the test ends. Unique per process and per folder, so
// tests that run side by side never share one.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace kiln::iop::testing {

class HostFolder {
public:
    HostFolder() {
        static std::atomic<int> counter{0};
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("kiln-") + (info != nullptr ? info->name() : "folder") + "-" +
                           std::to_string(::getpid()) + "-" + std::to_string(counter++);
        path_ = std::filesystem::path(::testing::TempDir()) / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~HostFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }

    // Writes a file (folders on the way are made) and answers its path.
    std::filesystem::path file(const std::string& relative, const std::string& bytes) const {
        std::filesystem::path at = path_ / relative;
        std::filesystem::create_directories(at.parent_path());
        std::ofstream(at, std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                    static_cast<std::streamsize>(bytes.size()));
        return at;
    }
    std::filesystem::path folder(const std::string& relative) const {
        std::filesystem::create_directories(path_ / relative);
        return path_ / relative;
    }

private:
    std::filesystem::path path_;
};

}  // namespace kiln::iop::testing
