// The sign-in store of XDG desktops on real folders: the entry files that
// enable writes (checked with desktop-file-validate and started the way a
// session starts them, through GLib's GDesktopAppInfo), what reads as
// switched off or as no entry at all, and the refusals an unprivileged user
// meets (run as the "nobody" user through setpriv).

#include "shell/autostart/sign_in_entry.hpp"

#include "support/desktop_session.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace shell::platform {
namespace {

namespace fs = std::filesystem;
using shell::gtk::testing::CommandResult;
using shell::gtk::testing::run_command;

constexpr uid_t NOBODY = 65534;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::string answer_of(const velquist::Expected<Ok, OsError>& done) { return done ? "null" : describe(done.error()); }
std::string answer_of(const velquist::Expected<bool, OsError>& enabled) {
    if (!enabled) return describe(enabled.error());
    return *enabled ? "true" : "false";
}

// The argument list of the entry's Exec value, as the Desktop Entry rules
// give it when no files or URLs are passed; empty when it does not parse.
std::vector<std::string> exec_argv(const fs::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        std::string expanded;
        for (const char* c = exec; c != nullptr && *c != '\0'; ++c) {
            if (*c == '%' && c[1] == '%') ++c;
            expanded.push_back(*c);
        }
        g_free(exec);
        gchar** words = nullptr;
        if (g_shell_parse_argv(expanded.c_str(), nullptr, &words, nullptr)) {
            for (gchar** word = words; *word != nullptr; ++word) argv.emplace_back(*word);
            g_strfreev(words);
        }
    }
    g_key_file_free(file);
    return argv;
}

class SignInStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = shell::gtk::testing::make_scratch_folder("velquist-sign-in");
        ASSERT_FALSE(scratch_.empty());
        // Open to the unprivileged user of the refusal tests.
        ASSERT_EQ(::chmod(scratch_.c_str(), 0755), 0);
        machine_config_ = scratch_ / "etc-xdg";
        other_config_ = scratch_ / "etc-other";
        home_ = scratch_ / "home";
        for (const fs::path& folder : {machine_config_, other_config_, home_}) fs::create_directory(folder);
        environment_ = {{"HOME", home_.string()},
                        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                        {"XDG_CONFIG_DIRS", machine_config_.string() + ":" + other_config_.string()}};
        store_ = make_sign_in_store([this](std::string_view name) -> std::optional<std::string> {
            auto found = environment_.find(std::string(name));
            if (found == environment_.end()) return std::nullopt;
            return found->second;
        });
    }

    void TearDown() override { run_command({"rm", "-rf", scratch_.string()}); }

    fs::path machine_folder() const { return machine_config_ / "autostart"; }
    fs::path user_folder() const { return home_ / ".config" / "autostart"; }
    fs::path machine_entry() const { return machine_folder() / "Velquist.desktop"; }
    fs::path user_entry() const { return user_folder() / "Velquist.desktop"; }

    autostart::SignInSettings settings(std::string program = "/usr/bin/velquist") const {
        return {"Velquist", {std::move(program), {"--minimized"}}};
    }
    std::string enable(std::string program = "/usr/bin/velquist") {
        return answer_of(autostart::enable(*store_, settings(std::move(program))));
    }
    std::string disable() { return answer_of(autostart::disable(*store_, settings())); }
    std::string is_enabled() { return answer_of(autostart::is_enabled(*store_, settings())); }

    // Runs the sign-in tool as the unprivileged user with this test's folders.
    std::vector<std::string> as_nobody(const std::vector<std::string>& commands) {
        const auto result = run_sign_in_tool(
            {"setpriv", "--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY), "--clear-groups"},
            commands);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return lines_of(result.output);
    }

    // Runs the sign-in tool as root in a mount namespace of its own where
    // the machine-wide folder is mounted read-only, as on systems whose
    // configuration under /etc is an image. Nothing when such a namespace
    // cannot be made here.
    std::optional<std::vector<std::string>> with_read_only_machine_folder(const std::vector<std::string>& commands) {
        const std::string folder = machine_folder().string();
        const std::string script =
            "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" || exit 77; exec \"$@\"";
        const auto result =
            run_sign_in_tool({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, folder}, commands);
        if (result.exit_code == 77) return std::nullopt;
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return lines_of(result.output);
    }

    // The sign-in tool for /usr/bin/velquist with `commands`, started by
    // `launcher` (a command that runs the one after it) in this test's folders.
    CommandResult run_sign_in_tool(std::vector<std::string> launcher, const std::vector<std::string>& commands) const {
        std::vector<std::string> argv = std::move(launcher);
        argv.push_back("env");
        for (const auto& [name, value] : environment_) argv.push_back(name + "=" + value);
        argv.push_back(VELQUIST_SIGN_IN_TOOL);
        argv.push_back("/usr/bin/velquist");
        argv.insert(argv.end(), commands.begin(), commands.end());
        return run_command(argv);
    }

    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path scratch_;
    fs::path machine_config_;
    fs::path other_config_;
    fs::path home_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<SignInStore> store_;
};

