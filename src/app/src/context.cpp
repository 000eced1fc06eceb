/*
 * Builds the shell's application context from compiled-in values and the embedded web-client file
 * table. build_context parses the version text once, then fills each context field from the
 * config, icon, permissions and page-script helpers. The table is wrapped in EmbeddedFiles, whose
 * setup hands it to files_setup and whose serve converts each files-layer answer into the shell's
 * response type.
 */
#include "velquist/app/context.hpp"

#include "velquist/app/config.hpp"
#include "velquist/app/icon.hpp"
#include "velquist/app/permissions.hpp"

#include <shell/fatal.hpp>
#include <shell/plugins/autostart.hpp>
#include <shell/plugins/notification.hpp>
#include <shell/plugins/opener.hpp>
#include <shell/plugins/window_state.hpp>

#include <velquist/files/file_provider.hpp>
#include <velquist/files/local_request.hpp>

#include <string>
#include <utility>

namespace velquist::app {

namespace {

// Holds its own copy of the table descriptor, so the provider does not depend on the caller's
// reference living on.
class EmbeddedFiles final : public shell::FileProvider {
public:
    explicit EmbeddedFiles(const files::EmbeddedFileTable& table) : table_(table) {}

    // The app handle is not needed; only the table is prepared.
    void setup(const shell::App& app) override {
        (void)app;
        files::files_setup(table_);
    }

    shell::LocalResponse serve(const shell::LocalRequest& request, std::string_view local_origin) const override {
        // The answer is a local that is discarded on return, so its headers and body are moved
        // rather than copied.
        files::Response answer = files::serve_local_request(table_, local_origin, request.url);
        shell::LocalResponse response;
        response.status = answer.status;
        response.headers.reserve(answer.headers.size());
        for (auto& header : answer.headers) {
            response.headers.push_back({std::move(header.name), std::move(header.value)});
        }
        response.body = std::move(answer.body);
        return response;
    }

private:
    // A descriptor of constant data: copying it copies no file.
    const files::EmbeddedFileTable table_;
};

}  // namespace

std::unique_ptr<shell::FileProvider> make_file_provider(const files::EmbeddedFileTable& table) {
    return std::make_unique<EmbeddedFiles>(table);
}

std::vector<std::string> global_page_scripts() {
    // Their text belongs to the plugins; the program fixes only that every
    // page gets them, in this order.
    return {std::string(shell::autostart_script_api()), std::string(shell::notification_script_api()),
            std::string(shell::opener_script_api()), std::string(shell::window_state_script_api())};
}

shell::AppContext build_context(const files::EmbeddedFileTable& table) {
    // Parsed once because both make_config and make_package_info take it; the dereferences below
    // rely on the failure branch stopping the run.
    auto version = shell::SemVer::parse(VERSION_TEXT);
    if (!version) {
        std::string message = "invalid package version `";
        message.append(VERSION_TEXT).append("`: ").append(version.error());
        shell::fatal_stop(message);
    }

    shell::AppContext context;
    context.config = make_config(*version);
    context.files = make_file_provider(table);
    context.default_window_icon = load_default_window_icon();
    context.package_info = make_package_info(*version);
    context.permissions = build_permission_authority();
    context.page_scripts = global_page_scripts();
    return context;
}

}  // namespace velquist::app
