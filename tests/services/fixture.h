// A scratch folder for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "scratch_folder.h"

class ScratchFolder : public ::testing::Test {
protected:
    // Each test gets a fresh root from kvtest::scratchFolder under "services". The other helpers
    // build paths on root, so they only work after SetUp.
    void SetUp() override { root = kvtest::scratchFolder("services"); }

    std::string path(const std::string& relative) const { return root + "/" + relative; }
    // Any missing parent folders are created first. The content is then written in binary mode,
    // replacing an existing file. An empty content leaves an empty file.
    void makeFile(const std::string& relative, const std::string& content = "") const {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    void makeFolder(const std::string& relative) const {
        std::filesystem::create_directories(path(relative));
    }
    std::string readFile(const std::string& relative) const {
        std::ifstream f(path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::string root;
};
