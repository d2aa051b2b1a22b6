// Scratch folders of the tests: fresh, empty, under the build tree (never
// in a shared temporary folder), and removed when the test that made one
// ends; one made outside a test goes when the test program ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kvtest {

namespace scratch_detail {

struct Folders : testing::EmptyTestEventListener {
    pid_t owner = getpid();  // a forked child removes nothing
    std::vector<std::filesystem::path> ofTest, ofProgram;
    unsigned made = 0;
    std::string testsOwn;  // the running test's folder, once made

    static void removeAll(std::vector<std::filesystem::path>& folders) {
        std::error_code ignored;
        for (const auto& folder : folders) std::filesystem::remove_all(folder, ignored);
        folders.clear();
    }
    void OnTestEnd(const testing::TestInfo&) override {
        if (getpid() == owner) removeAll(ofTest);
        testsOwn.clear();
    }
    ~Folders() override {
        if (getpid() != owner) return;
        removeAll(ofTest);
        removeAll(ofProgram);
    }
};

// Owned by GoogleTest's listener list, which ends with the program.
inline Folders& folders() {
    static Folders* list = [] {
        auto* made = new Folders;
        testing::UnitTest::GetInstance()->listeners().Append(made);
        return made;
    }();
    return *list;
}

}  // namespace scratch_detail

// Tests run side by side, so the name carries the process and a count.
inline std::string scratchFolder(const std::string& name) {
    auto& list = scratch_detail::folders();
    auto folder = std::filesystem::path(KV_BINARY_DIR) / "test-folders" /
                  (name + "-" + std::to_string(getpid()) + "-" + std::to_string(++list.made));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    (testing::UnitTest::GetInstance()->current_test_info() ? list.ofTest : list.ofProgram).push_back(folder);
    return folder.string();
}

// The running test's own folder, made on its first use in the test.
inline std::string testFolder() {
    auto& list = scratch_detail::folders();
    if (list.testsOwn.empty()) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "program";
        std::replace(name.begin(), name.end(), '/', '_');  // parameterized tests' names
        list.testsOwn = scratchFolder(name);
    }
    return list.testsOwn;
}

}  // namespace kvtest
