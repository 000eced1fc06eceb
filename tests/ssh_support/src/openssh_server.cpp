/*
 * Runs a real OpenSSH server on loopback for tests, logged in through a throwaway system account
 * with a random password. start needs root, and its order matters: it creates the user, puts
 * scripts named curl and sudo in the user's ~/bin, makes a host key, then picks a port, writes
 * sshd_config and waits for sshd to log that it listens. The curl script records each requested
 * URL and prints ~/install.sh, which render_install_script builds from an InstallScript. The
 * destructor stops sshd together with its session processes and deletes the user. Users left
 * behind by dead test processes are found by their name pattern and removed on a later start.
 */
#include "velquist/testing/openssh_server.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velquist/testing/openssh_client.hpp"
#include "velquist/unique_fd.hpp"

namespace velquist::testing {

namespace {

constexpr const char* sshd_path = "/usr/sbin/sshd";
constexpr const char* host_key_name = "ssh_host_ed25519_key";

// Wraps text in single quotes for /bin/sh and writes each embedded quote as '\'' ; example: it's
// becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

// Random lower-case letters and digits; user names and passwords of the
// throwaway account, so nothing needs quoting anywhere.
std::string random_alphanumeric(std::size_t length) {
    // Each character comes from its own random_device draw over every index of this alphabet.
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(device)];
    return text;
}

std::string random_lower_hex(std::size_t length) {
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, 15);
    std::string text;
    // Each draw picks one of the 16 digits; throwaway_user_name uses 6 of them.
    for (std::size_t i = 0; i < length; ++i) text += "0123456789abcdef"[pick(device)];
    return text;
}

// A port that was free a moment ago; sshd's bind tells whether it still is.
Expected<std::uint16_t, std::string> free_loopback_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Unexpected{std::string("socket: ") + std::strerror(errno)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool ok = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // errno is saved before fd.reset(), because closing the socket could overwrite it.
    int saved = errno;
    // The socket is closed so sshd can bind the same port; another process may take it in between,
    // which start covers by retrying.
    fd.reset();
    if (!ok) return Unexpected{std::string("bind 127.0.0.1:0: ") + std::strerror(saved)};
    return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

// useradd, chpasswd and userdel lock /etc/passwd and /etc/shadow and give up
// at once when another test holds the lock, so they are retried for a while.
Expected<ProcessResult, std::string> run_account_tool(const std::vector<std::string>& argv,
                                                      const std::string& input = {}) {
    // Up to 100 attempts with a 20–120 ms random pause, about 12 s at most, so tests that wait on
    // the same lock do not retry in step.
    std::random_device device;
    std::uniform_int_distribution<int> jitter(20, 120);
    Expected<ProcessResult, std::string> result = Unexpected{std::string("not run")};
    for (int attempt = 0; attempt < 100; ++attempt) {
        result = run_command(argv, input);
        // A command that could not be run at all is returned at once and not retried.
        if (!result) return result;
        // A busy lock is recognised only by a nonzero exit with "lock" or "try again" in stderr;
        // any other failure is returned to the caller.
        bool lock_busy = result->exit_code != 0 && (result->err.find("lock") != std::string::npos ||
                                                    result->err.find("try again") != std::string::npos);
        if (!lock_busy) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(jitter(device)));
    }
    // If the lock stays busy for every attempt, the last result, still a failure, is returned.
    return result;
}

// Throwaway users are named "vq<pid>x<random hex>", after the test process
// that made them, so that one left behind by a process that died (killed by
// a test timeout, say) can be recognised and removed by a later run.
std::string throwaway_user_name() { return "vq" + std::to_string(::getpid()) + "x" + random_lower_hex(6); }

