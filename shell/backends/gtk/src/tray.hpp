#pragma once
// The tray icon with its menu.
//
// Desktop panels show tray icons through the StatusNotifierItem protocol
// on the session bus; it is spoken here directly (not through
// AppIndicator, which never reports a left click). The item is exported
// under "org.kde.StatusNotifierItem-<pid>-<n>" at /StatusNotifierItem, its
// menu as com.canonical.dbusmenu at /MenuBar, and registered with the
// panel's org.kde.StatusNotifierWatcher. While no watcher is on the bus an
// XEmbed icon (GtkStatusIcon) stands in. Main thread only.

#include "gobject_ptr.hpp"
#include "native_window.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

struct TrayMenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
};

enum class TrayButton { left, right, middle };

struct TrayCallbacks {
    // A click on the icon at a point of the screen.
    std::function<void(TrayButton button, int x, int y)> clicked;
    // A menu item was chosen.
    std::function<void(const std::string& item_id)> menu_item_chosen;
};

struct TrayOptions {
    std::string item_id;  // the item's Id property
    std::string title;    // Title property
    std::string tooltip;
    std::optional<RgbaImage> icon;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;  // the menu always opens on a right click
    int instance = 1;                 // the <n> of the bus name, unique within the process
};

class Tray {
public:
    Tray(TrayOptions options, TrayCallbacks callbacks);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    void set_menu(std::vector<TrayMenuItem> items);

    struct Private;

private:
    std::unique_ptr<Private> private_;
};

}  // namespace shell::gtk
