/*
 * Exercises check_and_record_host_key against a real known_hosts file in a fresh temporary folder
 * for each test. First contact appends an OpenSSH-style line, a matching key is accepted without
 * touching the file, and a different key for the same name and port is refused with both
 * fingerprints. Further tests feed it lines written by other tools, a folder in place of the file,
 * a preset file mode, host names that cannot be written safely into the format, and 24 threads
 * recording at once. known_hosts_name's lowercasing and [host]:port form are checked on their own.
 */
#include "velquist/ssh_install/known_hosts.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velquist::ssh_install::base64_decode;
using velquist::ssh_install::check_and_record_host_key;
using velquist::ssh_install::fingerprint;
using velquist::ssh_install::HostKey;
using velquist::ssh_install::known_hosts_name;

const char* const ED25519_B64 = "AAAAC3NzaC1lZDI1NTE5AAAAILr5F8sXHN5je0js/kF1H6Xc8wiHHxVaWU6mHMRoHXMz";
const char* const ECDSA_B64 =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBGWXzAHOqF0p0rrp1UXVrAV7fkqKxcXWVIWs6CLxsTgRJkzVXZkKz4VI4eY"
    "hTKPxn3jEIqQSyEv2qBqJsRpwwQc=";

// The dereference is unchecked; both constants are valid base64, as the fingerprint test shows by
// decoding the same text.
HostKey ed25519() { return {"ssh-ed25519", *base64_decode(ED25519_B64)}; }
HostKey ecdsa() { return {"ecdsa-sha2-nistp256", *base64_decode(ECDSA_B64)}; }
// Another ed25519 key: the same blob with its last byte changed.
HostKey other_ed25519() {
    HostKey key = ed25519();
    // Flipping the lowest bit of the final byte keeps the type and length but gives a different
    // blob, so the fingerprint changes.
    key.blob.back() ^= 1;
    return key;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& file, const std::string& contents) { std::ofstream(file, std::ios::binary) << contents; }

class KnownHostsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velquist-known-hosts-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The file sits two folders below the temporary one, and neither folder exists yet, so the
        // first record must create them itself.
        file_ = dir_ / "data" / "com.velquist.app" / "known_hosts";
    }
    // Removes the whole temporary tree, including the lock file and anything else left beside
    // known_hosts.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path file_;
};

TEST(KnownHostsName, UsesBracketsOffPort22) {
    EXPECT_EQ(known_hosts_name("example.org", 22), "example.org");
    // Names are lowercased. For any port other than 22 they are wrapped in brackets with the port
    // appended, and port 0 gets the same treatment. "::1" on port 22 is written bare despite its
    // colons.
    EXPECT_EQ(known_hosts_name("Example.ORG", 2222), "[example.org]:2222");
    EXPECT_EQ(known_hosts_name("::1", 22), "::1");
    EXPECT_EQ(known_hosts_name("::1", 0), "[::1]:0");
    EXPECT_EQ(known_hosts_name("192.0.2.10", 65535), "[192.0.2.10]:65535");
}

TEST_F(KnownHostsFile, FirstContactIsRecordedInOpenSshFormat) {
    const auto first = check_and_record_host_key(file_, "Server.example", 2222, ed25519());
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_TRUE(first->newly_recorded);
    // The written line is the lowercased bracketed name, the key type and the original base64
    // text, ended by a newline.
    EXPECT_EQ(read(file_), std::string("[server.example]:2222 ssh-ed25519 ") + ED25519_B64 + "\n");

    const auto again = check_and_record_host_key(file_, "server.example", 2222, ed25519());
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->newly_recorded);
    // A second contact with the same key leaves the file byte for byte as it was, so no duplicate
    // line is added.
    EXPECT_EQ(read(file_), std::string("[server.example]:2222 ssh-ed25519 ") + ED25519_B64 + "\n");
}

TEST_F(KnownHostsFile, ChangedKeyIsRefusedAndNamesBothFingerprints) {
    ASSERT_TRUE(check_and_record_host_key(file_, "host.example", 22, ed25519()).has_value());
    const std::string before = read(file_);

    const auto changed = check_and_record_host_key(file_, "host.example", 22, other_ed25519());
    ASSERT_FALSE(changed.has_value());
    const std::string& message = changed.error().message;
    EXPECT_NE(message.find("host.example"), std::string::npos) << message;
    EXPECT_NE(message.find("port 22"), std::string::npos) << message;
    EXPECT_NE(message.find("recorded " + fingerprint(ed25519())), std::string::npos) << message;
    EXPECT_NE(message.find("offered " + fingerprint(other_ed25519())), std::string::npos) << message;
    // A refusal leaves the file unchanged, and the message names the host, the port and both
    // fingerprints.
    EXPECT_EQ(read(file_), before);

    // A key of another type is no excuse either.
    EXPECT_FALSE(check_and_record_host_key(file_, "host.example", 22, ecdsa()).has_value());
}

TEST_F(KnownHostsFile, EachPortIsItsOwnHost) {
    ASSERT_TRUE(check_and_record_host_key(file_, "h", 22, ed25519()).has_value());
    const auto other_port = check_and_record_host_key(file_, "h", 2200, other_ed25519());
    ASSERT_TRUE(other_port.has_value());
    EXPECT_TRUE(other_port->newly_recorded);
    // Records are keyed on name plus port. Port 2200 takes its own first key, and after that the
    // original key is refused on that port.
    EXPECT_FALSE(check_and_record_host_key(file_, "h", 2200, ed25519()).has_value());
}

