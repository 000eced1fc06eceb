// The test build of Velquist desktop: the shipped program, except that
// WebDriver (WebKitWebDriver) may drive its window, and that each hand-over
// from a second start is also written, as one JSON line, to the file named
// by VELQUIST_E2E_HANDOVER_LOG when that is set. Never installed.

#include "velquist/app/config.hpp"
#include "velquist/app/startup.hpp"
#include "velquist/app/window_hooks.hpp"

#include <shell/make_backend.hpp>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void record_and_show(const shell::App& app, std::vector<std::string> args, std::string working_directory) {
    if (const char* log = std::getenv("VELQUIST_E2E_HANDOVER_LOG")) {
        const nlohmann::json line = {{"args", args}, {"cwd", working_directory}};
        std::ofstream(log, std::ios::app) << line.dump() << '\n';
    }
    velquist::app::on_second_instance(app, std::move(args), std::move(working_directory));
}

}  // namespace

int main() {
    namespace app = velquist::app;
    shell::BackendOptions backend;
    backend.identifier = std::string(app::IDENTIFIER);
    backend.app_name = std::string(app::PRODUCT_NAME);
    backend.allow_automation = true;

    app::StartOptions options;
    options.backend = shell::make_backend(std::move(backend));
    options.on_second_instance = record_and_show;
    app::shell_main(std::move(options));
}
