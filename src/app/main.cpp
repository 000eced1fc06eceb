// Velquist desktop: the application shell on the GTK/WebKitGTK backend.

#include "velquist/app/config.hpp"
#include "velquist/app/startup.hpp"

#include <shell/gtk/backend.hpp>

#include <string>

int main() {
    namespace app = velquist::app;
    shell::gtk::BackendOptions backend;
    backend.identifier = std::string(app::IDENTIFIER);
    backend.app_name = std::string(app::PRODUCT_NAME);

    app::StartOptions options;
    options.backend = shell::gtk::make_backend(std::move(backend));
    app::shell_main(std::move(options));
}