TEST_F(SignInStoreTest, EnableWritesOneCompleteEntryAndDisableRemovesIt) {
    // Run as root, the machine-wide folder is writable: the entry goes there.
    ASSERT_EQ(enable(), "null");
    EXPECT_EQ(read_file(machine_entry()),
              "[Desktop Entry]\nType=Application\nName=Velquist\nExec=\"/usr/bin/velquist\" --minimized\n"
              "X-GNOME-Autostart-enabled=true\n");
    struct stat status {};
    ASSERT_EQ(::stat(machine_entry().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    // Written through a temporary file that is gone once the entry is in place.
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(machine_folder())) names.push_back(file.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Velquist.desktop"});
    EXPECT_FALSE(fs::exists(user_folder()));
    EXPECT_EQ(is_enabled(), "true");

    // The second configuration folder is not one of the two roots: an entry
    // there is neither read nor removed.
    fs::create_directory(other_config_ / "autostart");
    write_file(other_config_ / "autostart" / "Velquist.desktop", read_file(machine_entry()));
    EXPECT_EQ(disable(), "null");
    EXPECT_FALSE(fs::exists(machine_entry()));
    EXPECT_TRUE(fs::exists(other_config_ / "autostart" / "Velquist.desktop"));
    EXPECT_EQ(is_enabled(), "false");
    EXPECT_EQ(disable(), "null") << "disable with no entry";
}

TEST_F(SignInStoreTest, CallsAtTheSameTimeLeaveOneWholeEntry) {
    // The commands are not serialized: each writes through a file of its own.
    const std::string expected =
        "[Desktop Entry]\nType=Application\nName=Velquist\nExec=\"/usr/bin/velquist\" --minimized\n"
        "X-GNOME-Autostart-enabled=true\n";
    std::vector<std::thread> callers;
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        callers.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round) {
                const std::string answer = i % 2 == 0 ? enable() : is_enabled();
                if (answer != "null" && answer != "true" && answer != "false") answers[i] = answer;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(answers, std::vector<std::string>(answers.size())) << "a call failed";
    EXPECT_EQ(read_file(machine_entry()), expected);
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(machine_folder())) names.push_back(file.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Velquist.desktop"});
}

TEST_F(SignInStoreTest, TheExecLineStartsTheRightProgramWhateverItsPath) {
    const std::vector<std::string> names = {
        "plain",         "Program Files/Velquist app", "it's \"quoted\"",          "$HOME and ${PATH}",
        "100% %U %f %%", "back\\slash\\\\ and \\\"",   "`id` $(id) ;|&<>*?#~ (x)", "tab\there",
        "ünïcödé ✓",
    };
    const fs::path record = scratch_ / "argv.bin";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // A program that records its own path and arguments, NUL-separated.
        const fs::path folder = scratch_ / "programs" / name;
        fs::create_directories(folder);
        const fs::path program = folder / "velquist";
        write_file(program, "#!/bin/sh\nprintf '%s\\000' \"$0\" \"$@\" > '" + record.string() + "'\n", 0755);
        fs::remove(record);

        ASSERT_EQ(enable(program), "null");
        const auto validated = run_command({"desktop-file-validate", machine_entry().string()});
        EXPECT_EQ(validated.exit_code, 0) << validated.output;
        EXPECT_EQ(validated.output, "");

        // The command line a session reads from the entry: the key file's
        // string value, "%%" standing for "%", then split by the shell's rules.
        EXPECT_EQ(exec_argv(machine_entry()), (std::vector<std::string>{program.string(), "--minimized"}));

        // GLib looks for the program under its Exec value before expanding
        // "%%", so it loads no entry whose program path holds a "%".
        if (name.find('%') != std::string::npos) continue;
        // Started as a session starts it.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(machine_entry().c_str());
        ASSERT_NE(info, nullptr) << read_file(machine_entry());
        GPid pid = 0;
        GError* error = nullptr;
        const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
            info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
            [](GDesktopAppInfo*, GPid started, gpointer out) { *static_cast<GPid*>(out) = started; }, &pid, &error);
        g_object_unref(info);
        ASSERT_TRUE(launched) << (error != nullptr ? error->message : "");
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(read_file(record), program.string() + '\0' + "--minimized" + '\0');
    }
}

