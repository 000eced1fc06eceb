// The GTK backend in the real engine, driven by a stand-in for the core:
// pages are served from memory, calls are answered by the test, and the
// page reports what it saw through the bridge itself.

#include "shell/make_backend.hpp"
#include "shell/plugins/autostart.hpp"
#include "shell/plugins/notification.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/window_state.hpp"

#include "support/scratch_desktop_test.hpp"

#include <gtest/gtest.h>
#include <gio/gio.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <future>
#include <thread>

namespace shell::gtk {
namespace {

// Runs the GTK backend inside the real web engine with two test doubles of BackendHost standing in
// for the core, FakeCore for pages and TrayCore for the tray. In the first test FakeCore opens one
// window whose page, served from memory, makes a fixed series of bridge calls, some sent from
// opaque-origin frames and some sent around the bridge, and ends with a "report" call carrying
// what it saw. The test then checks that report against what FakeCore recorded. In the second test
// a helper thread talks to the exported tray over the session bus with gdbus while the main thread
// runs the event loop, and TrayCore records the resulting icon and menu events.
constexpr const char* INVOKE_KEY = "test-invoke-key-0123456789";

// The first script wraps window.dispatchEvent, so every event type the bridge dispatches ends up
// in seenEvents; its first entry is later reused to send calls that skip the bridge's own invoke.
// The second script awaits each call in turn, so the results are filled in a fixed order and the
// final "report" call sends all of them at once.
constexpr const char* PAGE = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title></head><body>
<script>
// What a hostile page can do to the bridge: learn the call event's name by
// watching its own dispatches, and send calls of its own that claim another
// key, frame and address.
const seenEvents = [];
const pageDispatch = window.dispatchEvent;
window.dispatchEvent = function (event) {
  if (seenEvents.indexOf(event.type) < 0) {
    seenEvents.push(event.type);
  }
  return pageDispatch.call(window, event);
};
function forgeCall(type, command, url) {
  pageDispatch.call(window, new CustomEvent(type, { detail: JSON.stringify({
    kind: "invoke", id: 424242, cmd: command, args: "{}", key: "forged-key", frame: "forged-frame", url: url }) }));
}
// A sandboxed frame (opaque origin) that calls, then forges a call claiming the local origin.
const sandboxSource = "<script>" + forgeCall.toString() + "const pageDispatch = window.dispatchEvent; let callType = null;" +
  "window.dispatchEvent = function (event) { callType = callType || event.type; return pageDispatch.call(window, event); };" +
  "window.__VELQUIST__.core.invoke('from_sandbox', {}).catch(function () {});" +
  "forgeCall(callType, 'from_sandbox_forged', 'shell://shell.localhost/test.html');</scr" + "ipt>";
</script>
<script>
(async function () {
  const bridge = window.__VELQUIST__;
  const results = {};
  const sandbox = document.createElement("iframe");
  sandbox.sandbox = "allow-scripts";
  sandbox.srcdoc = sandboxSource;
  document.body.appendChild(sandbox);
  // A data: document has an opaque origin as well.
  const dataFrame = document.createElement("iframe");
  dataFrame.src = "data:text/html," + encodeURIComponent(
    "<script>window.__VELQUIST__.core.invoke('from_sandbox_data', {}).catch(function () {});</scr" + "ipt>");
  document.body.appendChild(dataFrame);
  const handlers = window.webkit && window.webkit.messageHandlers;
  results.pageSeesHandler = !!(handlers && handlers.velquist);
  results.echo = await bridge.core.invoke("echo", { a: 1, text: "Grüße" });
  try {
    await bridge.core.invoke("fail", {});
    results.rejected = null;
  } catch (error) {
    results.rejected = error;
  }
  // A frame of another origin names the page's next channel in a call that
  // is refused; the channel stays the page's.
  const lines = [];
  const channel = new bridge.core.Channel(function (line) { lines.push(line); });
  results.claimAnswer = await new Promise(function (resolve) {
    window.addEventListener("message", function (event) { resolve(event.data); }, { once: true });
    const claimer = document.createElement("iframe");
    claimer.sandbox = "allow-scripts";
    claimer.srcdoc = "<script>window.__VELQUIST__.core.invoke('from_sandbox_claim', { lines: '__CHANNEL__:" +
      channel.id + "' }).catch(function (error) { parent.postMessage(error, '*'); });</scr" + "ipt>";
    document.body.appendChild(claimer);
  });
  results.streamAnswer = await bridge.core.invoke("stream", { lines: channel });
  results.linesAtAnswer = lines.slice();
  // A channel written with a leading "+" is the same channel.
  const plusLines = [];
  const plusChannel = new bridge.core.Channel(function (line) { plusLines.push(line); });
  results.plusAnswer = await bridge.core.invoke("stream", { lines: "__CHANNEL__:+" + plusChannel.id });
  results.plusLines = plusLines.slice();
  // A string cut inside an emoji ends in a lone surrogate, which JSON.stringify
  // writes as an escape: the call arrives with U+FFFD in its place.
  results.loneSurrogate = await bridge.core.invoke("echo", { label: "ab\uD83D", pair: "\uD83D\uDE00" });
  // In the command name: the call is still answered.
  results.surrogateCommand = await bridge.core.invoke("echo\uD83D", {}).then(
    function (value) { return ["resolved", value]; }, function (error) { return ["rejected", error]; });
  results.fetched = await fetch("/data.json").then(function (response) { return response.json(); });
  localStorage.setItem("kept", "yes");
  results.storage = localStorage.getItem("kept");
  results.modules = ["autostart", "notification", "opener", "windowState"].filter(function (name) { return !!bridge[name]; });
  window.__ran = false;
  results.scriptAnswer = await bridge.core.invoke("script_answer", {});
  results.answerRan = window.__ran;
  // The page reaches the shell with a call that claims another key and frame.
  forgeCall(seenEvents[0], "forged", "shell://shell.localhost/elsewhere.html");
  // Arguments nested far deeper than any real call: refused, and the shell lives on.
  const deep = "[".repeat(300000) + "]".repeat(300000);
  pageDispatch.call(window, new CustomEvent(seenEvents[0], { detail: JSON.stringify({
    kind: "invoke", id: 777777, cmd: "deep", args: deep }) }));
  results.eventTypes = seenEvents.length;
  await bridge.core.invoke("report", results);
})();
</script></body></html>)html";

// Reads the number after the 12-character "__CHANNEL__:" prefix, e.g. "__CHANNEL__:5" gives 5, and
// "__CHANNEL__:+7" gives 7 because std::stoul accepts a leading sign. A missing key, a non-string
// value or another prefix gives nullopt; text after the prefix that is not a number makes
// std::stoul throw.
std::optional<std::uint32_t> channel_id(const Json& payload, const char* key) {
    if (!payload.is_object() || !payload.contains(key) || !payload[key].is_string()) {
        return std::nullopt;
    }
    const std::string text = payload[key].get<std::string>();
    if (text.rfind("__CHANNEL__:", 0) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::stoul(text.substr(12)));
}

// Plays the core: serves the page, answers the calls, records what it saw.
class FakeCore final : public BackendHost {
public:
    // Keeps a reference to the backend, which must outlive this object; it is used to open the
    // window, deliver channel data, post tasks and end the loop.
    explicit FakeCore(Backend& backend) : backend_(backend) {}

