// Start-up, memory and IPC of Velquist desktop, measured against WebKitGTK's
// own MiniBrowser showing the same page, in one run on one virtual display.
//
//   start-up: from exec to the page's first paint on screen (the page's
//             background colour appears), polled from the X server;
//   memory:   the sum of PSS over the program's process tree (UI, web and
//             network processes) once the page has been idle for a while;
//   IPC:      1,000 sequential and 1,000 concurrent page calls through the
//             bridge, timed inside the page (the test build of the program,
//             driven through WebKitWebDriver).
//
// Usage: velquist_startup_bench [runs]   (default 5 runs of each program)

#include "support/desktop_session.hpp"
#include "support/webdriver.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using shell::gtk::testing::ChildProcess;
using shell::gtk::testing::DesktopSession;
using velquist::e2e::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// The page's background (#f4f5f7): on screen once the page has painted.
constexpr std::uint32_t kPageBackground = 0xf4f5f7;
constexpr int kIdleMilliseconds = 4000;

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Milliseconds from `start` until the page's background covers a good part
// of the screen; negative on timeout.
double wait_for_first_paint(Display* display, Clock::time_point start, int timeout_ms) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        const auto seen = Clock::now();
        std::size_t matching = 0;
        if (image != nullptr && image->bits_per_pixel == 32) {
            for (int y = 0; y < image->height; y += 4) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
                for (int x = 0; x < image->width; x += 4) {
                    matching += (row[x] & 0xffffff) == kPageBackground ? 1 : 0;
                }
            }
        }
        if (image != nullptr) {
            XDestroyImage(image);
        }
        // A tenth of a 1200x800 page, sampled every fourth pixel both ways.
        if (matching > 6000) {
            return std::chrono::duration<double, std::milli>(seen - start).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

// Every process whose ancestry reaches `root`, `root` included.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0) {
                continue;
            }
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) {
                continue;
            }
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(proc);
    }
    std::vector<pid_t> tree;
    for (const auto& [pid, ppid] : parent) {
        for (pid_t walk = pid; walk > 1;) {
            if (walk == root) {
                tree.push_back(pid);
                break;
            }
            const auto up = parent.find(walk);
            walk = up != parent.end() ? up->second : 0;
        }
    }
    return tree;
}

double pss_mib(const std::vector<pid_t>& pids) {
    double kib = 0;
    for (pid_t pid : pids) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line)) {
            if (line.rfind("Pss:", 0) == 0) {
                kib += std::atof(line.c_str() + 4);
                break;
            }
        }
    }
    return kib / 1024.0;
}

void stop_tree(ChildProcess& program) {
    const auto tree = process_tree(program.pid());
    program.stop();
    for (pid_t pid : tree) {
        kill(pid, SIGKILL);
    }
}

struct Sample {
    double paint_ms = -1;
    double pss = 0;
    std::size_t processes = 0;
};

Sample measure(Display* display, const std::vector<std::string>& argv, const std::string& log) {
    Sample sample;
    const auto start = Clock::now();
    ChildProcess program = ChildProcess::start(argv, {}, log);
    sample.paint_ms = wait_for_first_paint(display, start, 30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMilliseconds));
    const auto tree = process_tree(program.pid());
    sample.pss = pss_mib(tree);
    sample.processes = tree.size();
    stop_tree(program);
    // The screen must be empty again before the next start.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return sample;
}

void print_row(const char* name, const std::vector<Sample>& samples) {
    std::vector<double> paints;
    std::vector<double> memory;
    for (const Sample& sample : samples) {
        paints.push_back(sample.paint_ms);
        memory.push_back(sample.pss);
    }
    std::printf("%-20s first paint median %7.1f ms (min %7.1f, max %7.1f)   PSS median %6.1f MiB (%zu processes)\n",
                name, median(paints), *std::min_element(paints.begin(), paints.end()),
                *std::max_element(paints.begin(), paints.end()), median(memory),
                samples.empty() ? 0 : samples.back().processes);
}

constexpr const char* kIpcScript = R"js(
const done = arguments[0];
const invoke = window.__VELQUIST__.core.invoke;
const command = "plugin:notification|is_permission_granted";
(async function () {
  for (let i = 0; i < 100; i++) { await invoke(command); }
  // The page's clock has a resolution of a millisecond, so calls are
  // timed in batches of 50 (about ten milliseconds each).
  const batches = [];
  const start = performance.now();
  for (let b = 0; b < 20; b++) {
    const t = performance.now();
    for (let i = 0; i < 50; i++) { await invoke(command); }
    batches.push((performance.now() - t) / 50);
  }
  const sequential = performance.now() - start;
  const t = performance.now();
  const answers = await Promise.all(Array.from({ length: 1000 }, function () { return invoke(command); }));
  const concurrent = performance.now() - t;
  done({ sequential: sequential, batches: batches, concurrent: concurrent,
         allTrue: answers.every(function (a) { return a === true; }) });
})().catch(function (error) { done({ error: String(error) }); });
)js";

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

