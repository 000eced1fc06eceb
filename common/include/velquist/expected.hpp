#pragma once
// A value or an error, the way every fallible operation in Velquist reports
// its outcome. Errors never cross a layer boundary as exceptions.
//
// Steps that each may fail chain with the members below (they behave as
// std::expected's do in C++23):
//   and_then(f)         f(value) gives the next Expected; an error passes on
//   transform(f)        f(value) gives the next value; an error passes on
//   transform_error(f)  f(error) gives the next error; a value passes on
//   value_or(fallback)  the value, or the fallback when there is none
//
// Most fallible functions start with a run of "call, hand back its error if
// it failed, else go on with its value". VELQUIST_TRY writes that in one
// line; VELQUIST_TRY_VOID does the same for a call whose value is not needed:
//
//   Expected<Settings, std::string> load_settings(const std::filesystem::path& file) {
//       VELQUIST_TRY(auto text, read_text_file(file));
//       VELQUIST_TRY_VOID(check_size(text));
//       return parse_settings(text);
//   }
//
// The error is returned as it is and converts to the function's error type
// where that type can be built from it; a different error goes through
// transform_error on the way:
//
//   VELQUIST_TRY(auto key, read_host_key(session).transform_error(InstallError::connect));
//
// VELQUIST_TRY's first argument may also name something that already exists,
// which is then assigned: VELQUIST_TRY(version.major, parse_number(text));
// VELQUIST_CO_TRY and VELQUIST_CO_TRY_VOID are the same for coroutines, with
// co_return. VELQUIST_TRY declares its variable in the enclosing block, so it
// stands as a statement of its own (not as the unbraced body of an if), and
// at most one of these macros fits on a source line.

#include <cassert>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace velquist {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class Expected;

namespace detail {

template <class X>
inline constexpr bool is_expected = false;

template <class T, class E>
inline constexpr bool is_expected<Expected<T, E>> = true;

// What a function gives back for an argument of type (and value category) A.
template <class F, class A>
using plain_result_t = std::remove_cvref_t<std::invoke_result_t<F, A>>;

}  // namespace detail

template <class T, class E>
class Expected {
public:
    using value_type = T;
    using error_type = E;

    template <class U = T>
    requires std::is_constructible_v<T, U&&> Expected(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class G>
    Expected(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(state_));
    }

    E& error() & {
        assert(!has_value());
        return std::get<1>(state_);
    }
    const E& error() const& {
        assert(!has_value());
        return std::get<1>(state_);
    }
    E&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(state_));
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    template <class U = std::remove_cv_t<T>>
    T value_or(U&& fallback) const& {
        if (has_value()) return value();
        return static_cast<T>(std::forward<U>(fallback));
    }
    template <class U = std::remove_cv_t<T>>
    T value_or(U&& fallback) && {
        if (has_value()) return std::move(*this).value();
        return static_cast<T>(std::forward<U>(fallback));
    }

    template <class F>
    auto and_then(F&& f) & {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <class F>
    auto and_then(F&& f) const& {
        return and_then_of(*this, std::forward<F>(f));
    }
    template <class F>
    auto and_then(F&& f) && {
        return and_then_of(std::move(*this), std::forward<F>(f));
    }

    template <class F>
    auto transform(F&& f) & {
        return transform_of(*this, std::forward<F>(f));
    }
    template <class F>
    auto transform(F&& f) const& {
        return transform_of(*this, std::forward<F>(f));
    }
    template <class F>
    auto transform(F&& f) && {
        return transform_of(std::move(*this), std::forward<F>(f));
    }

    template <class F>
    auto transform_error(F&& f) & {
        return transform_error_of(*this, std::forward<F>(f));
    }
    template <class F>
    auto transform_error(F&& f) const& {
        return transform_error_of(*this, std::forward<F>(f));
    }
    template <class F>
    auto transform_error(F&& f) && {
        return transform_error_of(std::move(*this), std::forward<F>(f));
    }

private:
    // One body for each chaining step; Self is this Expected as &, const& or
    // &&, so a value or error is copied out of an lvalue and moved out of an
    // rvalue.
    template <class Self, class F>
    static auto and_then_of(Self&& self, F&& f) {
        using Next = detail::plain_result_t<F, decltype(std::forward<Self>(self).value())>;
        static_assert(detail::is_expected<Next>, "and_then's function returns an Expected");
        static_assert(std::is_same_v<typename Next::error_type, E>,
                      "and_then's function returns an Expected with the same error type");
        if (self.has_value()) {
            return Next(std::invoke(std::forward<F>(f), std::forward<Self>(self).value()));
        }
        return Next(Unexpected<E>{std::forward<Self>(self).error()});
    }

    template <class Self, class F>
    static auto transform_of(Self&& self, F&& f) {
        using U = std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).value())>>;
        static_assert(!std::is_void_v<U>, "transform's function returns a value (Ok for none)");
        if (self.has_value()) {
            return Expected<U, E>(std::invoke(std::forward<F>(f), std::forward<Self>(self).value()));
        }
        return Expected<U, E>(Unexpected<E>{std::forward<Self>(self).error()});
    }

    template <class Self, class F>
    static auto transform_error_of(Self&& self, F&& f) {
        using G = std::remove_cv_t<std::invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
        static_assert(!std::is_void_v<G>, "transform_error's function returns an error");
        if (self.has_value()) return Expected<T, G>(std::forward<Self>(self).value());
        return Expected<T, G>(Unexpected<G>{std::invoke(std::forward<F>(f), std::forward<Self>(self).error())});
    }

    std::variant<T, E> state_;
};

// Success without a value.
struct Ok {};

}  // namespace velquist

// clang-format off
// The macros' shared body. The result is held in a variable named after the
// line, so that the value can be moved out of it after the early return.
#define VELQUIST_TRY_JOIN_(a, b) a##b
#define VELQUIST_TRY_NAME_(line) VELQUIST_TRY_JOIN_(velquist_try_result_, line)

#define VELQUIST_TRY_RETURN_ERROR_(result, return_keyword) \
    if (!result.has_value()) return_keyword ::velquist::Unexpected{std::move(result).error()}

#define VELQUIST_TRY_WITH_(result, return_keyword, declaration, ...) \
    auto result = (__VA_ARGS__);                                      \
    VELQUIST_TRY_RETURN_ERROR_(result, return_keyword);               \
    declaration = std::move(result).value()

#define VELQUIST_TRY_VOID_WITH_(result, return_keyword, ...) \
    do {                                                      \
        auto result = (__VA_ARGS__);                          \
        VELQUIST_TRY_RETURN_ERROR_(result, return_keyword);   \
    } while (false)

#define VELQUIST_TRY(declaration, ...) \
    VELQUIST_TRY_WITH_(VELQUIST_TRY_NAME_(__LINE__), return, declaration, __VA_ARGS__)
#define VELQUIST_TRY_VOID(...) \
    VELQUIST_TRY_VOID_WITH_(VELQUIST_TRY_NAME_(__LINE__), return, __VA_ARGS__)
#define VELQUIST_CO_TRY(declaration, ...) \
    VELQUIST_TRY_WITH_(VELQUIST_TRY_NAME_(__LINE__), co_return, declaration, __VA_ARGS__)
#define VELQUIST_CO_TRY_VOID(...) \
    VELQUIST_TRY_VOID_WITH_(VELQUIST_TRY_NAME_(__LINE__), co_return, __VA_ARGS__)
// clang-format on
