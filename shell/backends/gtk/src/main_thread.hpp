#pragma once
// Moving work between the GTK main thread and GLib's worker threads.

#include <functional>

namespace shell::gtk {

// Runs `work` on the thread that runs the default main context (the GTK
// main thread), at its next iteration. Safe to call from any thread.
void run_on_main_thread(std::function<void()> work);

// Runs `work` on one of GLib's worker threads.
void run_on_worker_thread(std::function<void()> work);

}  // namespace shell::gtk
