#pragma once
// Everything a program of the shell uses, except the async runtime
// (shell/runtime.hpp) and the URL parser (shell/url.hpp).

#include "shell/app.hpp"
#include "shell/application.hpp"
#include "shell/args.hpp"
#include "shell/backend.hpp"
#include "shell/config.hpp"
#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/events.hpp"
#include "shell/fatal.hpp"
#include "shell/files.hpp"
#include "shell/ipc.hpp"
#include "shell/menu.hpp"
#include "shell/permissions.hpp"
#include "shell/plugin.hpp"