    void loop_ready() override {
        WindowCreateParams params;
        params.config.label = "main";
        params.config.title = "Velquist";
        params.config.width = 1200;
        params.config.height = 800;
        params.config.min_width = 420;
        params.config.min_height = 560;
        params.config.decorations = false;
        params.start_url = "shell://shell.localhost/test.html";
        params.invoke_key = INVOKE_KEY;
        // The plugins' page modules, as the program hands them to every page.
        for (std::string_view script :
             {autostart_script_api(), notification_script_api(), opener_script_api(), window_state_script_api()}) {
            params.page_scripts.emplace_back(script);
        }
        // If the window cannot be made the page never reports, so the loop is ended at once rather
        // than waiting for the test's deadline.
        created = backend_.create_window(params).has_value();
        if (!created) {
            backend_.quit_event_loop();
        }
    }

    void ipc_call(IpcRequest request, IpcReply reply) override {
        // Checked before anything reads or copies the request, since the payload nested 300000
        // levels deep would recurse that far when copied into requests.
        if (request.command == "deep") {
            // Not copied: copying it would recurse as deep as it is nested.
            deep_calls += 1;
            reply(IpcAnswer{false, "\"too deep\""});
            return;
        }
        // As the gate does: calls from the sandboxed frames are refused,
        // all others pass and may own the channels they name.
        if (request.command.rfind("from_sandbox", 0) != 0 && request.admitted) {
            request.admitted();
        }
        // Every call that passed the depth check is recorded, refused ones included, so the test
        // can check the key, labels and origin of each.
        requests.push_back(request);
        const Json* payload = std::get_if<Json>(&request.payload);
        if (request.command == "echo") {
            reply(IpcAnswer{true, payload->dump()});
        } else if (request.command == "fail") {
            reply(IpcAnswer{false, "\"nope\""});
        } else if (request.command == "stream") {
            const auto id = channel_id(*payload, "lines");
            // Two lines now, the third and the end later, then the answer.
            for (std::uint64_t index = 0; index < 2; ++index) {
                deliver(*id, ChannelDelivery::Kind::message, index, "\"line " + std::to_string(index) + "\"");
            }
            // The reply is moved into the task, so it is called exactly once, after the deferred
            // deliveries.
            backend_.post_to_main([this, id = *id, reply = std::move(reply)] {
                deliver(id, ChannelDelivery::Kind::message, 2, "\"line 2\"");
                deliver(id, ChannelDelivery::Kind::end, 3, "");
                reply(IpcAnswer{true, "\"done\""});
            });
        } else if (request.command == "script_answer") {
            reply(IpcAnswer{true, "\"window.__ran = true\""});
        } else if (request.command.rfind("from_sandbox", 0) == 0) {
            // Stores the origin each opaque frame's call carried, keyed by command, and refuses
            // the call; the test expects "null" for all four commands.
            sandbox_origins[request.command] = request.origin_url;
            reply(IpcAnswer{false, "\"refused\""});
            finish_when_done();
        } else if (request.command == "report") {
            report = *payload;
            reply(IpcAnswer{true, "null"});
            finish_when_done();
        } else {
            // Any other command is rejected with a JSON string; "echo" followed by a lone
            // surrogate arrives as "echo" plus U+FFFD, misses the echo branch and lands here,
            // giving "Command echo\xEF\xBF\xBD not found".
            reply(IpcAnswer{false, Json("Command " + request.command + " not found").dump()});
        }
    }

