// The home folder of a test's server: <temp>/tarvik_e2e_<name>_<pid>_<test>, made empty when it
// is made. It goes with its owner and takes the folder with it unless the test has failed; then
// the folder stays for a look at what the server wrote. It is the folder's path, so it serves
// wherever a path does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace tarvik::e2e {

class TTestHome : public std::filesystem::path {
  public:
    explicit TTestHome(const std::string& name) : path(std::filesystem::temp_directory_path() / Leaf(name)) {
        std::filesystem::remove_all(*this);
        std::filesystem::create_directories(*this);
    }
    ~TTestHome() {
        if (::testing::Test::HasFailure()) return;
        std::error_code ec;
        std::filesystem::remove_all(*this, ec);
        if (ec) ADD_FAILURE() << "home folder " << string() << " not removed: " << ec.message();
    }
    TTestHome(const TTestHome&) = delete;
    TTestHome& operator=(const TTestHome&) = delete;

  private:
    static std::string Leaf(const std::string& name) {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = "tarvik_e2e_" + name + "_" + std::to_string(::getpid());
        if (test) leaf += std::string("_") + test->name();
        std::replace(leaf.begin(), leaf.end(), '/', '_');  // a parameterised test's name holds one
        return leaf;
    }
};

}  // namespace tarvik::e2e
