// A folder of its own for an IEC plug-in run through plghost: the configuration text is written to
// iec.txt there, the folder is the plug-in's, and it is removed after a test that passed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/peers/plghost_run.h"

namespace tarvik::iec_master {

class TIecPlghostTest : public ::testing::Test {
  protected:
    TIecPlghostTest(std::string plugin, const std::string& folderName, std::chrono::seconds limit)
        : plugin_(std::move(plugin)), folderName_(folderName), limit_(limit) {}
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / (folderName_ + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }
    // plghost's arguments for the plug-in on config (written to iec.txt), then extra.
    std::vector<std::string> Args(const std::string& config, const std::vector<std::string>& extra) {
        std::ofstream(dir_ / "iec.txt", std::ios::binary) << config;
        std::vector<std::string> args = {plugin_, "--config", (dir_ / "iec.txt").string(), "--folder", dir_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // Every line plghost prints until it ends, which it must do with status 0.
    std::vector<std::string> Run(const std::string& config, const std::vector<std::string>& extra) {
        const peers::TPlghostRun run = peers::RunPlghost(PLGHOST_PATH, Args(config, extra), limit_);
        EXPECT_TRUE(run.Exited0()) << run.status;
        return run.lines;
    }

    std::filesystem::path dir_;

  private:
    std::string plugin_;
    std::string folderName_;
    std::chrono::seconds limit_;
};

}  // namespace tarvik::iec_master
