#pragma once
// Requests under the shell's local origin and the program's answer to them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class App;

struct HttpHeader {
    std::string name;
    std::string value;
};

struct LocalRequest {
    std::string url;  // the full URL as the browser engine requested it
};

struct LocalResponse {
    std::uint16_t status = 200;
    std::vector<HttpHeader> headers;  // content-type included
    std::vector<std::uint8_t> body;
};

// The program's embedded files. The shell owns it (inside the application
// context) and answers every request under the local origin through it.
class FileProvider {
public:
    virtual ~FileProvider() = default;

    // Called once on the main thread when the event loop is ready, before
    // the setup hook.
    virtual void setup(const App& app) { (void)app; }

    // Answers one request. Called on the async runtime's worker threads,
    // possibly several at once, so it must only read shared state.
    // `local_origin` is the origin the request lies under, as served
    // ("shell://shell.localhost" on GTK).
    virtual LocalResponse serve(const LocalRequest& request, std::string_view local_origin) const = 0;
};

}  // namespace shell