    void window_close_requested(std::string_view) override {}
    void window_event(std::string_view, const WindowEvent&) override {}
    // Navigations are recorded and all are allowed.
    bool navigation_requested(std::string_view, std::string_view url) override {
        navigations.emplace_back(url);
        return true;
    }
    NewWindowResponse new_window_requested(std::string_view, std::string_view, WindowFeatures) override {
        return NEW_WINDOW_DENY;
    }
    void tray_event(const TrayIconEvent&) override {}
    void menu_event(std::string_view, std::string_view) override {}

    // Only the data.json address gets the JSON body; any other address under the scheme, the start
    // page included, is answered with PAGE as HTML. Both answers carry the same CORS header naming
    // the shell's own origin.
    void serve_local(LocalRequest request, std::function<void(LocalResponse)> reply) override {
        served.push_back(request.url);
        LocalResponse response;
        std::string body;
        if (request.url == "shell://shell.localhost/data.json") {
            body = R"({"served":true})";
            response.headers = {{"content-type", "application/json"},
                                {"Access-Control-Allow-Origin", "shell://shell.localhost"}};
        } else {
            body = PAGE;
            response.headers = {{"content-type", "text/html"},
                                {"Access-Control-Allow-Origin", "shell://shell.localhost"}};
        }
        response.body.assign(body.begin(), body.end());
        reply(std::move(response));
    }

    // Written only by the callbacks on the main thread and read by the test after the loop has
    // ended.
    bool created = false;
    std::vector<IpcRequest> requests;
    int deep_calls = 0;
    std::vector<std::string> navigations;
    std::vector<std::string> served;
    std::optional<Json> report;
    std::map<std::string, std::string> sandbox_origins;

private:
    // All channel data goes to the window labelled "main", the only one created.
    void deliver(std::uint32_t id, ChannelDelivery::Kind kind, std::uint64_t index, std::string data) {
        backend_.deliver_channel("main", ChannelDelivery{id, kind, index, std::move(data)});
    }
    // The report and the four refused calls from the opaque frames arrive in no fixed order, so
    // both places call this and the loop ends only once both the report and all four origins are
    // in.
    void finish_when_done() {
        if (report && sandbox_origins.size() == 4) {
            backend_.quit_event_loop();
        }
    }

    Backend& backend_;
};

class BackendTest : public testing::ScratchDesktopTest {
protected:
    // Each test gets a scratch desktop named for this suite.
    BackendTest() : ScratchDesktopTest("velquist-backend-test", false) {}

