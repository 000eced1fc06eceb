/*
 * Checks the ssh_install base64 helpers, host-key fingerprints and SecretString against fixed
 * inputs whose outputs are known. The base64 and fingerprint cases are table-driven, and each
 * failure is tagged with its input. The SecretString case watches the raw bytes of a string after
 * handing it over.
 */
#include "velquist/ssh_install/host_key.hpp"
#include "velquist/ssh_install/secret_string.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velquist::ssh_install::base64_decode;
using velquist::ssh_install::base64_encode;
using velquist::ssh_install::fingerprint;
using velquist::ssh_install::HostKey;
using velquist::ssh_install::SecretString;

// Covers every padding length, from none to two '=' characters, plus a three-byte input whose
// encoding uses only '+' and '/'. Both directions are checked, so decoding must be the exact
// inverse of encoding.
TEST(Base64, MatchesTheStandardVectors) {
    const struct {
        std::string plain;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(base64_decode(c.encoded), c.plain) << c.encoded;
    }
}

TEST(Base64, DecodingRefusesWhatIsNotBase64) {
    // Each input fails for its own reason: a short or missing pad, too much padding, a character
    // outside the alphabet, data after padding, an '=' inside a group, or an embedded space. Every
    // one must come back as nullopt.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm=v", "Zm 9v"}) {
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    }
}

// Keys and fingerprints as ssh-keygen -lf printed them.
TEST(Fingerprint, IsWhatSshKeygenPrints) {
    const struct {
        const char* type;
        const char* base64;
        const char* expected;
    } cases[] = {
        {"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAILr5F8sXHN5je0js/kF1H6Xc8wiHHxVaWU6mHMRoHXMz",
         "SHA256:lEUj5RcRQjm0CXLf1DEXajm5r4vuJmsfFaRV4+f40qw"},
        {"ecdsa-sha2-nistp256",
         "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBGWXzAHOqF0p0rrp1UXVrAV7fkqKxcXWVIWs6CLxsTgRJkzVXZk"
         "Kz4VI4eYhTKPxn3jEIqQSyEv2qBqJsRpwwQc=",
         "SHA256:0WlacEYSew2sRE82V8wknOERG33C/miVmW4kFl9QIeo"},
    };
    for (const auto& c : cases) {
        const auto blob = base64_decode(c.base64);
        ASSERT_TRUE(blob.has_value());
        const std::string text = fingerprint(HostKey{c.type, *blob});
        EXPECT_EQ(text, c.expected);
        // The text is "SHA256:" (7 characters) followed by the 32-byte digest in base64 without
        // padding (43 characters), so every fingerprint is 50 characters long.
        EXPECT_EQ(text.size(), 50u);
    }
}

TEST(SecretString, WipesTheBufferItTakesOver) {
    std::string source = "hunter2";  // short enough to live inside the string object
    const char* bytes = source.data();
    SecretString secret(std::move(source));
    EXPECT_EQ(secret.view(), "hunter2");
    // The pointer came from the moved-from object's own inline buffer, which outlives the move.
    // Reading it shows that SecretString zeroed all seven bytes it took over.
    EXPECT_EQ(std::string(bytes, 7), std::string(7, '\0'));

    SecretString moved(std::move(secret));
    EXPECT_EQ(moved.view(), "hunter2");
    EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): checking the moved-from state
    // Duplication goes through a named copy() call, and the copy must hold the same text as its
    // source.
    const SecretString copy = moved.copy();
    EXPECT_EQ(copy.view(), moved.view());
}

}  // namespace
