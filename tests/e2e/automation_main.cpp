// The test build of Velquist desktop: the shipped program, except that
// WebDriver (WebKitWebDriver) may drive its window. Never installed.

#include "velquist/app/config.hpp"
#include "velquist/app/startup.hpp"

#include <shell/make_backend.hpp>

#include <string>

int main() {
    namespace app = velquist::app;
    shell::BackendOptions backend;
    backend.identifier = std::string(app::IDENTIFIER);
    backend.app_name = std::string(app::PRODUCT_NAME);
    backend.allow_automation = true;

    app::StartOptions options;
    options.backend = shell::make_backend(std::move(backend));
    app::shell_main(std::move(options));
}
