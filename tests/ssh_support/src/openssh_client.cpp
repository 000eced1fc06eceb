/*
 * Runs the system OpenSSH client once with password authentication for tests. It writes an askpass
 * shell script into a fresh scratch folder, which prints the password from an environment
 * variable, and forces ssh to use it. It then builds an argument list that ignores user and system
 * configuration and known hosts, and runs ssh with the caller's timeout. The result is whatever
 * run_process returns.
 */
#include "velquist/testing/openssh_client.hpp"

#include "velquist/testing/scratch_dir.hpp"

namespace velquist::testing {

namespace {
// The password travels only in this variable, never on ssh's command line or inside the script
// file.
constexpr const char* password_variable = "VELQUIST_TEST_ASKPASS_PASSWORD";
}

Expected<ProcessResult, std::string> run_openssh_client(const OpenSshClientRequest& request) {
    VELQUIST_TRY(const ScratchDir scratch, ScratchDir::create("velquist-ssh-client"));
    auto askpass = scratch.path() / "askpass";
    // Mode 0700 makes the script executable; ssh runs it and reads the printed line as the
    // password.
    VELQUIST_TRY_VOID(write_file(askpass, std::string("#!/bin/sh\nprintf '%s\\n' \"$") + password_variable + "\"\n",
                                 std::filesystem::perms(0700)));

    // ssh keeps the first value it gets for an option, so the caller's
    // arguments go first and can override the defaults after them.
    std::vector<std::string> argv = {"ssh"};
    argv.insert(argv.end(), request.extra_arguments.begin(), request.extra_arguments.end());
    // `-F /dev/null` skips the user's ssh config, and `-T` asks for no terminal, so the command's
    // output arrives unchanged.
    argv.insert(argv.end(), {
                                "-F",
                                "/dev/null",
                                "-T",
                                "-p",
                                std::to_string(request.port),
                                "-l",
                                request.user,
                                "-oStrictHostKeyChecking=no",
                                "-oUserKnownHostsFile=" + (scratch.path() / "known_hosts").string(),
                                "-oGlobalKnownHostsFile=/dev/null",
                                "-oPreferredAuthentications=password",
                                "-oPubkeyAuthentication=no",
                                "-oNumberOfPasswordPrompts=1",
                                "-oBatchMode=no",
                                "-oLogLevel=ERROR",
                                "-oConnectTimeout=10",
                            });
    argv.push_back(request.host);
    // `--` ends option parsing, so a command starting with '-' is passed to the remote side
    // instead of being read as an ssh option.
    argv.push_back("--");
    argv.push_back(request.command);

    ProcessRequest process;
    process.argv = std::move(argv);
    process.timeout = request.timeout;
    process.environment = {
        {"SSH_ASKPASS", askpass.string()}, {"SSH_ASKPASS_REQUIRE", "force"}, {password_variable, request.password}};
    return run_process(process);
}

}  // namespace velquist::testing