// Example: "vq1234xa1b2c3" has 'x' at index 6 and size 13 = 6 + 7, so the digits "1234" give pid
// 1234 and "a1b2c3" passes the hex check.
std::optional<pid_t> owner_of_throwaway_user(std::string_view name) {
    if (name.substr(0, 2) != "vq") return std::nullopt;
    auto separator = name.find('x', 2);
    // Rejects an empty pid (x right after "vq") and any suffix that is not exactly 6 characters.
    if (separator == std::string_view::npos || separator == 2 || separator + 7 != name.size()) return std::nullopt;
    pid_t pid = 0;
    for (char c : name.substr(2, separator - 2)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    for (char c : name.substr(separator + 1)) {
        if (std::string_view("0123456789abcdef").find(c) == std::string_view::npos) return std::nullopt;
    }
    return pid;
}

std::string failure_text(const std::string& what, const ProcessResult& result) {
    return what + " failed (" + result.describe() + "): " + result.err + result.out;
}

// Every process below `root` in the process tree, read from /proc while
// `root` is still alive (afterwards its children belong to someone else).
std::vector<pid_t> descendants_of(pid_t root) {
    // Maps each parent pid to its children, for every numeric /proc entry that could be read.
    std::multimap<pid_t, pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        auto stat = read_file(entry.path() / "stat");
        if (!stat) continue;
        // The field after the pid is the command name in parentheses, which may itself hold spaces
        // or ')'. Reading from the last ')' gives the state field and then the parent pid.
        auto close_paren = stat->rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream fields(stat->substr(close_paren + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        children.emplace(parent, static_cast<pid_t>(std::stol(name)));
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending = {root};
    // Depth-first walk from `root`, so children, grandchildren and deeper levels all end up in
    // `found`.
    while (!pending.empty()) {
        pid_t parent = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

// Installed as ~/bin/curl; its last non-option argument is taken as the URL and appended to
// ~/curl-requests.log.
constexpr std::string_view fake_curl = R"(#!/bin/sh
# Stand-in for "curl -fsSL URL": notes the URL and prints the install script.
url=
for argument in "$@"; do
  case "$argument" in
    -*) ;;
    *) url="$argument" ;;
  esac
done
printf '%s\n' "$url" >> "$HOME/curl-requests.log"
exec cat "$HOME/install.sh"
)";

// Installed as ~/bin/sudo; it skips leading options up to an optional "--" and then runs the rest
// of the line as the same user.
constexpr std::string_view fake_sudo = R"(#!/bin/sh
# Stand-in for "sudo -n COMMAND...": drops the options, runs the command as is.
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; break ;;
    -*) shift ;;
    *) break ;;
  esac
done
exec "$@"
)";

}  // namespace

// The script prints, in order, the stdout lines, the stderr lines, the VELQUIST_PAIR_LINK= line if
// set, and the volume lines, then exits with exit_code.
std::string render_install_script(const InstallScript& script) {
    std::string text = "#!/bin/bash\n";
    for (const auto& line : script.stdout_lines) text += "printf '%s\\n' " + shell_quote(line) + "\n";
    for (const auto& line : script.stderr_lines) text += "printf '%s\\n' " + shell_quote(line) + " >&2\n";
    if (script.pair_link) text += "printf '%s\\n' " + shell_quote("VELQUIST_PAIR_LINK=" + *script.pair_link) + "\n";
    if (script.volume_lines > 0) {
        // The line gets volume_line_bytes - 1 x's, so each line is volume_line_bytes long with its
        // newline; example: 3 lines of 5 bytes produce `yes 'xxxx' | head -n 3`, 15 bytes in
        // total.
        std::string line(script.volume_line_bytes > 0 ? script.volume_line_bytes - 1 : 0, 'x');
        text += "yes " + shell_quote(line) + " | head -n " + std::to_string(script.volume_lines) + "\n";
    }
    text += "exit " + std::to_string(script.exit_code) + "\n";
    return text;
}

std::optional<std::string> OpenSshServer::unavailable_reason() {
    // useradd, chpasswd and userdel, and sshd's password check against the shadow file, all need
    // an effective uid of 0.
    if (::geteuid() != 0) return std::string("needs root to create a user and run sshd");
    if (::access(sshd_path, X_OK) != 0) return std::string("no /usr/sbin/sshd (package openssh-server)");
    return std::nullopt;
}

