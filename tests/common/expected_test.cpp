/*
 * Tests velquist::Expected: the chaining calls and_then, transform and transform_error, value_or,
 * and the VELQUIST_TRY macros in their plain, void and coroutine forms. parse_digit is the one
 * fallible step that every test builds on. Most tests are tables of cases, each run under
 * SCOPED_TRACE. Call counters, flags and step vectors record whether a later step ran, so the
 * tests check both the result and that nothing ran after an error. Move-only values and errors
 * check that the rvalue forms move rather than copy.
 */
#include "velquist/expected.hpp"

#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using velquist::Expected;
using velquist::Ok;
using velquist::Unexpected;

using Number = Expected<int, std::string>;
using Owned = Expected<std::unique_ptr<int>, std::string>;

// Gives the digit's value for '0' to '9'; any other char gives the error "not a digit: " followed
// by that char, so 'x' gives "not a digit: x".
Number parse_digit(char c) {
    if (c < '0' || c > '9') return Unexpected{std::string("not a digit: ") + c};
    return c - '0';
}

// Each case calls and_then three ways: on a mutable lvalue, on a const lvalue and on an rvalue.
// All three calls must give the same result.
TEST(ExpectedChaining, AndThenRunsTheNextStepOnlyOnAValue) {
    struct Case {
        const char* name;
        Number start;
        std::optional<int> value;
        std::string error;
        int calls;
    };
    // The next step fails on odd input: 8 gives 4, while 7 gives the error "odd".
    const auto halve = [](int n) -> Number {
        if (n % 2 != 0) return Unexpected{std::string("odd")};
        return n / 2;
    };
    Case cases[] = {
        {"value, next step succeeds", 8, 4, "", 1},
        {"value, next step fails", 7, std::nullopt, "odd", 1},
        {"error passes on untouched", Unexpected{std::string("first")}, std::nullopt, "first", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const auto counted = [&](int n) {
            ++calls;
            return halve(n);
        };
        const Number& as_const = c.start;
        // The rvalue form runs on a copy, so c.start itself is never consumed.
        const Number results[] = {c.start.and_then(counted), as_const.and_then(counted),
                                  Number(c.start).and_then(counted)};
        // All three forms share one counter, so a case whose step runs once per call expects 3
        // calls, and the error case expects 0.
        EXPECT_EQ(calls, 3 * c.calls);
        for (const Number& result : results) {
            // ASSERT ends this case on a mismatch, so the next lines never read the value of an
            // error or the error of a value.
            ASSERT_EQ(result.has_value(), c.value.has_value());
            if (c.value) {
                EXPECT_EQ(*result, *c.value);
            } else {
                EXPECT_EQ(result.error(), c.error);
            }
        }
    }
}

TEST(ExpectedChaining, AndThenMayChangeTheValueType) {
    using Text = Expected<std::string, std::string>;
    // The value type changes from int to std::string while the error type stays the same: '3'
    // gives 3, which gives "xxx".
    const Text length = parse_digit('3').and_then([](int n) -> Text { return std::string(n, 'x'); });
    ASSERT_TRUE(length.has_value());
    EXPECT_EQ(*length, "xxx");
}

TEST(ExpectedChaining, TransformMapsTheValueAndPassesAnErrorOn) {
    const auto twice = [](int n) { return std::to_string(n) + std::to_string(n); };
    const Expected<std::string, std::string> mapped = parse_digit('4').transform(twice);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(*mapped, "44");

    bool called = false;
    // The flag shows that transform never calls its function when the input is an error.
    const Expected<std::string, std::string> failed = parse_digit('x').transform([&](int n) {
        called = true;
        return twice(n);
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "not a digit: x");
    EXPECT_FALSE(called);
}

TEST(ExpectedChaining, TransformErrorMapsTheErrorAndPassesAValueOn) {
    struct Wrapped {
        std::string text;
    };
    const auto wrap = [](const std::string& text) { return Wrapped{"parse: " + text}; };
    // transform_error maps only the error: '?' gives "not a digit: ?", wrapped with the "parse: "
    // prefix.
    const Expected<int, Wrapped> failed = parse_digit('?').transform_error(wrap);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "parse: not a digit: ?");

    bool called = false;
    const Expected<int, Wrapped> kept = parse_digit('9').transform_error([&](const std::string& text) {
        called = true;
        return wrap(text);
    });
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, 9);
    EXPECT_FALSE(called);
}

