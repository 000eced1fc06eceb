// Velquist desktop: the application shell on the backend the build was
// configured with.

#include "velquist/app/config.hpp"
#include "velquist/app/startup.hpp"

#include <shell/make_backend.hpp>

#include <string>

int main() {
    namespace app = velquist::app;
    shell::BackendOptions backend;
    backend.identifier = std::string(app::IDENTIFIER);
    backend.app_name = std::string(app::PRODUCT_NAME);

    app::StartOptions options;
    options.backend = shell::make_backend(std::move(backend));
    app::shell_main(std::move(options));
}