Expected<std::unique_ptr<OpenSshServer>, std::string> OpenSshServer::start(OpenSshServerOptions options) {
    if (auto reason = unavailable_reason()) return Unexpected{*reason};
    std::unique_ptr<OpenSshServer> server(new OpenSshServer());
    VELQUIST_TRY(server->scratch_, ScratchDir::create("velquist-sshd"));

    // sshd refuses to start without its privilege separation folder.
    std::error_code error;
    std::filesystem::create_directories("/run/sshd", error);
    std::filesystem::permissions("/run/sshd", std::filesystem::perms(0755), error);

    // The user must come first: the scripts and the install script are written into its home and
    // chowned to its uid and gid.
    VELQUIST_TRY_VOID(server->create_user());
    VELQUIST_TRY_VOID(server->install_stand_ins(options.install_script));
    VELQUIST_TRY_VOID(server->make_host_key());

    std::string last_failure;
    // Each attempt takes a new port and rewrites the config, whose ListenAddress carries it,
    // before sshd is started again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        VELQUIST_TRY(server->port_, free_loopback_port());
        VELQUIST_TRY_VOID(server->write_config());
        auto started = server->start_sshd();
        if (started) return server;
        last_failure = started.error();  // most likely the port was taken meanwhile
    }
    return Unexpected{last_failure};
}

OpenSshServer::~OpenSshServer() {
    // sshd stops first, so no session of the user is still running when userdel removes the
    // account.
    stop_sshd();
    remove_user();
}

namespace {

// Removes throwaway users whose test process is gone.
void remove_abandoned_users() {
    auto passwd = read_file("/etc/passwd");
    if (!passwd) return;
    std::istringstream lines(*passwd);
    for (std::string line; std::getline(lines, line);) {
        std::string name = line.substr(0, line.find(':'));
        auto owner = owner_of_throwaway_user(name);
        // Skips names not in the throwaway pattern and this process's own users.
        if (!owner || *owner == ::getpid()) continue;
        // kill with signal 0 only checks for the process; EPERM still means it exists.
        if (::kill(*owner, 0) == 0 || errno == EPERM) continue;  // its process still runs
        (void)run_account_tool({"userdel", "--force", "--remove", name});
    }
}

}  // namespace