// Each value or error here is a unique_ptr, so these calls compile only if the rvalue forms pass
// it on by moving it.
TEST(ExpectedChaining, RvaluesMoveTheirValueOrErrorOn) {
    Owned owned = std::make_unique<int>(5);
    const Expected<int, std::string> read =
        std::move(owned).and_then([](std::unique_ptr<int> p) -> Expected<int, std::string> { return *p; });
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, 5);

    // transform gets the pointer itself and may return it changed: 1 becomes 2.
    const Expected<std::unique_ptr<int>, std::string> bumped =
        Owned(std::make_unique<int>(1)).transform([](std::unique_ptr<int> p) {
            ++*p;
            return p;
        });
    ASSERT_TRUE(bumped.has_value());
    EXPECT_EQ(**bumped, 2);

    using OwnedError = Expected<int, std::unique_ptr<std::string>>;
    // The error side is move-only here, so transform_error must move it into the lambda.
    const Expected<int, std::string> unwrapped =
        OwnedError(Unexpected{std::make_unique<std::string>("gone")})
            .transform_error([](std::unique_ptr<std::string> p) { return *p; });
    ASSERT_FALSE(unwrapped.has_value());
    EXPECT_EQ(unwrapped.error(), "gone");
}

TEST(ExpectedValueOr, GivesTheValueOrTheFallback) {
    EXPECT_EQ(parse_digit('7').value_or(-1), 7);
    EXPECT_EQ(parse_digit('z').value_or(-1), -1);

    // value_or on a const lvalue; the next line checks that the value is still in place
    // afterwards.
    const Expected<std::string, int> name = std::string("kept");
    EXPECT_EQ(name.value_or("fallback"), "kept");
    EXPECT_EQ(name.value(), "kept") << "an lvalue keeps its value";
    EXPECT_EQ((Expected<std::string, int>(Unexpected{3}).value_or("fallback")), "fallback");

    Owned owned = std::make_unique<int>(11);
    // On an rvalue, value_or moves the unique_ptr out to the caller.
    const std::unique_ptr<int> taken = std::move(owned).value_or(nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 11);
    EXPECT_EQ(Owned(Unexpected{std::string("none")}).value_or(nullptr), nullptr);
}

// A sum of digits in three steps, each of which may fail; `steps` records
// how far it got.
Number sum_of_digits(const std::string& text, std::vector<char>& steps) {
    // Each VELQUIST_TRY either declares its variable from the value or returns the error from
    // sum_of_digits at once. text.at throws on a string shorter than three chars; every case in
    // the table has three.
    VELQUIST_TRY(const int first, parse_digit(text.at(0)));
    steps.push_back(text.at(0));
    VELQUIST_TRY(const int second, parse_digit(text.at(1)));
    steps.push_back(text.at(1));
    VELQUIST_TRY(int third, parse_digit(text.at(2)));
    steps.push_back(text.at(2));
    // For "123" this gives 1 + 2 + 3 = 6.
    return first + second + third;
}

