#include "program_fixture.hpp"

#include "velquist/app/navigation.hpp"

#include <shell/url.hpp>

#include <gtest/gtest.h>

namespace {

using velquist::app::testing::ProgramTest;
using Navigation = ProgramTest;

struct Target {
    const char* url;
    bool internal;
    const char* opened;  // what reaches the system's handler, nullptr: nothing
};

// Navigation and new-window requests judge targets alike; only the answer
// to the page differs.
const Target TARGETS[] = {
    {"shell://localhost/index.html", true, nullptr},
    {"shell://localhost/chat/abc?x=1#top", true, nullptr},
    {"http://shell.localhost/", true, nullptr},
    {"https://shell.localhost/a?b#c", true, nullptr},
    {"http://shell.localhost:8080/x", true, nullptr},
    {"http://SHELL.LOCALHOST/x", true, nullptr},
    {"http://user:pw@shell.localhost/", true, nullptr},
    {"about:blank", true, nullptr},
    {"data:text/html,<p>hi</p>", true, nullptr},
    {"blob:shell://localhost/6f1c", true, nullptr},
    {"http://sub.shell.localhost/", false, "http://sub.shell.localhost/"},
    {"http://shell.localhost./", false, "http://shell.localhost./"},
    {"http://shell.localhost.evil.example/", false, "http://shell.localhost.evil.example/"},
    {"http://localhost/", false, "http://localhost/"},
    {"http://127.0.0.1/", false, "http://127.0.0.1/"},
    {"https://example.com/page#part", false, "https://example.com/page#part"},
    {"HTTPS://Example.COM:443/a b", false, "https://example.com/a%20b"},
    {"mailto:team@example.com?subject=Hi", false, "mailto:team@example.com?subject=Hi"},
    {"tel:+1-555-0100", false, nullptr},
    {"file:///etc/passwd", false, nullptr},
    {"ftp://example.com/f", false, nullptr},
    {"javascript:alert(1)", false, nullptr},
    {"ws://example.com/", false, nullptr},
    // The parser decides what the host is; only its answer counts.
    {"SHELL://localhost/x", true, nullptr},
    {"http://shell%2Elocalhost/", true, nullptr},
    {"http://shell.localhost%2E/", false, "http://shell.localhost./"},
    {"http://shell.localhost@example.com/", false, "http://shell.localhost@example.com/"},
    {"http://example.com\\@shell.localhost/", false, "http://example.com/@shell.localhost/"},
    {"http://example.com#@shell.localhost/", false, "http://example.com/#@shell.localhost/"},
    {"http://0x7f.1/", false, "http://127.0.0.1/"},
    {"http://[::1]:8080/", false, "http://[::1]:8080/"},
    {"ws://shell.localhost/", false, nullptr},
    {"shell.localhost:x", false, nullptr},
};

TEST(IsInternalUrl, KeepsThePageOnTheProgramsOwnOrigin) {
    for (const auto& target : TARGETS) {
        const auto url = shell::Url::parse(target.url);
        ASSERT_TRUE(url.has_value()) << target.url;
        EXPECT_EQ(velquist::app::is_internal_url(*url), target.internal) << target.url;
    }
}

TEST_F(Navigation, InternalTargetsGoOnOthersAreCancelledAndOpenedOutside) {
    run_program({"velquist"}, [&] {
        for (const auto& target : TARGETS) {
            const auto before = backend->opened_urls().size();
            EXPECT_EQ(backend->navigate("main", target.url), target.internal) << target.url;
            const auto opened = backend->opened_urls();
            if (target.opened != nullptr) {
                ASSERT_EQ(opened.size(), before + 1) << target.url;
                EXPECT_EQ(opened.back(), target.opened) << target.url;
            } else {
                EXPECT_EQ(opened.size(), before) << target.url;
            }
        }
        EXPECT_TRUE(visible());
        EXPECT_EQ(count_operation("window main: create"), 1u);
    });
}

TEST_F(Navigation, NewWindowsAreAlwaysDeniedAndOutsideTargetsOpenOnce) {
    run_program({"velquist"}, [&] {
        for (const auto& target : TARGETS) {
            const auto before = backend->opened_urls().size();
            EXPECT_EQ(backend->request_new_window("main", target.url, {}), shell::NEW_WINDOW_DENY) << target.url;
            const auto opened = backend->opened_urls();
            if (target.opened != nullptr) {
                ASSERT_EQ(opened.size(), before + 1) << target.url;
                EXPECT_EQ(opened.back(), target.opened) << target.url;
            } else {
                EXPECT_EQ(opened.size(), before) << target.url;
            }
        }
        EXPECT_EQ(count_operation("window main: create"), 1u);
    });
}

TEST_F(Navigation, AFailingSystemHandlerChangesNothing) {
    run_program({"velquist"}, [&] {
        backend->fail("open_url", "no handler for mailto");
        EXPECT_FALSE(backend->navigate("main", "mailto:a@b.example"));
        EXPECT_EQ(backend->request_new_window("main", "https://example.com/", {}), shell::NEW_WINDOW_DENY);
        EXPECT_TRUE(visible());
        EXPECT_EQ(backend->page_url("main"), backend->window_params("main")->start_url);
        backend->clear_failures();
    });
}

}  // namespace