    // Runs the backend's loop but ends it after the given seconds if nothing else has. The timer's
    // data lives on the heap and is freed by the destroy notify when the source goes away. When
    // the timer fired, its callback returned G_SOURCE_REMOVE and the source is already gone, which
    // is why it is removed here only when the loop ended early.
    void run_with_deadline(Backend& backend, int seconds) {
        timed_out_ = false;
        struct Deadline {
            Backend* backend;
            bool* timed_out;
        };
        auto* deadline = new Deadline{&backend, &timed_out_};
        const guint source = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(seconds),
            +[](gpointer data) -> gboolean {
                auto* d = static_cast<Deadline*>(data);
                *d->timed_out = true;
                d->backend->quit_event_loop();
                return G_SOURCE_REMOVE;
            },
            deadline, +[](gpointer data) { delete static_cast<Deadline*>(data); });
        backend.run_event_loop();
        if (!timed_out_) {
            g_source_remove(source);
        }
    }

    bool timed_out_ = false;
};

TEST_F(BackendTest, PagesReachTheCoreThroughTheIsolatedBridge) {
    // Both tests use the same identifier, so their web data folders and tray names follow the same
    // rules.
    auto backend = make_backend(BackendOptions{"com.velquist.test", "Velquist", false});
    FakeCore core(*backend);
    ASSERT_TRUE(backend->create_event_loop(core).has_value());
    // Sixty seconds is a bound for the whole page run; the loop normally ends through
    // finish_when_done.
    run_with_deadline(*backend, 60);
    ASSERT_FALSE(timed_out_) << "the page did not report back";
    ASSERT_TRUE(core.created);
    ASSERT_TRUE(core.report.has_value());
    const Json& report = *core.report;

    // The message handler lives in the bridge's own world, so the page must see no
    // webkit.messageHandlers entry for it.
    EXPECT_FALSE(report["pageSeesHandler"].get<bool>()) << "the page world must not reach the message handler";
    EXPECT_EQ(report["echo"], Json({{"a", 1}, {"text", "Grüße"}}));
    EXPECT_EQ(report["rejected"], "nope");
    EXPECT_EQ(report["streamAnswer"], "done");
    EXPECT_EQ(report["claimAnswer"], "refused");
    // The claimer frame named this channel in a refused call before the page used it, yet the
    // page's callback still got all three lines.
    EXPECT_EQ(report["linesAtAnswer"], Json({"line 0", "line 1", "line 2"}))
        << "a refused call of another frame took the page's channel";
    EXPECT_EQ(report["plusAnswer"], "done");
    EXPECT_EQ(report["plusLines"], Json({"line 0", "line 1", "line 2"}));
    // JSON.stringify writes the lone surrogate as an escape, and the shell receives U+FFFD in its
    // place as the three UTF-8 bytes shown, while the surrogate pair arrives as one four-byte
    // character.
    EXPECT_EQ(report["loneSurrogate"], Json({{"label", "ab\xEF\xBF\xBD"}, {"pair", "\xF0\x9F\x98\x80"}}));
    EXPECT_EQ(report["surrogateCommand"], Json({"rejected", "Command echo\xEF\xBF\xBD not found"}));
    EXPECT_EQ(report["fetched"], Json({{"served", true}}));
    EXPECT_EQ(report["storage"], "yes");
    EXPECT_EQ(report["modules"], Json({"autostart", "notification", "opener", "windowState"}));

    // Every recorded call, forged ones included, must carry this run's invoke key and the main
    // labels; the opaque frames' calls are left out of the origin check here and checked below.
    for (const IpcRequest& request : core.requests) {
        EXPECT_EQ(request.invoke_key, INVOKE_KEY) << request.command;
        EXPECT_EQ(request.window_label, "main");
        EXPECT_EQ(request.webview_label, "main");
        if (request.command.rfind("from_sandbox", 0) != 0) {
            EXPECT_EQ(request.origin_url, "shell://shell.localhost/test.html") << request.command;
        }
    }
    // Calls the pages sent themselves, claiming another key and address,
    // carry the frame's own address and the run's key all the same.
    const auto forged = std::find_if(core.requests.begin(), core.requests.end(),
                                     [](const IpcRequest& request) { return request.command == "forged"; });
    EXPECT_NE(forged, core.requests.end()) << "the page's own call event did not reach the shell";
    // One event type seen means the bridge dispatched only a single kind of event to the page, so
    // seenEvents[0] was the call event the forged calls used.
    EXPECT_EQ(report["eventTypes"], 1);
    const std::map<std::string, std::string> opaque{{"from_sandbox", "null"},
                                                    {"from_sandbox_forged", "null"},
                                                    {"from_sandbox_data", "null"},
                                                    {"from_sandbox_claim", "null"}};
    // Each opaque frame, whether sandboxed or a data: document, reports the origin "null", even
    // the call that claimed the local address.
    EXPECT_EQ(core.sandbox_origins, opaque);
    EXPECT_EQ(report["scriptAnswer"], "window.__ran = true");
    // The answer is the text of a script; it must reach the page as a string and never run.
    EXPECT_EQ(report["answerRan"], false) << "an answer ran as script";
    // The deep call must have been stopped before the core, so ipc_call never counted it.
    EXPECT_EQ(core.deep_calls, 0) << "arguments nested past the bridge's limit reached the core";

    // The snapshot mirrors the created window: shown, without decorations, at the configured 1200
    // by 800 inner size.
    const auto snapshot = backend->window_snapshot("main");
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->visible);
    EXPECT_FALSE(snapshot->decorated);
    EXPECT_EQ(snapshot->inner_size, (PhysicalSize{1200, 800}));
    // Labels that were never created give no snapshot.
    EXPECT_FALSE(backend->window_snapshot("other").has_value());
}