TEST_F(SignInStoreTest, AProgramPathThatNoDesktopEntryCanHoldIsRefused) {
    EXPECT_EQ(enable("/opt/\xff\xfe/velquist"), "Invalid or incomplete multibyte or wide character (os error 84)");
    EXPECT_EQ(enable("/opt/bell\a/velquist"), "Invalid or incomplete multibyte or wide character (os error 84)");
    EXPECT_FALSE(fs::exists(machine_entry()));
}

TEST_F(SignInStoreTest, AnEntrySwitchedOffUnderEitherRootIsNotEnabled) {
    struct Case {
        std::string name;
        std::string machine;  // entry text; empty for none
        std::string user;
        std::string expected;
    };
    const std::string on = "[Desktop Entry]\nType=Application\nName=Velquist\nExec=velquist --minimized\n";
    const std::string invalid = "Invalid argument (os error 22)";
    const std::vector<Case> cases = {
        {"machine entry", on, "", "true"},
        {"user entry", "", on, "true"},
        {"machine entry switched on explicitly", on + "X-GNOME-Autostart-enabled=true\n", "", "true"},
        {"machine entry switched off", on + "X-GNOME-Autostart-enabled=false\n", "", "false"},
        {"user entry switched off", "", on + "X-GNOME-Autostart-enabled=false\n", "false"},
        {"machine entry hidden", on + "Hidden=true\n", "", "false"},
        {"machine entry, user copy hidden", on, on + "Hidden=true\n", "false"},
        {"machine entry, user copy switched off", on, on + "X-GNOME-Autostart-enabled=false\n", "false"},
        {"user entry, machine copy switched off", on + "X-GNOME-Autostart-enabled=0\n", on, "false"},
        {"a comment and a second group", "# made by hand\n" + on + "\n[Desktop Action x]\nName=X\n", "", "true"},
        {"not a desktop entry", "just text\n", "", invalid},
        {"another group first", "[Other]\nA=b\n" + on, "", invalid},
        {"a link, not an application", "[Desktop Entry]\nType=Link\nName=Velquist\nURL=https://x\n", "", invalid},
        {"no command", "[Desktop Entry]\nType=Application\nName=Velquist\n", "", invalid},
        {"a key twice", on + "Exec=other\n", "", invalid},
        {"not UTF-8", on + "Comment=\xff\n", "", invalid},
        {"empty", "\n", "", invalid},
        {"a valid machine entry and an invalid user copy", on, "garbage\n", invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(machine_folder());
        fs::remove_all(user_folder());
        fs::create_directories(machine_folder());
        fs::create_directories(user_folder());
        if (!c.machine.empty()) write_file(machine_entry(), c.machine);
        if (!c.user.empty()) write_file(user_entry(), c.user);
        EXPECT_EQ(is_enabled(), c.expected);
    }
}

TEST_F(SignInStoreTest, EnableSwitchesTheEntryItWritesBackOn) {
    fs::create_directories(machine_folder());
    write_file(machine_entry(),
               "[Desktop Entry]\nType=Application\nName=Old\nExec=old\nHidden=true\n"
               "X-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(is_enabled(), "false");
    EXPECT_EQ(enable(), "null");
    EXPECT_EQ(is_enabled(), "true");
    EXPECT_EQ(read_file(machine_entry()).find("Hidden"), std::string::npos);
}

TEST_F(SignInStoreTest, SwitchingAnApprovalOnKeepsTheRestOfTheEntry) {
    const std::string head = "[Desktop Entry]\nType=Application\nName=Velquist\nExec=velquist\n";
    const std::string action = "[Desktop Action quit]\nName=Quit\nHidden=true\n";
    const struct {
        std::string name;
        std::string before;
        std::string after;
    } cases[] = {
        {"hidden", head + "Hidden=true\n", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n" + head.substr(16)},
        {"switched off, written with blanks", head + "  X-GNOME-Autostart-enabled = false\nComment=kept\n",
         "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n" + head.substr(16) + "Comment=kept\n"},
        {"another group's keys stay", head + "Hidden=1\n" + action,
         "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n" + head.substr(16) + action},
        {"already on: left as it is", head + "X-GNOME-Autostart-enabled=true\n",
         head + "X-GNOME-Autostart-enabled=true\n"},
    };
    fs::create_directories(machine_folder());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(machine_entry(), c.before);
        ASSERT_TRUE(store_->set_approved(SignInRoot::machine, "Velquist"));
        EXPECT_EQ(read_file(machine_entry()), c.after);
        auto approval = store_->query_approval(SignInRoot::machine, "Velquist");
        ASSERT_TRUE(approval);
        EXPECT_EQ(*approval, Approval::approved);
    }
    fs::remove(machine_entry());
    auto missing = store_->set_approved(SignInRoot::machine, "Velquist");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, StoreFailure::not_found);
}

TEST_F(SignInStoreTest, AnUnprivilegedUserWritesItsOwnEntryAndCannotRemoveTheMachines) {
    // The user's folders belong to the user; the machine's to root.
    fs::create_directories(home_ / ".config");
    ASSERT_EQ(::chown(home_.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown((home_ / ".config").c_str(), NOBODY, NOBODY), 0);

    // No machine-wide folder, and the user may not create one.
    EXPECT_EQ(as_nobody({"enable", "is_enabled"}), (std::vector<std::string>{"null", "true"}));
    EXPECT_FALSE(fs::exists(machine_folder()));
    ASSERT_TRUE(fs::exists(user_entry()));
    struct stat status {};
    ASSERT_EQ(::stat(user_entry().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, NOBODY);
    EXPECT_EQ(as_nobody({"disable", "is_enabled"}), (std::vector<std::string>{"null", "false"}));
    EXPECT_FALSE(fs::exists(user_entry()));

    // A machine-wide entry (written by root) is seen, and stays.
    ASSERT_EQ(enable(), "null");
    ASSERT_TRUE(fs::exists(machine_entry()));
    EXPECT_EQ(as_nobody({"is_enabled", "disable", "is_enabled"}), (std::vector<std::string>{"true", "null", "true"}));
    EXPECT_TRUE(fs::exists(machine_entry()));

    // With the machine-wide folder present but closed, enable still falls back to the user.
    EXPECT_EQ(as_nobody({"enable"}), std::vector<std::string>{"null"});
    EXPECT_TRUE(fs::exists(user_entry()));
}

TEST_F(SignInStoreTest, AUserWhoseOwnFolderIsClosedGetsTheRefusal) {
    // The user's configuration folder belongs to root.
    fs::create_directories(home_ / ".config");
    EXPECT_EQ(as_nobody({"enable", "is_enabled"}),
              (std::vector<std::string>{"Permission denied (os error 13)", "false"}));
    EXPECT_FALSE(fs::exists(user_folder()));
}

TEST_F(SignInStoreTest, AMachineFolderOnAReadOnlySystemFallsBackToTheUser) {
    // The machine-wide folder exists but its file system takes no writes:
    // for enable and disable that is the machine refusing this user.
    fs::create_directories(machine_folder());
    const auto enabled = with_read_only_machine_folder({"enable", "is_enabled"});
    if (!enabled) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(*enabled, (std::vector<std::string>{"null", "true"}));
    EXPECT_TRUE(fs::exists(user_entry()));
    EXPECT_TRUE(fs::is_empty(machine_folder()));
    EXPECT_EQ(with_read_only_machine_folder({"disable", "is_enabled"}), (std::vector<std::string>{"null", "false"}));
    EXPECT_FALSE(fs::exists(user_entry()));
}

}  // namespace
}  // namespace shell::platform
