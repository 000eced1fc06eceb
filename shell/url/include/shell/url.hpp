#pragma once
// URLs as the shell judges them: parsed by the WHATWG URL Standard's basic
// parser (absolute URLs only, no base), so that every part the window hooks
// compare (scheme, host) is in the normalised form a browser engine uses.

#include "velquist/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Why a text is not an absolute URL.
enum class UrlError {
    missing_scheme,  // no "scheme:" in front (a relative reference, or nothing at all)
    missing_host,    // a special scheme with an empty host, or credentials without a host
    invalid_host,    // a forbidden code point in the host
    invalid_domain,  // the domain fails IDNA processing (UTS #46 to-ASCII)
    invalid_ipv4,    // the host ends in a number but is no IPv4 address
    invalid_ipv6,    // a bracketed host that is no IPv6 address
    invalid_port,    // a port that is not decimal or exceeds 65535
};

// A short English description of the error, for logs.
std::string_view describe(UrlError error) noexcept;

class Url {
public:
    // Parses `input` (UTF-8; invalid sequences count as U+FFFD) as an
    // absolute URL.
    static velquist::Expected<Url, UrlError> parse(std::string_view input);

    // The normalised serialisation, fragment included.
    const std::string& href() const noexcept { return href_; }

    // Lower case, without the ":".
    const std::string& scheme() const noexcept { return scheme_; }

    // One of http, https, ws, wss, ftp, file.
    bool is_special() const noexcept;

    // Percent-encoded user information; empty when absent.
    const std::string& username() const noexcept { return username_; }
    const std::string& password() const noexcept { return password_; }

    // The serialised host: a lower-case ASCII domain, a dotted IPv4 address,
    // a bracketed IPv6 address, an opaque host (non-special schemes) or the
    // empty host (file). None when the URL has no host ("about:blank").
    const std::optional<std::string>& host() const noexcept { return host_; }

    // The port, none when absent or equal to the scheme's default port.
    std::optional<std::uint16_t> port() const noexcept { return port_; }

    // The serialised path: "/"-joined segments, or the opaque path of URLs
    // such as "mailto:a@b" ("a@b").
    const std::string& path() const noexcept { return path_; }
    bool has_opaque_path() const noexcept { return opaque_path_; }

    // Without the leading "?" / "#"; none when absent, empty when only the
    // delimiter was there.
    const std::optional<std::string>& query() const noexcept { return query_; }
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }

private:
    friend class UrlParser;
    Url() = default;

    std::string href_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace shell
