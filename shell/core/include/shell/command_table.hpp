#pragma once
// A plugin's commands in one table: each command name with the member
// function that answers it. The table is built at compile time, so a name
// given twice does not compile.
//
//   class WindowPlugin final : public Plugin {
//       bool handle_command(std::string_view command, CommandCall call) override;
//       void close(std::string_view command, CommandCall call);
//       ...
//   };
//   constexpr auto WINDOW_COMMANDS = command_table<WindowPlugin>({
//       {"close", &WindowPlugin::close},
//       ...
//   });
//   bool WindowPlugin::handle_command(std::string_view command, CommandCall call) {
//       return WINDOW_COMMANDS.dispatch(*this, command, std::move(call));
//   }

#include "shell/ipc.hpp"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace shell {

// Answers one command; `command` is the name after "plugin:<name>|".
template <class PluginT>
using CommandMethod = void (PluginT::*)(std::string_view command, CommandCall call);

template <class PluginT>
struct CommandEntry {
    std::string_view name;
    CommandMethod<PluginT> handler;
};

template <class PluginT, std::size_t N>
class CommandTable {
public:
    constexpr explicit CommandTable(const std::array<CommandEntry<PluginT>, N>& entries) : entries_(entries) {}

    // Hands the call to the command's handler on `plugin`. False when the
    // table has no such command; the call is then left unanswered for the
    // gate to reject.
    bool dispatch(PluginT& plugin, std::string_view command, CommandCall call) const {
        for (const CommandEntry<PluginT>& entry : entries_) {
            if (entry.name == command) {
                (plugin.*entry.handler)(command, std::move(call));
                return true;
            }
        }
        return false;
    }

    constexpr const std::array<CommandEntry<PluginT>, N>& entries() const { return entries_; }

private:
    std::array<CommandEntry<PluginT>, N> entries_;
};

namespace detail {
// Not constexpr: reaching it while a table is built stops the compilation.
void command_name_given_twice();
}  // namespace detail

template <class PluginT, std::size_t N>
consteval CommandTable<PluginT, N> command_table(const CommandEntry<PluginT> (&entries)[N]) {
    std::array<CommandEntry<PluginT>, N> table{};
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[j].name == entries[i].name) {
                detail::command_name_given_twice();
            }
        }
        table[i] = entries[i];
    }
    return CommandTable<PluginT, N>(table);
}

}  // namespace shell
