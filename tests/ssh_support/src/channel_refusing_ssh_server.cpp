/*
 * Starts a Python Paramiko SSH server on a loopback port for tests: it accepts one user name and
 * password but answers every channel request with a chosen refusal value. unavailable_reason
 * checks for python3 and Paramiko, and start calls it before any work. start then makes a scratch
 * folder, creates an Ed25519 host key with ssh-keygen and keeps its fingerprint, and writes the
 * embedded script there. It spawns the script with the credentials in its environment. It then
 * polls the script's output file until the script reports its port, so the returned server is
 * already listening.
 */
#include "velquist/testing/channel_refusing_ssh_server.hpp"

#include <sstream>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace velquist::testing {

namespace {

// Used both for the availability check and to run the script, so both test the same interpreter.
constexpr const char* python = "/usr/bin/python3";

// Reads its user and password from the environment (kept off the command
// line), prints "PORT <n>" once it listens, and serves until killed.
constexpr std::string_view server_script = R"(import os, socket, sys, threading
import paramiko

user = os.environ["REFUSING_SERVER_USER"]
password = os.environ["REFUSING_SERVER_PASSWORD"]
host_key = paramiko.Ed25519Key.from_private_key_file(sys.argv[1])
reason = int(sys.argv[2])


class Gate(paramiko.ServerInterface):
    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, offered):
        accepted = username == user and offered == password
        return paramiko.AUTH_SUCCESSFUL if accepted else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return reason


def serve(connection):
    transport = paramiko.Transport(connection)
    transport.add_server_key(host_key)
    try:
        transport.start_server(server=Gate())
        while transport.is_active():
            transport.accept(timeout=1)
    except Exception:
        pass
    finally:
        transport.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
print("PORT", listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)";

// Puts the step name, the exit description and both output streams into one error message.
std::string failure_text(const std::string& what, const ProcessResult& result) {
    return what + " failed (" + result.describe() + "): " + result.err + result.out;
}

}  // namespace

std::optional<std::string> ChannelRefusingSshServer::unavailable_reason() {
    if (::access(python, X_OK) != 0) return std::string("no /usr/bin/python3");
    // A successful `import paramiko` is the only proof that the module is installed for this
    // interpreter.
    auto probe = run_command({python, "-c", "import paramiko"});
    if (!probe || !probe->succeeded())
        return std::string("no Paramiko for /usr/bin/python3 (package python3-paramiko)");
    return std::nullopt;
}

Expected<std::unique_ptr<ChannelRefusingSshServer>, std::string> ChannelRefusingSshServer::start(
    ChannelRefusingSshServerOptions options) {
    // The value goes to the script as argv[2] and is returned from check_channel_request, so every
    // channel open is refused with it; anything outside 1..4 is rejected before a folder or key is
    // made.
    if (options.reason < 1 || options.reason > 4) return Unexpected{std::string("reason must be 1 to 4")};
    if (auto reason = unavailable_reason()) return Unexpected{*reason};
    VELQUIST_TRY(ScratchDir scratch, ScratchDir::create("velquist-refusing-sshd"));
    // The folder moves into the server at once, so the key, script and output file live as long as
    // the server object.
    std::unique_ptr<ChannelRefusingSshServer> server(new ChannelRefusingSshServer(std::move(scratch)));
    const auto& dir = server->scratch_.path();

    auto key = dir / "host_key";
    VELQUIST_TRY(const ProcessResult made,
                 run_command({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}));
    if (!made.succeeded()) return Unexpected{failure_text("ssh-keygen", made)};
    VELQUIST_TRY(const ProcessResult listed, run_command({"ssh-keygen", "-lf", key.string() + ".pub"}));
    if (!listed.succeeded()) return Unexpected{failure_text("ssh-keygen -lf", listed)};
    std::istringstream fields(listed.out);
    std::string bits;
    // `ssh-keygen -lf` prints the bit count first and then the fingerprint, so the first field is
    // read into `bits` and dropped.
    fields >> bits >> server->fingerprint_;

    auto script = dir / "refusing_server.py";
    VELQUIST_TRY_VOID(write_file(script, server_script));
    auto output = dir / "server.out";
    VELQUIST_TRY(
        server->server_,
        ChildProcess::spawn({python, script.string(), key.string(), std::to_string(options.reason)}, output,
                            {{"REFUSING_SERVER_USER", options.user}, {"REFUSING_SERVER_PASSWORD", options.password}}));

    // The script prints "PORT <n>" with a flush once it is listening. The output file is read
    // again every 20 ms, for at most 15 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = read_file(output);
        if (text) {
            std::istringstream lines(*text);
            std::string word;
            unsigned port = 0;
            // Only a first word "PORT" followed by a number from 1 to 65535 counts, so a partly
            // written line or some other start is just read again later.
            if (lines >> word >> port && word == "PORT" && port > 0 && port < 65536) {
                server->port_ = static_cast<std::uint16_t>(port);
                return server;
            }
        }
        // If the script has exited, waiting longer is pointless; whatever it wrote, such as an
        // import error, goes into the message.
        if (!server->server_.running()) return Unexpected{"the Paramiko server ended at start: " + (text ? *text : "")};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Unexpected{std::string("the Paramiko server did not report its port within 15 s")};
}

}  // namespace velquist::testing
