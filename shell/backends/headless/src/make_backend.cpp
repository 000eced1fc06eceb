// The shell's backend factory when the build is configured headless: the
// test bed, with windows and trays that exist only in memory.

#include "shell/headless.hpp"
#include "shell/make_backend.hpp"

namespace shell {

std::shared_ptr<Backend> make_backend(BackendOptions options) {
    (void)options;
    return std::make_shared<headless::HeadlessBackend>();
}

}  // namespace shell