Expected<Ok, std::string> OpenSshServer::create_user() {
    remove_abandoned_users();
    password_ = random_alphanumeric(24);
    for (int attempt = 0; attempt < 5; ++attempt) {
        user_ = throwaway_user_name();
        // --create-home is needed because the scripts, install.sh and the curl log all go into the
        // home folder.
        VELQUIST_TRY(const ProcessResult added,
                     run_account_tool({"useradd", "--create-home", "--shell", "/bin/bash", user_}));
        if (added.exit_code == 9) continue;  // name taken: draw again
        if (!added.succeeded()) return Unexpected{failure_text("useradd " + user_, added)};
        user_created_ = true;
        break;
    }
    // Reached only if all 5 drawn names were taken.
    if (!user_created_) return Unexpected{std::string("useradd: no free user name")};

    // chpasswd reads "user:password" lines from stdin, so the password never appears in a
    // process's arguments.
    VELQUIST_TRY(const ProcessResult set, run_account_tool({"chpasswd"}, user_ + ":" + password_ + "\n"));
    if (!set.succeeded()) return Unexpected{failure_text("chpasswd", set)};

    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // Asked for after useradd, because the uid, gid and home come from the account that useradd
    // made.
    if (::getpwnam_r(user_.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return Unexpected{"getpwnam " + user_ + " found nothing"};
    }
    uid_ = entry.pw_uid;
    gid_ = entry.pw_gid;
    home_ = entry.pw_dir;
    return Ok{};
}

Expected<Ok, std::string> OpenSshServer::install_stand_ins(const InstallScript& script) {
    std::error_code error;
    auto bin = home_ / "bin";
    std::filesystem::create_directories(bin, error);
    if (error) return Unexpected{"mkdir " + bin.string() + ": " + error.message()};
    const std::pair<std::filesystem::path, std::string_view> files[] = {{bin / "curl", fake_curl},
                                                                        {bin / "sudo", fake_sudo}};
    for (const auto& [path, content] : files) {
        VELQUIST_TRY_VOID(write_file(path, content, std::filesystem::perms(0755)));
        // Owned by the account, like the files in its home, after being written by root.
        if (::chown(path.c_str(), uid_, gid_) != 0) return Unexpected{"chown " + path.string()};
    }
    if (::chown(bin.c_str(), uid_, gid_) != 0) return Unexpected{"chown " + bin.string()};
    return set_install_script(script);
}

// Can also be called on a running server: the curl script reads ~/install.sh each time it runs, so
// the next session gets the new content.
Expected<Ok, std::string> OpenSshServer::set_install_script(const InstallScript& script) {
    auto path = home_ / "install.sh";
    VELQUIST_TRY_VOID(write_file(path, render_install_script(script), std::filesystem::perms(0755)));
    if (::chown(path.c_str(), uid_, gid_) != 0) return Unexpected{"chown " + path.string()};
    return Ok{};
}

std::vector<std::string> OpenSshServer::requested_script_urls() const {
    std::vector<std::string> urls;
    // No log yet means curl was never run, which gives an empty list.
    auto log = read_file(home_ / "curl-requests.log");
    if (!log) return urls;
    std::istringstream lines(*log);
    // One URL per line, in the order the curl script was run.
    for (std::string line; std::getline(lines, line);) urls.push_back(line);
    return urls;
}

Expected<Ok, std::string> OpenSshServer::make_host_key() {
    auto key = scratch_->path() / host_key_name;
    std::error_code error;
    // Removes the old pair first, since restart_with_new_host_key calls this again on the same
    // file names.
    std::filesystem::remove(key, error);
    std::filesystem::remove(key.string() + ".pub", error);
    VELQUIST_TRY(const ProcessResult made, run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                                                        "velquist-test-host", "-f", key.string()}));
    if (!made.succeeded()) return Unexpected{failure_text("ssh-keygen", made)};

    // "256 SHA256:... comment (ED25519)": the second field is the fingerprint.
    VELQUIST_TRY(const ProcessResult listed, run_command({"ssh-keygen", "-lf", key.string() + ".pub"}));
    if (!listed.succeeded()) return Unexpected{failure_text("ssh-keygen -lf", listed)};
    std::istringstream fields(listed.out);
    std::string bits;
    fields >> bits >> fingerprint_;
    // An unexpected output format is reported instead of leaving a wrong fingerprint behind.
    if (fingerprint_.rfind("SHA256:", 0) != 0) {
        return Unexpected{"unexpected ssh-keygen -lf output: " + listed.out};
    }
    return Ok{};
}

Expected<Ok, std::string> OpenSshServer::write_config() {
    const auto& dir = scratch_->path();
    std::string config;
    config += "ListenAddress 127.0.0.1:" + std::to_string(port_) + "\n";
    config += "HostKey " + (dir / host_key_name).string() + "\n";
    config += "PidFile " + (dir / "sshd.pid").string() + "\n";
    config += "LogLevel VERBOSE\n";
    // Without PAM a refused password is answered at once, and sshd checks
    // the shadow entry that chpasswd wrote.
    config += "UsePAM no\n";
    config += "PasswordAuthentication yes\n";
    config += "PermitEmptyPasswords no\n";
    config += "KbdInteractiveAuthentication no\n";
    config += "PubkeyAuthentication no\n";
    config += "HostbasedAuthentication no\n";
    config += "GSSAPIAuthentication no\n";
    config += "AuthorizedKeysFile none\n";
    config += "PermitRootLogin no\n";
    // Only the throwaway user may log in, even though other accounts exist on the machine.
    config += "AllowUsers " + user_ + "\n";
    // Benchmarks open many connections at once; the default MaxStartups
    // (10:30:100) drops some of them.
    config += "MaxStartups 1000\n";
    config += "MaxSessions 200\n";
    config += "MaxAuthTries 10\n";
    config += "UseDNS no\n";
    config += "PrintMotd no\n";
    config += "PrintLastLog no\n";
    config += "X11Forwarding no\n";
    config += "AllowTcpForwarding no\n";
    config += "AcceptEnv none\n";
    // The stand-ins come first on every session's PATH.
    config += "SetEnv PATH=" + (home_ / "bin").string() + ":/usr/local/bin:/usr/bin:/bin\n";
    return write_file(dir / "sshd_config", config, std::filesystem::perms(0600));
}

