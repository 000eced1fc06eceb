/*
 * Drives OutputLines with stdout and stderr chunks as they might arrive from a remote command,
 * checking how it assembles lines and which link it keeps. Each stream has its own buffer for an
 * unfinished line, and feeding a stream delivers the lines it completes to the sink at once.
 * flush() hands over whatever is left, stdout before stderr. pair_link() is read only after flush,
 * so a link on an unterminated last line still counts.
 */
#include "velquist/ssh_install/output_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using velquist::ssh_install::OutputLines;

// One message from either stream; chunks are fed in their vector order.
struct Chunk {
    bool is_stderr;
    std::string bytes;
};
Chunk out(std::string bytes) { return {false, std::move(bytes)}; }
Chunk err(std::string bytes) { return {true, std::move(bytes)}; }

struct Result {
    std::vector<std::string> lines;
    std::optional<std::string> pair_link;
};

// Feeds every chunk, flushes, and only then reads the link.
Result run(const std::vector<Chunk>& chunks) {
    Result result;
    OutputLines output([&](std::string line) { result.lines.push_back(std::move(line)); });
    for (const Chunk& chunk : chunks) {
        if (chunk.is_stderr) {
            output.feed_stderr(chunk.bytes);
        } else {
            output.feed_stdout(chunk.bytes);
        }
    }
    output.flush();
    result.pair_link = output.pair_link();
    return result;
}

using Lines = std::vector<std::string>;
// Stands in for each invalid byte and for a sequence cut short at the flush.
const std::string FFFD = "\xEF\xBF\xBD";

// Lines end at CR, at LF or at both together. Empty lines are dropped, so a CRLF or a run of line
// ends never yields an empty line. A partial line waits in its own stream's buffer, so an stderr
// line can arrive before stdout text that began earlier. The NUL case needs the explicit length 11
// because the literal would otherwise stop at the NUL, and the expected line is 10 bytes without
// the final LF.
TEST(OutputLines, SplitsAtCrOrLfAndDropsEmptyLines) {
    const struct {
        const char* name;
        std::vector<Chunk> chunks;
        Lines expected;
    } cases[] = {
        {"CR LF and LF", {out("a\r\nb\n")}, {"a", "b"}},
        {"only line ends", {out("\n\n\r\n")}, {}},
        {"lone CRs", {out("a\rb\r")}, {"a", "b"}},
        {"unterminated line comes at the flush", {out("x")}, {"x"}},
        {"line in three messages", {out("ab"), out("cd"), out("ef\n")}, {"abcdef"}},
        {"line end in its own message", {out("abc"), out("\r"), out("\n")}, {"abc"}},
        {"split UTF-8 character", {out("caf\xC3"), out("\xA9\n")}, {"caf\xC3\xA9"}},
        {"split four-byte character", {out("\xF0\x9F"), out("\x98"), out("\x80!\n")}, {"\xF0\x9F\x98\x80!"}},
        {"invalid byte",
         {out("a\xFF"
              "b\n")},
         {"a" + FFFD + "b"}},
        {"truncated character at the flush", {out("a\xE2\x82")}, {"a" + FFFD}},
        {"NUL, escape and blanks kept",
         {out(std::string("  \0\x1B[1mX\t \n", 11))},
         {std::string("  \0\x1B[1mX\t ", 10)}},
        {"stderr line completes first", {out("abc"), err("err\n"), out("def\n")}, {"err", "abcdef"}},
        {"flush puts stdout first", {err("e"), out("o")}, {"o", "e"}},
        {"interleaved whole lines", {out("1\n"), err("2\n"), out("3\n")}, {"1", "2", "3"}},
        {"many lines in one message", {out("a\nb\rc\r\nd\n\ne")}, {"a", "b", "c", "d", "e"}},
        {"CR-only lines before and after an LF", {out("a\rb\rc\nd\re\r\rf")}, {"a", "b", "c", "d", "e", "f"}},
        {"non-ASCII next to ASCII lines",
         {out("plain\n\xC3\xA9t\xC3\xA9\nx\xFFy\n")},
         {"plain", "\xC3\xA9t\xC3\xA9", "x" + FFFD + "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.chunks).lines, c.expected) << c.name;
}

TEST(OutputLines, LastPairLinkOnEitherStreamWins) {
    const struct {
        const char* name;
        std::vector<Chunk> chunks;
        std::optional<std::string> link;
    } cases[] = {
        {"none", {out("hello\n")}, std::nullopt},
        {"second of two",
         {out("VELQUIST_PAIR_LINK=https://one.example\nVELQUIST_PAIR_LINK=https://two.example\n")},
         "https://two.example"},
        {"kept after later lines", {out("VELQUIST_PAIR_LINK=https://one.example\nbye\n")}, "https://one.example"},
        {"kept after a non-link marker",
         {out("VELQUIST_PAIR_LINK=https://one.example\nVELQUIST_PAIR_LINK=ftp://x\n")},
         "https://one.example"},
        {"on stderr", {err("VELQUIST_PAIR_LINK=http://err.example\n")}, "http://err.example"},
        {"stderr after stdout",
         {out("VELQUIST_PAIR_LINK=https://o.example\n"), err("VELQUIST_PAIR_LINK=https://e.example\n")},
         "https://e.example"},
        {"unterminated, found at the flush", {out("VELQUIST_PAIR_LINK=https://late.example")}, "https://late.example"},
        {"marker split across messages",
         {out("VELQUIST_PAIR_"), out("LINK=https://s.example\r\n")},
         "https://s.example"},
    };
    // The last valid link on either stream wins. A later marker whose word is not a link leaves
    // the earlier link in place, and a marker split across two messages is still found because the
    // check runs on whole lines.
    for (const auto& c : cases) EXPECT_EQ(run(c.chunks).pair_link, c.link) << c.name;
}

// Recognising the marker does not consume the line; it is delivered like any other.
TEST(OutputLines, MarkerLineStillReachesTheSink) {
    EXPECT_EQ(run({out("VELQUIST_PAIR_LINK=https://p.example\n")}).lines,
              Lines{"VELQUIST_PAIR_LINK=https://p.example"});
}

TEST(OutputLines, SinkThatFailsOnEveryLineChangesNothing) {
    std::size_t offered = 0;
    OutputLines output([&](std::string) {
        ++offered;
        throw std::runtime_error("the page has gone");
    });
    output.feed_stdout("one\nVELQUIST_PAIR_LINK=https://p.example\n");
    output.feed_stderr("two\nthree");
    output.feed_stdout("four");
    output.flush();
    // Five lines reach the sink: one, the marker line, two, and then four and three at the flush.
    // Each throw is absorbed, and the link is still taken from the marker line.
    EXPECT_EQ(offered, 5u);
    EXPECT_EQ(output.pair_link(), "https://p.example");
}

TEST(OutputLines, WorksWithoutASink) {
    // A null sink is allowed, and the link is still found.
    OutputLines output(nullptr);
    output.feed_stdout("VELQUIST_PAIR_LINK=https://p.example\n");
    output.flush();
    EXPECT_EQ(output.pair_link(), "https://p.example");
}

TEST(OutputLines, ReleasingTheSinkDestroysIt) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    // After the move the lambda holds the only strong reference, so the pointer expires only when
    // the sink object itself is destroyed, not merely when it stops being called.
    OutputLines output([held = std::move(held)](std::string) {});
    EXPECT_FALSE(watch.expired());
    output.release_sink();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