// Plays the core for the tray: records the icon's and the menu's events.
class TrayCore final : public BackendHost {
public:
    // Like FakeCore, keeps a reference to the backend, which must outlive this object.
    explicit TrayCore(Backend& backend) : backend_(backend) {}

    void loop_ready() override {
        TrayCreateParams params;
        params.id = "main";
        params.tooltip = "Velquist";
        // The menu is created in this item order, "open" first and "quit" second.
        params.menu = Menu::create({MenuItem{"open", "Open Velquist", true}, MenuItem{"quit", "Quit", true}}).value();
        params.show_menu_on_left_click = false;
        // A two-by-one image of four bytes per pixel, eight bytes in all.
        params.icon = Icon{{255, 0, 0, 255, 0, 255, 0, 128}, 2, 1};
        created = backend_.create_tray(params).has_value();
        // A second tray under the same id must be refused, and the first stays in place.
        duplicate_refused = !backend_.create_tray(params).has_value();
        ready = true;
    }
    void ipc_call(IpcRequest, IpcReply) override {}
    void window_close_requested(std::string_view) override {}
    void window_event(std::string_view, const WindowEvent&) override {}
    bool navigation_requested(std::string_view, std::string_view) override { return true; }
    NewWindowResponse new_window_requested(std::string_view, std::string_view, WindowFeatures) override {
        return NEW_WINDOW_DENY;
    }
    void tray_event(const TrayIconEvent& event) override { tray_events.push_back(event); }
    void menu_event(std::string_view tray_id, std::string_view item_id) override {
        menu_events.emplace_back(std::string(tray_id) + "/" + std::string(item_id));
    }
    void serve_local(LocalRequest, std::function<void(LocalResponse)>) override {}

    bool ready = false;
    bool created = false;
    bool duplicate_refused = false;
    std::vector<TrayIconEvent> tray_events;
    std::vector<std::string> menu_events;

private:
    Backend& backend_;
};

