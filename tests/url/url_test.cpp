#include "shell/url.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using shell::Url;
using shell::UrlError;

struct Parsed {
    const char* input;
    const char* href;
    std::optional<std::string> host;  // nullopt: the URL has no host
};

// What a browser engine's parser gives for these texts; the hooks compare
// scheme and host, and hand href to the system.
TEST(UrlParse, NormalisesLikeTheUrlStandard) {
    const Parsed cases[] = {
        // domains
        {"http://example.com", "http://example.com/", "example.com"},
        {"HTTP://EXAMPLE.COM/Path?Q#F", "http://example.com/Path?Q#F", "example.com"},
        {"http://Shell.LocalHost/", "http://shell.localhost/", "shell.localhost"},
        {"http://example.com./", "http://example.com./", "example.com."},
        {"http://a..b/", "http://a..b/", "a..b"},
        {"http://%41.com/", "http://a.com/", "a.com"},
        {"http://shell.localhost.evil.com/", "http://shell.localhost.evil.com/", "shell.localhost.evil.com"},
        // user information and ports never belong to the host
        {"http://user:pass@host:8080/p?q#f", "http://user:pass@host:8080/p?q#f", "host"},
        {"https://user@Example.com:444/", "https://user@example.com:444/", "example.com"},
        {"https://a@b@c/", "https://a%40b@c/", "c"},
        {"http://:pass@h/", "http://:pass@h/", "h"},
        {"http://user:@h/", "http://user@h/", "h"},
        {"http://example.com:80/", "http://example.com/", "example.com"},
        {"https://example.com:443", "https://example.com/", "example.com"},
        {"http://example.com:443/", "http://example.com:443/", "example.com"},
        {"ws://x:80/", "ws://x/", "x"},
        {"ftp://x:21/f", "ftp://x/f", "x"},
        {"http://host:/", "http://host/", "host"},
        {"http://host:0080/", "http://host/", "host"},
        // IPv4 in every form the standard reads
        {"http://127.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
        {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
        {"http://0177.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
        {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
        {"http://0x7F000001/", "http://127.0.0.1/", "127.0.0.1"},
        {"http://127.1/", "http://127.0.0.1/", "127.0.0.1"},
        {"http://1.2.3.4./", "http://1.2.3.4/", "1.2.3.4"},
        {"http://0x/", "http://0.0.0.0/", "0.0.0.0"},
        {"http://4294967295/", "http://255.255.255.255/", "255.255.255.255"},
        {"http://1.0x10000/", "http://1.1.0.0/", "1.1.0.0"},
        // IPv6, serialised canonically
        {"http://[::1]/", "http://[::1]/", "[::1]"},
        {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "[::1]"},
        {"http://[2001:DB8::1]/", "http://[2001:db8::1]/", "[2001:db8::1]"},
        {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/", "[1::2:0:0:3:0]"},
        {"http://[1:0:2:0:0:0:3:4]/", "http://[1:0:2::3:4]/", "[1:0:2::3:4]"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]"},
        {"http://[0001:0:0:0:0:0:0:0]/", "http://[1::]/", "[1::]"},
        {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/", "[1:2:3:4:5:6:7:8]"},
        // non-ASCII hosts go through UTS #46 to-ASCII
        {"http://bücher.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        {"https://Bücher.DE/x", "https://xn--bcher-kva.de/x", "xn--bcher-kva.de"},
        {"http://faß.de/", "http://xn--fa-hia.de/", "xn--fa-hia.de"},
        {"http://%C3%BC.com/", "http://xn--tda.com/", "xn--tda.com"},
        {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/", "xn--bcher-kva.de"},
        {"http://ＥＸＡＭＰＬＥ.com/", "http://example.com/", "example.com"},
        // symbol and emoji labels are valid under UTS #46 though not under IDNA2008
        {"http://☃.net/", "http://xn--n3h.net/", "xn--n3h.net"},
        {"http://💩.la/", "http://xn--ls8h.la/", "xn--ls8h.la"},
        {"http://a-.bü/", "http://a-.xn--b-eha/", "a-.xn--b-eha"},
        // paths, queries, fragments
        {"http://example.com/a/./b/../c", "http://example.com/a/c", "example.com"},
        {"http://example.com/%2e%2E/x/.", "http://example.com/x/", "example.com"},
        {"http://example.com\\a\\b", "http://example.com/a/b", "example.com"},
        {"http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f", "example.com"},
        {"http://example.com/ä?ä#ä", "http://example.com/%C3%A4?%C3%A4#%C3%A4", "example.com"},
        {"http://example.com/?'", "http://example.com/?%27", "example.com"},
        {"http:example.com/x", "http://example.com/x", "example.com"},
        {"http:\\\\example.com", "http://example.com/", "example.com"},
        {"  http://example.com/\t\n ", "http://example.com/", "example.com"},
        {"ht\ttp://exa\nmple.com/", "http://example.com/", "example.com"},
        // URLs without a host
        {"about:blank", "about:blank", std::nullopt},
        {"About:Blank", "about:Blank", std::nullopt},
        {"data:text/plain,hi there", "data:text/plain,hi there", std::nullopt},
        {"data:x #f", "data:x%20#f", std::nullopt},
        {"blob:https://example.com/0c9e", "blob:https://example.com/0c9e", std::nullopt},
        {"mailto:someone@example.com?subject=Hi", "mailto:someone@example.com?subject=Hi", std::nullopt},
        {"tel:+1-555-0100", "tel:+1-555-0100", std::nullopt},
        {"javascript:alert(1)", "javascript:alert(1)", std::nullopt},
        {"opaque:/.//p", "opaque:/.//p", std::nullopt},
        // non-special schemes keep opaque hosts as written
        {"shell://localhost/index.html", "shell://localhost/index.html", "localhost"},
        {"SHELL://LocalHost", "shell://LocalHost", "LocalHost"},
        {"sc://ñ.test/", "sc://%C3%B1.test/", "%C3%B1.test"},
        {"sc://%/", "sc://%/", "%"},
        {"sc://h/?'", "sc://h/?'", "h"},
        // file URLs
        {"file:///C:/x", "file:///C:/x", ""},
        {"file://C|/x", "file:///C:/x", ""},
        {"file://localhost/etc/hosts", "file:///etc/hosts", ""},
        {"file://Server/share", "file://server/share", "server"},
        {"file:/C:/../..", "file:///C:/", ""},
        {"file:foo", "file:///foo", ""},
        {"FTP://ftp.example.com/f", "ftp://ftp.example.com/f", "ftp.example.com"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url.has_value()) << c.input << ": " << shell::describe(url.error());
        EXPECT_EQ(url->href(), c.href) << c.input;
        EXPECT_EQ(url->host(), c.host) << c.input;
        // The serialisation is a fixed point of the parser.
        const auto again = Url::parse(url->href());
        ASSERT_TRUE(again.has_value()) << url->href();
        EXPECT_EQ(again->href(), url->href());
    }
}

TEST(UrlParse, FailuresAreValues) {
    const struct {
        const char* input;
        UrlError error;
    } cases[] = {
        {"", UrlError::missing_scheme},
        {"example.com", UrlError::missing_scheme},
        {"//example.com/", UrlError::missing_scheme},
        {"/index.html", UrlError::missing_scheme},
        {"1http://x/", UrlError::missing_scheme},
        {"http://", UrlError::missing_host},
        {"http:///", UrlError::missing_host},
        {"http://user@/", UrlError::missing_host},
        {"http://:80/", UrlError::missing_host},
        {"http://exa mple.com/", UrlError::invalid_host},
        {"http://a<b/", UrlError::invalid_host},
        {"http://a^b/", UrlError::invalid_host},
        {"http://a|b/", UrlError::invalid_host},
        {"http://ex%00ample/", UrlError::invalid_host},
        {"http://%zz/", UrlError::invalid_host},
        {"http://a%2Fb/", UrlError::invalid_host},
        {"http://a%20b/", UrlError::invalid_host},
        {"sc://a b/", UrlError::invalid_host},
        {"sc://a<b/", UrlError::invalid_host},
        {"http://xn--a.com/", UrlError::invalid_domain},
        {"http://a.xn--/", UrlError::invalid_domain},
        {"http://\xe2\x80\x8d.com/", UrlError::invalid_domain},
        {"http://%ef%bf%bd/", UrlError::invalid_domain},
        {"http://256.256.256.256/", UrlError::invalid_ipv4},
        {"http://1.2.3.4.5/", UrlError::invalid_ipv4},
        {"http://4294967296/", UrlError::invalid_ipv4},
        {"http://1.2.3.256/", UrlError::invalid_ipv4},
        {"http://1.2.65536/", UrlError::invalid_ipv4},
        {"http://09/", UrlError::invalid_ipv4},
        {"http://foo.09/", UrlError::invalid_ipv4},
        {"http://foo.0x4/", UrlError::invalid_ipv4},
        {"http://ü.1/", UrlError::invalid_ipv4},
        {"http://99999999999999999999999/", UrlError::invalid_ipv4},
        {"http://[::1/", UrlError::invalid_ipv6},
        {"http://[::1]x/", UrlError::invalid_ipv6},
        {"http://[1::2::3]/", UrlError::invalid_ipv6},
        {"http://[1:2:3:4:5:6:7:8:9]/", UrlError::invalid_ipv6},
        {"http://[1:2:3:4:5:6:7]/", UrlError::invalid_ipv6},
        {"http://[:1]/", UrlError::invalid_ipv6},
        {"http://[1:]/", UrlError::invalid_ipv6},
        {"http://[::1.2.3.4x]/", UrlError::invalid_ipv6},
        {"http://[::1.2.3]/", UrlError::invalid_ipv6},
        {"http://[::01.2.3.4]/", UrlError::invalid_ipv6},
        {"http://[::256.2.3.4]/", UrlError::invalid_ipv6},
        {"http://[1:2:3:4:5:6:7:1.2.3.4]/", UrlError::invalid_ipv6},
        {"http://[g::1]/", UrlError::invalid_ipv6},
        {"http://[]/", UrlError::invalid_ipv6},
        {"http://host:65536/", UrlError::invalid_port},
        {"http://host:99999999999999999999/", UrlError::invalid_port},
        {"http://host:8a/", UrlError::invalid_port},
        {"http://host:-1/", UrlError::invalid_port},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
        EXPECT_EQ(url.error(), c.error) << c.input << ": " << shell::describe(url.error());
    }
}

TEST(UrlParse, KeepsEveryComponentApart) {
    const auto url = Url::parse("HTTPS://User:P%40ss@Shell.LocalHost:8443/a/b?x=1&y=2#top");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->username(), "User");
    EXPECT_EQ(url->password(), "P%40ss");
    EXPECT_EQ(url->host(), "shell.localhost");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->path(), "/a/b");
    EXPECT_FALSE(url->has_opaque_path());
    EXPECT_EQ(url->query(), "x=1&y=2");
    EXPECT_EQ(url->fragment(), "top");

    const auto mail = Url::parse("mailto:a@b.example");
    ASSERT_TRUE(mail.has_value());
    EXPECT_FALSE(mail->is_special());
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_EQ(mail->path(), "a@b.example");
    EXPECT_EQ(mail->query(), std::nullopt);
    EXPECT_EQ(mail->fragment(), std::nullopt);

    const auto empty_parts = Url::parse("http://h/?#");
    ASSERT_TRUE(empty_parts.has_value());
    EXPECT_EQ(empty_parts->query(), "");
    EXPECT_EQ(empty_parts->fragment(), "");
    EXPECT_EQ(empty_parts->href(), "http://h/?#");
}

TEST(UrlParse, InvalidUtf8CountsAsReplacementCharacters) {
    const auto url = Url::parse("http://h/\xff");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->path(), "/%EF%BF%BD");
}

// The shell parses page origins and navigation targets on whichever thread
// a call arrives on, and every non-ASCII host goes through one shared IDNA
// converter, which the first of them creates.
TEST(UrlParse, ConvertsInternationalHostsOnManyThreadsAtOnce) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 100;
    std::latch start(THREADS);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < ROUNDS; ++i) {
                const auto books = Url::parse(
                    "https://B\xc3\xbc"
                    "cher.DE/x");
                const auto snowman = Url::parse("http://%e2%98%83.net/");
                const auto joiner = Url::parse("http://\xe2\x80\x8d.com/");
                if (!books || books->host() != "xn--bcher-kva.de") ++wrong;
                if (!snowman || snowman->host() != "xn--n3h.net") ++wrong;
                if (joiner.has_value()) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