Expected<Ok, std::string> OpenSshServer::start_sshd() {
    const auto& dir = scratch_->path();
    auto log = log_path();
    auto before = read_file(log);
    // On a restart the log already holds an earlier "Server listening" line; the search starts
    // after its old end, so only this start counts.
    std::size_t log_offset = before ? before->size() : 0;

    // -D keeps sshd in the foreground, so the spawned pid is the listening server; -E sends its
    // log to log_path, which is what the wait below reads.
    VELQUIST_TRY(sshd_, ChildProcess::spawn({sshd_path, "-D", "-E", log.string(), "-f", (dir / "sshd_config").string()},
                                            dir / "sshd.out"));

    const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = read_file(log);
        if (text && text->find(ready, log_offset) != std::string::npos) return Ok{};
        // An early exit, such as a taken port, is reported at once with the new part of the log
        // and sshd's own output.
        if (!sshd_.running()) {
            auto output = read_file(dir / "sshd.out");
            return Unexpected{"sshd ended at start: " + (text ? text->substr(std::min(log_offset, text->size())) : "") +
                              (output ? *output : "")};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On a timeout the half-started sshd is stopped, so the next attempt does not compete with it.
    sshd_.stop();
    return Unexpected{std::string("sshd did not report listening within 15 s")};
}

void OpenSshServer::stop_sshd() noexcept {
    if (!sshd_.running()) return;
    // Session processes (sshd's per-connection children, the user's shells)
    // are found while sshd still lives, then stopped by pid after it.
    std::vector<pid_t> sessions = descendants_of(sshd_.pid());
    sshd_.stop();
    for (pid_t pid : sessions) ::kill(pid, SIGTERM);
    for (pid_t pid : sessions) {
        // Waits up to 100 × 10 ms, 1 s, for each session to exit after SIGTERM; SIGKILL is sent
        // after the wait either way.
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid, SIGKILL);
    }
}

void OpenSshServer::remove_user() noexcept {
    if (!user_created_) return;
    auto removed = run_account_tool({"userdel", "--force", "--remove", user_});
    // userdel exits 12 when only the mail spool was missing; the account is gone.
    user_created_ = false;
    (void)removed;
}

Expected<Ok, std::string> OpenSshServer::restart_with_new_host_key() {
    stop_sshd();
    // The old key pair is replaced, so clients that stored the earlier fingerprint now see a
    // different host key on the same port.
    if (auto made = make_host_key(); !made) return made;
    std::string last_failure;
    // The port was ours a moment ago; a retry covers sshd's slow exit.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto started = start_sshd();
        if (started) return Ok{};
        last_failure = started.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Unexpected{last_failure};
}

std::filesystem::path OpenSshServer::log_path() const { return scratch_->path() / "sshd.log"; }

std::string OpenSshServer::log_text() const {
    auto text = read_file(log_path());
    return text ? *text : std::string();
}

bool OpenSshServer::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) const {
    // The log is searched once before the deadline is checked, so even a zero timeout checks the
    // current log.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Re-reads the whole log every 20 ms, so a match may come from any earlier sshd run in
        // this scratch folder.
        if (log_text().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Expected<ProcessResult, std::string> OpenSshServer::run_client(const std::string& command,
                                                               std::vector<std::string> extra_arguments) const {
    OpenSshClientRequest request;
    request.port = port_;
    request.user = user_;
    request.password = password_;
    request.command = command;
    request.extra_arguments = std::move(extra_arguments);
    // Logs in as the throwaway user with its password, on this server's port.
    return run_openssh_client(request);
}

}  // namespace velquist::testing
