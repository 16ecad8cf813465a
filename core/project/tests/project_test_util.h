// Shared set-up of the project file tests: a fresh store and settings, a temporary home folder,
// fixture access and line edits of fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/home.h"

namespace tarvik::core::testing {

inline std::filesystem::path Fixture(const std::string& name) {
    return std::filesystem::path(TARVIK_PROJECT_FIXTURES) / name;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Lines of a file without their CR LF ends, and back.
inline std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t p; (p = bytes.find("\r\n", start)) != std::string::npos; start = p + 2) {
        lines.push_back(bytes.substr(start, p - start));
    }
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

inline std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

// Index of the first line equal to `text` (from `from`); fails the test when absent.
inline std::size_t FindLine(const std::vector<std::string>& lines, const std::string& text,
                            std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == text) return i;
    }
    ADD_FAILURE() << "no line \"" << text << "\"";
    return lines.size();
}

class ProjectFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/project_test_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        plat::SetHomeDir(dir_);
        Store().Reset();
        ProjectSettings().Reset();
        Project_file_name.clear();
        Project_utf8 = false;
        Project_writer_role = TProjectWriterRole::Server;
    }
    void TearDown() override {
        Project_writer_role = TProjectWriterRole::Server;
        std::filesystem::remove_all(dir_);
    }

    std::filesystem::path Tmp(const std::string& name) const { return dir_ / name; }

    // Reads a fixture after replacing its lines by `edit(lines)`; the file is CP1251 bytes.
    template <class Edit>
    TProjectReadResult ReadEdited(const std::string& fixture, Edit edit) {
        std::vector<std::string> lines = SplitLines(ReadBytes(Fixture(fixture)));
        edit(lines);
        WriteBytes(Tmp("edited.gpr"), JoinLines(lines));
        return ReadProjectFileAt(Tmp("edited.gpr"), false);
    }

    std::filesystem::path dir_;
};

}  // namespace tarvik::core::testing
