#pragma once
// A test on its own private desktop with HOME and the XDG folders in a
// scratch folder, so that whatever the engine and GTK write stays there.

#include "support/desktop_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace shell::gtk::testing {

class ScratchDesktopTest : public ::testing::Test {
protected:
    // `window_manager`: whether openbox runs on the desktop too.
    ScratchDesktopTest(std::string scratch_prefix, bool window_manager)
        : scratch_prefix_(std::move(scratch_prefix)), window_manager_(window_manager) {}

    void SetUp() override {
        scratch_ = make_scratch_folder(scratch_prefix_);
        ASSERT_FALSE(scratch_.empty());
        setenv("HOME", scratch_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratch_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (scratch_ + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (scratch_ + "/cache").c_str(), 1);
        std::string error;
        session_ = DesktopSession::start(window_manager_, error);
        ASSERT_TRUE(session_) << error;
    }

    void TearDown() override {
        session_.reset();
        if (!scratch_.empty()) run_command({"rm", "-rf", scratch_});
    }

    std::string scratch_;
    std::unique_ptr<DesktopSession> session_;

private:
    std::string scratch_prefix_;
    bool window_manager_;
};

}  // namespace shell::gtk::testing