int measure_ipc(const std::string& scratch) {
    const int port = velquist::e2e::free_loopback_port();
    ChildProcess driver = ChildProcess::start({"WebKitWebDriver", "--port=" + std::to_string(port)}, {},
                                              scratch + "/ipc.log");
    if (!wait_until([&] { return velquist::e2e::http_request(port, "GET", "/status").status == 200; }, 15000)) {
        std::fprintf(stderr, "WebKitWebDriver did not start\n");
        return 1;
    }
    std::string error;
    auto page = velquist::e2e::WebDriverSession::create(port, VELQUIST_AUTOMATION_PROGRAM, error);
    if (!page || !wait_until([&] { return page->execute("return !!document.getElementById('where');") == true; }, 20000)) {
        std::fprintf(stderr, "no page to drive: %s\n", error.c_str());
        return 1;
    }
    page->command("POST", "/timeouts", Json{{"script", 300000}});
    const Json result = page->execute_async(kIpcScript);
    stop_tree(driver);
    if (!result.is_object() || result.contains("error") || !result.value("allTrue", false)) {
        std::fprintf(stderr, "IPC run failed: %s\n", result.dump().c_str());
        return 1;
    }
    const auto batches = result["batches"].get<std::vector<double>>();
    std::printf("IPC sequential: 1000 calls in %.1f ms; per call: median %.3f ms, slowest batch %.3f ms "
                "(20 batches of 50; target median below 0.5 ms)\n",
                result["sequential"].get<double>(), median(batches), percentile(batches, 1.0));
    std::printf("IPC concurrent: 1000 calls in %.1f ms (%.3f ms per call)\n", result["concurrent"].get<double>(),
                result["concurrent"].get<double>() / 1000.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string scratch = shell::gtk::testing::make_scratch_folder("velquist-startup-bench");
    const std::string home = scratch + "/home";
    mkdir(home.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        unsetenv(name);
    }
    // A runtime folder of its own, so that the single-instance lock of a
    // program running elsewhere on the machine does not turn the measured
    // starts into second copies.
    const std::string runtime = scratch + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string error;
    auto session = DesktopSession::start(false, error);
    if (!session) {
        std::fprintf(stderr, "no desktop session: %s\n", error.c_str());
        return 1;
    }
    Display* display = XOpenDisplay(session->display().c_str());
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", session->display().c_str());
        return 1;
    }

    // MiniBrowser reads the same files from disk, over loopback HTTP so
    // that the page's absolute paths resolve as they do in the program.
    const int http_port = velquist::e2e::free_loopback_port();
    ChildProcess files = ChildProcess::start({"python3", "-m", "http.server", std::to_string(http_port), "--bind",
                                              "127.0.0.1", "--directory", VELQUIST_CLIENT_DIST},
                                             {}, scratch + "/http.log");
    wait_until([&] { return velquist::e2e::http_request(http_port, "GET", "/").status != 0; }, 10000);
    const std::string page_url = "http://127.0.0.1:" + std::to_string(http_port) + "/index.html";

    std::printf("Start-up and memory, %d runs each, alternating, after one warm-up run each\n", runs);
    measure(display, {VELQUIST_PROGRAM}, scratch + "/velquist.log");
    measure(display, {kMiniBrowser, page_url}, scratch + "/minibrowser.log");
    // The program is killed after each run, so it never writes its window
    // state: each run starts without one, or with the one written here
    // (the window placed and sized as a user left it).
    const std::string state_folder = home + "/.local/state/com.velquist.app";
    const auto set_window_state = [&](bool remembered) {
        std::filesystem::remove_all(state_folder);
        if (!remembered) return;
        std::filesystem::create_directories(state_folder);
        std::ofstream(state_folder + "/.window-state.json")
            << R"({"main": [1100, 760, 40, 30, 0, 0, false, true, true, false]})";
    };
    std::vector<Sample> velquist;
    std::vector<Sample> remembered;
    std::vector<Sample> mini;
    for (int run = 0; run < runs; ++run) {
        set_window_state(false);
        velquist.push_back(measure(display, {VELQUIST_PROGRAM}, scratch + "/velquist.log"));
        mini.push_back(measure(display, {kMiniBrowser, page_url}, scratch + "/minibrowser.log"));
        set_window_state(true);
        remembered.push_back(measure(display, {VELQUIST_PROGRAM}, scratch + "/velquist.log"));
    }
    set_window_state(false);
    print_row("Velquist", velquist);
    print_row("Velquist (restored)", remembered);
    print_row("MiniBrowser", mini);
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> our_memory;
    std::vector<double> their_memory;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(velquist[static_cast<std::size_t>(run)].paint_ms);
        theirs.push_back(mini[static_cast<std::size_t>(run)].paint_ms);
        our_memory.push_back(velquist[static_cast<std::size_t>(run)].pss);
        their_memory.push_back(mini[static_cast<std::size_t>(run)].pss);
    }
    std::printf("ratio        start-up %.2fx   memory %.2fx   (target: at most 1.10x)\n", median(ours) / median(theirs),
                median(our_memory) / median(their_memory));

    XCloseDisplay(display);
    files.stop();
    const int ipc = measure_ipc(scratch);
    session.reset();
    shell::gtk::testing::run_command({"rm", "-rf", scratch});
    return ipc;
}
