#pragma once
// Answers the webview's requests under the shell's local origin from the
// embedded files. Every route of the client falls back to "index.html", so a
// reload anywhere in the single-page client shows the client again.

#include "velquist/files/embedded_file_table.hpp"
#include "velquist/files/file_provider.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquist::files {

struct Header {
    std::string name;
    std::string value;
};

struct Response {
    std::uint16_t status;
    std::vector<Header> headers;  // in the order they are sent
    Bytes body;
};

// The requested path P: `url` without query and fragment, relative to
// `local_origin`, without one trailing "/", percent-decoded, read as UTF-8
// (invalid sequences become U+FFFD) and without its leading "/";
// "index.html" when nothing is left. A URL outside the local origin counts
// as the bare origin.
std::string request_path(std::string_view local_origin, std::string_view url);

// The table key of a candidate path: "/" and "\" both separate segments,
// empty and "." segments are dropped, ".." stays as it is.
std::string candidate_key(std::string_view candidate);

// The answer to one request. `local_origin` is the origin the files are
// served under, without a trailing "/" ("shell://shell.localhost" under the GTK
// shell's own scheme, "http://shell.localhost" in the plain-http form); it is
// also the value of the Access-Control-Allow-Origin header.
Response serve_local_request(const EmbeddedFileTable& table, std::string_view local_origin, std::string_view url);

}  // namespace velquist::files