// The steps vector shows where the early return happened: "1b3" records only '1', because the
// push_back after the failed step never runs.
TEST(ExpectedTry, ReturnsTheFirstErrorAndRunsNothingAfterIt) {
    struct Case {
        const char* text;
        std::optional<int> sum;
        std::string error;
        std::vector<char> steps;
    };
    const Case cases[] = {
        {"123", 6, "", {'1', '2', '3'}},
        {"a23", std::nullopt, "not a digit: a", {}},
        {"1b3", std::nullopt, "not a digit: b", {'1'}},
        {"12c", std::nullopt, "not a digit: c", {'1', '2'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> steps;
        const Number sum = sum_of_digits(c.text, steps);
        ASSERT_EQ(sum.has_value(), c.sum.has_value());
        if (c.sum) {
            EXPECT_EQ(*sum, *c.sum);
        } else {
            EXPECT_EQ(sum.error(), c.error);
        }
        EXPECT_EQ(steps, c.steps);
    }
}

Owned make_owned(bool succeed) {
    if (!succeed) return Unexpected{std::string("no memory today")};
    return std::make_unique<int>(42);
}

// The error converts to the caller's error type on the way out, and a
// move-only value is moved into the declared variable.
struct Report {
    // Report can only be built through its explicit constructor from std::string. The failing case
    // checks that the text reaches it unchanged.
    explicit Report(std::string text) : text(std::move(text)) {}
    std::string text;
};

Expected<int, Report> read_owned(bool succeed) {
    // The unique_ptr cannot be copied, so the macro must move it into owned. When succeed is
    // false, the string error is returned as a Report.
    VELQUIST_TRY(std::unique_ptr<int> owned, make_owned(succeed));
    return *owned;
}

TEST(ExpectedTry, MovesAValueOutAndConvertsTheError) {
    const Expected<int, Report> read = read_owned(true);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, 42);

    const Expected<int, Report> failed = read_owned(false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text, "no memory today");
}

// With only_first set, only text[0] is checked. Otherwise text[1] is also checked, chained with
// and_then. checked goes up only when no error returned early.
Expected<Ok, std::string> check_digits(const std::string& text, bool only_first, int& checked) {
    // Unbraced under an if with an else: the macro is one statement.
    if (only_first) VELQUIST_TRY_VOID(parse_digit(text.at(0)));
    else VELQUIST_TRY_VOID(parse_digit(text.at(0)).and_then([&](int) { return parse_digit(text.at(1)); }));
    ++checked;
    return Ok{};
}

TEST(ExpectedTry, VoidFormReturnsTheErrorOrGoesOn) {
    struct Case {
        const char* text;
        bool only_first;
        std::string error;
    };
    // "1x" with only_first succeeds because the second char is never checked. The same text with
    // both checked fails on 'x'.
    const Case cases[] = {
        {"1x", true, ""},
        {"12", false, ""},
        {"1x", false, "not a digit: x"},
        {"x1", true, "not a digit: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.only_first ? " first" : " both"));
        int checked = 0;
        const auto result = check_digits(c.text, c.only_first, checked);
        EXPECT_EQ(result.has_value(), c.error.empty());
        EXPECT_EQ(checked, c.error.empty() ? 1 : 0);
        if (!c.error.empty()) {
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// The smallest coroutine that runs to its end at once and keeps what it
// co_returns, to check the coroutine forms.
template <class R>
class Immediate {
public:
    // With initial_suspend set to suspend_never, the body runs to its end when the coroutine is
    // created. With final_suspend set to suspend_always, the frame stays alive, so take() can
    // still read result; the destructor then frees it.
    struct promise_type {
        std::optional<R> result;
        Immediate get_return_object() { return Immediate(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(R value) { result.emplace(std::move(value)); }
        void unhandled_exception() { std::terminate(); }
    };
    explicit Immediate(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    // The move nulls the source's handle, so only one Immediate destroys the frame.
    Immediate(Immediate&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Immediate& operator=(Immediate&&) = delete;
    ~Immediate() {
        if (handle_) handle_.destroy();
    }
    // Must be called only after the body has reached co_return, since the optional is filled only
    // there.
    R take() { return std::move(*handle_.promise().result); }

private:
    std::coroutine_handle<promise_type> handle_;
};

// The first digit comes through VELQUIST_CO_TRY. The second is only checked through
// VELQUIST_CO_TRY_VOID and then read from the raw char, so "45" gives 4 + 5 = 9.
Immediate<Number> co_sum_two(std::string text, std::vector<char>& steps) {
    VELQUIST_CO_TRY(const int first, parse_digit(text.at(0)));
    steps.push_back(text.at(0));
    VELQUIST_CO_TRY_VOID(parse_digit(text.at(1)));
    steps.push_back(text.at(1));
    co_return first + (text.at(1) - '0');
}

TEST(ExpectedTry, CoroutineFormsReturnTheErrorWithCoReturn) {
    struct Case {
        const char* text;
        std::optional<int> sum;
        std::string error;
        std::vector<char> steps;
    };
    const Case cases[] = {
        {"45", 9, "", {'4', '5'}},
        {"-5", std::nullopt, "not a digit: -", {}},
        {"4+", std::nullopt, "not a digit: +", {'4'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> steps;
        // take() runs on the temporary before the end of the full expression destroys its frame.
        const Number sum = co_sum_two(c.text, steps).take();
        ASSERT_EQ(sum.has_value(), c.sum.has_value());
        if (c.sum) {
            EXPECT_EQ(*sum, *c.sum);
        } else {
            EXPECT_EQ(sum.error(), c.error);
        }
        EXPECT_EQ(steps, c.steps);
    }
}

}  // namespace