TEST_F(KnownHostsFile, ReadsEntriesWrittenByOpenSsh) {
    fs::create_directories(file_.parent_path());
    // The file holds a comment line, a comma-separated name list with mixed case and a trailing
    // comment field, and a plain entry.
    write(file_, std::string("# comment\n") + "other.example,HOST.example ecdsa-sha2-nistp256 " + ECDSA_B64 +
                     " root@box\n" + "host.example ssh-ed25519 " + ED25519_B64 + "\n");
    const auto known = check_and_record_host_key(file_, "host.example", 22, ed25519());
    ASSERT_TRUE(known.has_value());
    EXPECT_FALSE(known->newly_recorded);
    // other.example appears only inside the list, so the list must be split on commas, and the
    // trailing comment field must not spoil the entry.
    const auto via_list = check_and_record_host_key(file_, "other.example", 22, ecdsa());
    ASSERT_TRUE(via_list.has_value());
    EXPECT_FALSE(via_list->newly_recorded);
}

TEST_F(KnownHostsFile, NegatedNameIsNoRecord) {
    fs::create_directories(file_.parent_path());
    write(file_, std::string("*.example,!host.example ssh-ed25519 ") + ED25519_B64 + "\n");
    const auto result = check_and_record_host_key(file_, "host.example", 22, other_ed25519());
    ASSERT_TRUE(result.has_value());
    // The pattern *.example would match, but the negated name takes the host back out. The
    // different key therefore counts as a first contact and is recorded rather than refused.
    EXPECT_TRUE(result->newly_recorded);
}

TEST_F(KnownHostsFile, LinesItDoesNotUnderstandAreKeptAsTheyAre) {
    fs::create_directories(file_.parent_path());
    // Covers a line with too few fields, blank lines, an @-marker line, a hashed-name line, a key
    // that is not base64 and ends in CRLF, and non-UTF-8 bytes with no final newline.
    const std::string odd = std::string("garbage without fields\n") + "\n   \t\n" +
                            "@cert-authority *.example ssh-ed25519 " + ED25519_B64 + "\n" +
                            "|1|c2FsdA==|aGFzaA== ssh-ed25519 " + ED25519_B64 + "\n" +
                            "bad.example ssh-ed25519 !!!notbase64!!!\r\n" + "\xFF\xFE binary junk";
    write(file_, odd);
    ASSERT_TRUE(check_and_record_host_key(file_, "bad.example", 22, ed25519()).has_value());
    // None of those lines counts as a record for bad.example, so the key is appended. The old
    // bytes are kept as they were, and a newline goes in first because the file did not end with
    // one.
    EXPECT_EQ(read(file_), odd + "\nbad.example ssh-ed25519 " + ED25519_B64 + "\n");
}

TEST_F(KnownHostsFile, UnreadableFileFailsAndIsLeftAlone) {
    fs::create_directories(file_);  // a folder where the file should be
    fs::path inside = file_ / "keep";
    write(inside, "x");
    const auto result = check_and_record_host_key(file_, "h", 22, ed25519());
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find("cannot read the known-hosts file"), std::string::npos)
        << result.error().message;
    // The message carries the OS error number in parentheses, and the folder's contents stay
    // untouched.
    EXPECT_NE(result.error().message.find("(os error 21)"), std::string::npos) << result.error().message;
    EXPECT_EQ(read(inside), "x");
}

TEST_F(KnownHostsFile, KeepsTheFileMode) {
    fs::create_directories(file_.parent_path());
    // Starts from an empty file set to 0644, so the check shows whether rewriting keeps the
    // existing mode.
    write(file_, "");
    ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
    ASSERT_TRUE(check_and_record_host_key(file_, "h", 22, ed25519()).has_value());
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file_.parent_path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    // The lock file stays beside known_hosts after the call; these two names are the only ones
    // allowed.
    EXPECT_EQ(names, (std::vector<std::string>{"known_hosts", "known_hosts.lock"}));
}

TEST_F(KnownHostsFile, HostNamesThatWouldBreakTheFormatAreRefused) {
    // Each name would change how the line is read: a space or tab splits fields, a comma splits
    // names, '#' starts a comment, '|1|' starts a hashed name, and an empty name leaves no field
    // at all.
    for (const char* host : {"a b", "a,b", "#x", "", "tab\there", "|1|x"}) {
        EXPECT_FALSE(check_and_record_host_key(file_, host, 22, ed25519()).has_value()) << host;
    }
    // Refusal happens before anything is created on disk, not even the folders.
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(KnownHostsFile, ConcurrentRecordsAreAllKept) {
    constexpr int THREADS = 24;
    std::vector<std::thread> threads;
    // The element type is int rather than bool because std::vector<bool> packs flags into shared
    // bytes, and threads writing neighbouring elements would then race.
    std::vector<int> recorded(THREADS, 0);
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            const auto result = check_and_record_host_key(file_, "host" + std::to_string(i), 22, ed25519());
            recorded[i] = result.has_value() && result->newly_recorded;
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string contents = read(file_);
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_TRUE(recorded[i]) << i;
        EXPECT_NE(contents.find("host" + std::to_string(i) + " ssh-ed25519 "), std::string::npos) << i;
    }
    // Exactly 24 newlines means every thread's line survived and none was written twice, so each
    // read-and-append must exclude the others.
    EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), THREADS);
}

}  // namespace