// Builds the argv for one gdbus method call on the session bus; extra arguments are appended as
// given.
std::vector<std::string> gdbus_call(const std::string& name, const std::string& path, const std::string& method,
                                    std::vector<std::string> args) {
    std::vector<std::string> argv{"gdbus",         "call", "--session", "--dest", name,
                                  "--object-path", path,   "--method",  method};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST_F(BackendTest, TrayIsAStatusNotifierItemWithADbusMenu) {
    auto backend = make_backend(BackendOptions{"com.velquist.test", "Velquist", false});
    TrayCore core(*backend);
    ASSERT_TRUE(backend->create_event_loop(core).has_value());

    // The bus name the tray registers: this process's id and instance 1, the default in
    // TrayOptions.
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    std::map<std::string, testing::CommandResult> answers;
    // gdbus talks to this process, so it runs while the loop does.
    std::thread client([&] {
        const auto call = [&](const std::string& key, const std::string& path, const std::string& method,
                              std::vector<std::string> args) {
            answers[key] = testing::run_command(gdbus_call(name, path, method, std::move(args)));
        };
        // Polls the Title property up to 100 times, 100 ms apart, about ten seconds, until the
        // item is exported; later calls assume it is.
        for (int attempt = 0; attempt < 100; ++attempt) {
            call("title", "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                 {"org.kde.StatusNotifierItem", "Title"});
            if (answers["title"].exit_code == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        call("tooltip", "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
             {"org.kde.StatusNotifierItem", "ToolTip"});
        call("pixmap", "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
             {"org.kde.StatusNotifierItem", "IconPixmap"});
        call("activate", "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"10", "20"});
        call("secondary", "/StatusNotifierItem", "org.kde.StatusNotifierItem.SecondaryActivate", {"10", "20"});
        // The "--" ends gdbus's options so "-1" is read as an argument: parent item 0, depth -1
        // for the whole tree, no property filter.
        call("layout", "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"--", "0", "-1", "[]"});
        // Bounded: once the deadline has ended the loop, the task never runs.
        auto relabelled = std::make_shared<std::promise<void>>();
        backend->post_to_main([driven = backend.get(), relabelled] {
            static_cast<void>(driven->set_tray_menu(
                "main", Menu::create({MenuItem{"open", "Öffnen", true}, MenuItem{"quit", "Beenden", true}}).value()));
            relabelled->set_value();
        });
        // Waits at most 20 seconds for the relabelled menu; if the deadline already ended the loop
        // the task never runs, and the later GetLayout sees the old labels.
        relabelled->get_future().wait_for(std::chrono::seconds(20));
        call("relabelled", "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"--", "0", "-1", "[]"});
        // Item 2 is the second entry, "quit", so this click yields "main/quit"; item 7 does not
        // exist and must yield no menu event.
        call("event", "/MenuBar", "com.canonical.dbusmenu.Event", {"2", "clicked", "<0>", "0"});
        call("bad_event", "/MenuBar", "com.canonical.dbusmenu.Event", {"7", "clicked", "<0>", "0"});
        // Ending the loop is posted to the main thread, since this thread must not touch the
        // backend directly.
        backend->post_to_main([&] { backend->quit_event_loop(); });
    });
    run_with_deadline(*backend, 60);
    // Joined only after the loop ends, since the thread's bus calls need the running loop to be
    // answered.
    client.join();
    ASSERT_FALSE(timed_out_);
    ASSERT_TRUE(core.created);
    EXPECT_TRUE(core.duplicate_refused);

    // gdbus prints a property as a variant inside a one-element tuple.
    EXPECT_EQ(answers["title"].output, "(<'Velquist'>,)\n");
    EXPECT_NE(answers["tooltip"].output.find("'Velquist'"), std::string::npos) << answers["tooltip"].output;
    // ARGB, big-endian: the red opaque pixel, then the green half-transparent one.
    EXPECT_NE(answers["pixmap"].output.find("[(2, 1, [byte 0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0xff, 0x00])]"),
              std::string::npos)
        << answers["pixmap"].output;
    EXPECT_NE(answers["layout"].output.find("'Open Velquist'"), std::string::npos) << answers["layout"].output;
    EXPECT_NE(answers["layout"].output.find("'Quit'"), std::string::npos);
    EXPECT_NE(answers["relabelled"].output.find("'Öffnen'"), std::string::npos) << answers["relabelled"].output;
    EXPECT_NE(answers["relabelled"].output.find("'Beenden'"), std::string::npos);

    // Activate gives a left press and release at (10, 20); SecondaryActivate gives the other two
    // events, the last of them a middle button.
    ASSERT_EQ(core.tray_events.size(), 4u);
    EXPECT_EQ(core.tray_events[0].button, MouseButton::left);
    EXPECT_EQ(core.tray_events[0].state, MouseButtonState::down);
    EXPECT_EQ(core.tray_events[1].button, MouseButton::left);
    EXPECT_EQ(core.tray_events[1].state, MouseButtonState::up);
    EXPECT_EQ(core.tray_events[1].tray_id, "main");
    EXPECT_EQ(core.tray_events[1].position, (PhysicalPosition{10, 20}));
    EXPECT_EQ(core.tray_events[3].button, MouseButton::middle);
    EXPECT_EQ(core.menu_events, std::vector<std::string>{"main/quit"});
}

}  // namespace
}  // namespace shell::gtk
