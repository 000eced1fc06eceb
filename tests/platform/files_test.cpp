/*
 * Tests replace_file, which puts a whole new text in the place of any old file at a path. Each
 * test works in a fresh scratch folder and counts that folder's entries after its calls. This
 * shows that no temporary file stays behind after a success, after a failure, or when many writers
 * race on one path. A failed replacement must also leave the old contents untouched.
 */
#include "shell/platform.hpp"

#include "velquist/testing/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <sstream>

namespace {

using shell::platform::replace_file;

// Reads the file back in binary mode, so the bytes are compared exactly, with no newline
// translation.
std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = velquist::testing::ScratchDir::create("velquist-replace");
        ASSERT_TRUE(made) << made.error();
        scratch_.emplace(std::move(*made));
    }
    std::filesystem::path folder() const { return scratch_->path(); }

    std::optional<velquist::testing::ScratchDir> scratch_;
};

TEST_F(ReplaceFileTest, CreatesThenReplacesAndLeavesNoTemporaryFile) {
    const auto path = folder() / "state.json";
    // The first text is longer than the second. A write that only overwrote in place would leave a
    // stale tail, and the next check would catch it.
    ASSERT_TRUE(replace_file(path, "first, and longer than the second"));
    EXPECT_EQ(contents(path), "first, and longer than the second");
    ASSERT_TRUE(replace_file(path, "second"));
    EXPECT_EQ(contents(path), "second");
    // An empty text still leaves an existing, empty file rather than removing it.
    ASSERT_TRUE(replace_file(path, ""));
    EXPECT_EQ(contents(path), "");
    // Exactly one entry, state.json itself, so no temporary file was left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

TEST_F(ReplaceFileTest, FailureLeavesTheOldFileAndNoTemporaryFile) {
    // The name is taken by a folder, so the new file cannot take its place.
    const auto taken = folder() / "taken";
    std::filesystem::create_directory(taken);
    std::ofstream(taken / "inside") << "kept";
    // Replacing a path that names a non-empty folder must fail.
    auto replaced = replace_file(taken, "new");
    ASSERT_FALSE(replaced);
    // The failure carries a nonzero OS error code.
    EXPECT_NE(replaced.error().code, 0);
    EXPECT_EQ(contents(taken / "inside"), "kept");
    // Only the folder that holds the name is left: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);

    // A missing parent folder is an error, and replace_file creates no folders on the way.
    EXPECT_FALSE(replace_file(folder() / "missing" / "state.json", "new"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "missing"));
}

TEST_F(ReplaceFileTest, WritersAtTheSameTimeLeaveOneWholeFile) {
    // Each writer has a temporary file of its own, so the result is always
    // one writer's whole text, never a mix.
    const auto path = folder() / "state.json";
    std::vector<std::string> texts;
    // Eight texts, 'a' through 'h', each 64 KiB of one letter. A mix of two writers would show up
    // as a text with more than one letter.
    for (char c = 'a'; c < 'i'; ++c) texts.emplace_back(64 * 1024, c);
    std::vector<std::thread> writers;
    for (const auto& text : texts) {
        writers.emplace_back([&path, &text] {
            // Each thread replaces the file 20 times, so 160 writes race on the one path.
            for (int round = 0; round < 20; ++round) EXPECT_TRUE(replace_file(path, text));
        });
    }
    for (auto& writer : writers) writer.join();
    // The final contents must equal one of the eight texts exactly.
    EXPECT_NE(std::find(texts.begin(), texts.end(), contents(path)), texts.end());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

}  // namespace
