/*
 * Runs a std::function once, either on the default main context through an idle source or on a
 * GLib worker thread through a GTask. Both paths move the function onto the heap and leave its
 * deletion to GLib's destroy callback, so it outlives the caller's copy.
 */
#include "main_thread.hpp"

#include "gobject_ptr.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace shell::gtk {

namespace {

using Work = std::function<void()>;

gboolean run_once(gpointer data) {
    (*static_cast<Work*>(data))();
    // Removing the source after one run also triggers delete_work.
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<Work*>(data); }

void run_in_task_thread(GTask* task, gpointer /*source*/, gpointer data, GCancellable* /*cancellable*/) {
    (*static_cast<Work*>(data))();
    g_task_return_boolean(task, TRUE);
}

}  // namespace

void run_on_main_thread(Work work) {
    auto owned = std::make_unique<Work>(std::move(work));
    // Always queued, never run inline, so callers on the main thread are not re-entered.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned.release(), delete_work);
}

void run_on_worker_thread(Work work) {
    auto task = adopt(g_task_new(nullptr, nullptr, nullptr, nullptr));
    g_task_set_task_data(task.get(), new Work(std::move(work)), delete_work);
    // GTask keeps its own reference while the work runs.
    g_task_run_in_thread(task.get(), run_in_task_thread);
}

}  // namespace shell::gtk
