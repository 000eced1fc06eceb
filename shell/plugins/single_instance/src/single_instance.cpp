#include "shell/plugins/single_instance.hpp"

#include "shell/plugins/single_instance/handover.hpp"
#include "shell/platform/single_instance.hpp"

#include <cstdio>
#include <utility>

namespace shell {
namespace {

using namespace single_instance;

class SingleInstancePlugin final : public Plugin {
public:
    explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

    std::string_view name() const override { return "single-instance"; }

    Expected<SetupOutcome, std::string> setup(const App& app) override {
        const auto context = app.context();
        const platform::InstanceNames names = instance_names(context ? context->config.identifier : "");
        lock_ = platform::acquire_instance_lock(
            names,
            [app, callback = callback_](std::uint32_t tag, std::string_view data) {
                receive(app, callback, tag, data);
            },
            platform::HandoverLimits{HANDOVER_MAX_PAYLOAD, HANDOVER_TIMEOUT});
        if (!lock_) {
            (void)hand_over(names, build_handover_payload(platform::current_directory(), app.args()));
            return SetupOutcome::end_process(0);
        }
        if (const auto problem = lock_->problem()) {
            // This copy runs on; later starts just cannot reach it.
            std::fprintf(stderr, "single-instance: later starts cannot hand over to this copy: %s\n",
                         platform::describe(*problem).c_str());
        }
        return SetupOutcome::proceed();
    }

    void release(const App& app) override {
        (void)app;
        lock_.reset();
    }

private:
    // On the lock's thread (or the main thread, where the system delivers
    // hand-overs there): the callback runs on the main thread, and this
    // returns, so the sender is answered, once it has returned.
    static void receive(const App& app, const SecondInstanceCallback& callback, std::uint32_t tag,
                        std::string_view data) {
        std::optional<Handover> handover = decode_handover(tag, data);
        if (!handover || !callback) return;
        (void)run_on_main_thread(
            app, [&] { callback(app, std::move(handover->args), std::move(handover->working_directory)); });
    }

    SecondInstanceCallback callback_;
    std::unique_ptr<platform::InstanceLock> lock_;
};

}  // namespace

std::shared_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback on_second_instance) {
    return std::make_shared<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace shell
