/*
 * Publishes a tray icon over the session D-Bus as a StatusNotifierItem with a dbusmenu menu, and
 * shows a GtkStatusIcon when there is no bus or no watcher. The constructor builds the GTK menu,
 * registers both interfaces at fixed object paths, owns a name built from the process id and
 * instance number, and watches for the panel's watcher. When a watcher appears, the item is
 * registered with it and the fallback hidden; when the watcher goes, the fallback shows. Panel
 * calls reach Private through the vtables, which answer from options and then run the click or
 * menu callbacks. set_menu replaces the items, rebuilds the GTK menu and signals a new layout
 * revision.
 */
#include "tray.hpp"

#include "shell/platform.hpp"

#include <cstring>

namespace shell::gtk {

namespace {

// Object paths this process exports; the item's Menu property points at MENU_PATH.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
// Well-known name and path of the watcher that items register with; the same string is also the
// interface of the RegisterStatusNotifierItem call.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";

// Introspection data for the two exported interfaces. The constructor parses it once and looks
// each interface up by name to register it. The method and property names here are the ones the
// call handlers and property getters compare against.
constexpr const char* INTERFACES = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>
)xml";

// Deleter so that unique_ptr releases the parsed node info with GLib's unref.
struct NodeInfoUnref {
    void operator()(GDBusNodeInfo* info) const noexcept { g_dbus_node_info_unref(info); }
};

// StatusNotifierItem wants ARGB32 in network byte order.
GVariant* icon_pixmaps(const std::optional<RgbaImage>& icon) {
    // Builds an a(iiay) array with at most one pixmap. An absent, empty or too-short image yields
    // an empty array, which ToolTip also uses to mean no icon.
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    if (icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() >= std::size_t{icon->width} * icon->height * 4) {
        const std::size_t count = std::size_t{icon->width} * icon->height;
        std::vector<std::uint8_t> argb(count * 4);
        // Moves each pixel's alpha to the front: RGBA bytes 10 20 30 255 become 255 10 20 30,
        // which read as big-endian ARGB32.
        for (std::size_t pixel = 0; pixel < count; ++pixel) {
            const std::uint8_t* rgba = &icon->rgba[pixel * 4];
            argb[pixel * 4 + 0] = rgba[3];
            argb[pixel * 4 + 1] = rgba[0];
            argb[pixel * 4 + 2] = rgba[1];
            argb[pixel * 4 + 3] = rgba[2];
        }
        // The fixed array copies the bytes, so the local vector may be dropped once this function
        // returns.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height),
                              bytes);
    }
    return g_variant_builder_end(&pixmaps);
}

}  // namespace

// Holds all tray state behind the public Tray. Its address is the user data for the D-Bus vtables,
// the name watch and the GTK signal handlers.
struct Tray::Private {
    TrayOptions options;
    TrayCallbacks callbacks;
    // Parsed INTERFACES, kept for the tray's lifetime.
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node;
    GObjectPtr<GDBusConnection> bus;
    // GDBus ids. 0 means the step never happened, and the destructor checks for that before
    // undoing each one.
    guint item_registration = 0;
    guint menu_registration = 0;
    guint name_owner = 0;
    guint watcher_watch = 0;
    // Revision sent with GetLayout and LayoutUpdated; set_menu raises it so that panels re-read
    // the layout.
    guint32 layout_revision = 1;
    // The GTK menu used for popups. It is owned through the reference sunk in rebuild_gtk_menu.
    GtkWidget* menu = nullptr;
    // Created on the first show_fallback(true); after that it is only shown or hidden.
    GtkStatusIcon* fallback = nullptr;
    // Name owned on the bus and handed to the watcher when registering.
    std::string bus_name;

    void rebuild_gtk_menu();
    void show_fallback(bool shown);
    // The callback is optional; when it is unset, a click does nothing.
    void click(TrayButton button, int x, int y) {
        if (callbacks.clicked) {
            callbacks.clicked(button, x, y);
        }
    }
    // The panel asked over D-Bus, so no input event of ours opened the
    // menu. GTK takes the pointer and the keyboard for the menu's device
    // and time from a trigger event, so one is made for the spot the panel
    // named (without it GTK warns on every popup).
    void pop_up_menu(int x, int y) {
        GdkWindow* root = gdk_get_default_root_window();
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
        GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
        // The event's window field holds a reference, which is taken here and dropped together
        // with the event.
        trigger->button.window = GDK_WINDOW(g_object_ref(root));
        trigger->button.send_event = TRUE;
        // The time of the event being handled, or GDK_CURRENT_TIME when there is none.
        trigger->button.time = gtk_get_current_event_time();
        trigger->button.x = x;
        trigger->button.y = y;
        trigger->button.x_root = x;
        trigger->button.y_root = y;
        // Button 3, as for a right click.
        trigger->button.button = 3;
        gdk_event_set_device(trigger, gdk_seat_get_pointer(seat));
        // A 1×1 rectangle at the panel's point, with both gravities north-west, puts the menu's
        // top-left corner at that point.
        GdkRectangle at{x, y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
        gdk_event_free(trigger);  // also releases the window
    }
    // Takes a zero-based index into options.menu. An out-of-range index or a missing callback does
    // nothing.
    void choose(std::size_t index) {
        if (index < options.menu.size() && callbacks.menu_item_chosen) {
            // A copy: the callback may replace the menu.
            const std::string id = options.menu[index].id;
            callbacks.menu_item_chosen(id);
        }
    }
    GVariant* item_properties(std::size_t index) const;
    GVariant* layout() const;
    GVariant* item_property(const char* name) const;
    GVariant* menu_property(const char* name) const;
    void handle_item_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void handle_menu_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
};

// dbusmenu ids: 0 is the root, item i of the menu is i + 1.
GVariant* Tray::Private::item_properties(std::size_t index) const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // The root (id 0) only declares that its children form a submenu.
    if (index == 0) {
        g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
        // Requires index ≤ menu size; callers check with valid() or by their loop bounds.
        const TrayMenuItem& item = options.menu[index - 1];
        g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("standard"));
        g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(item.label.c_str()));
        g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
        // Every item is reported visible; only `enabled` follows the item's settings.
        g_variant_builder_add(&properties, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&properties);
}

// Builds a flat tree with root 0 and one child per menu item, each with an empty children array.
// Three items give children 1, 2 and 3.
GVariant* Tray::Private::layout() const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (std::size_t index = 1; index <= options.menu.size(); ++index) {
        // Each child is wrapped in a variant, as the av array requires.
        GVariant* child = g_variant_new("(i@a{sv}@av)", static_cast<gint32>(index), item_properties(index),
                                        g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
        g_variant_builder_add(&children, "v", child);
    }
    return g_variant_new("(i@a{sv}av)", 0, item_properties(0), &children);
}

// Returns a new floating value for the named StatusNotifierItem property. An unknown name returns
// null, which the vtable getter turns into InvalidArgs.
GVariant* Tray::Private::item_property(const char* name) const {
    if (std::strcmp(name, "Category") == 0) return g_variant_new_string("ApplicationStatus");
    if (std::strcmp(name, "Id") == 0) return g_variant_new_string(options.item_id.c_str());
    if (std::strcmp(name, "Title") == 0) return g_variant_new_string(options.title.c_str());
    if (std::strcmp(name, "Status") == 0) return g_variant_new_string("Active");
    if (std::strcmp(name, "WindowId") == 0) return g_variant_new_int32(0);
    // No themed icon name is given, so the image travels only in IconPixmap.
    if (std::strcmp(name, "IconName") == 0) return g_variant_new_string("");
    if (std::strcmp(name, "IconPixmap") == 0) return icon_pixmaps(options.icon);
    if (std::strcmp(name, "ToolTip") == 0) {
        // The tuple holds an empty icon name, no pixmaps, options.tooltip as the title and an
        // empty description.
        return g_variant_new("(s@a(iiay)ss)", "", icon_pixmaps(std::nullopt), options.tooltip.c_str(), "");
    }
    if (std::strcmp(name, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
    if (std::strcmp(name, "Menu") == 0) return g_variant_new_object_path(MENU_PATH);
    return nullptr;
}

GVariant* Tray::Private::menu_property(const char* name) const {
    // Only these four dbusmenu properties are known; any other name returns null.
    if (std::strcmp(name, "Version") == 0) return g_variant_new_uint32(3);
    if (std::strcmp(name, "TextDirection") == 0) return g_variant_new_string("ltr");
    if (std::strcmp(name, "Status") == 0) return g_variant_new_string("normal");
    if (std::strcmp(name, "IconThemePath") == 0) return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

void Tray::Private::handle_item_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 x = 0;
    gint32 y = 0;
    // Scroll carries (is), not (ii), so it is answered and ignored before the coordinates are
    // read.
    if (std::strcmp(method, "Scroll") == 0) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // Every remaining method of this interface takes (ii).
    g_variant_get(parameters, "(ii)", &x, &y);
    // Answer first: the handlers may run a nested loop (a menu) or end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::strcmp(method, "Activate") == 0) {
        // Read before the callback runs, so the decision follows the state at the moment the click
        // arrived.
        const bool with_menu = options.menu_on_left_click;
        click(TrayButton::left, x, y);
        if (with_menu) {
            pop_up_menu(x, y);
        }
    } else if (std::strcmp(method, "SecondaryActivate") == 0) {
        // SecondaryActivate is reported as a middle click and opens no menu.
        click(TrayButton::middle, x, y);
    } else if (std::strcmp(method, "ContextMenu") == 0) {
        click(TrayButton::right, x, y);
        pop_up_menu(x, y);
    }
}

void Tray::Private::handle_menu_call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    // Valid ids run from 0 (the root) to the menu size. With 3 items, ids 0 to 3 pass, while -1
    // and 4 do not.
    const auto valid = [this](gint32 id) { return id >= 0 && static_cast<std::size_t>(id) <= options.menu.size(); };
    if (std::strcmp(method, "GetLayout") == 0) {
        // The request's parent, depth and property filter are ignored; the whole tree is returned
        // each time.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", layout_revision, layout()));
    } else if (std::strcmp(method, "GetGroupProperties") == 0) {
        GVariantIter* ids_out = nullptr;
        // Only the id array is read. The property-name filter is skipped, so every property of
        // each item is returned.
        g_variant_get(parameters, "(aias)", &ids_out, nullptr);
        // Owned by GVariantIterPtr, so the iterator is freed on every path.
        const GVariantIterPtr ids(ids_out);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        // Unknown ids are silently left out of the result.
        while (g_variant_iter_next(ids.get(), "i", &id)) {
            if (valid(id)) {
                g_variant_builder_add(&result, "(i@a{sv})", id, item_properties(static_cast<std::size_t>(id)));
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    } else if (std::strcmp(method, "GetProperty") == 0) {
        gint32 id = 0;
        const char* name = nullptr;
        // &s borrows the string from parameters, which lives for the whole call.
        g_variant_get(parameters, "(i&s)", &id, &name);
        GVariantPtr value;
        if (valid(id)) {
            // item_properties returns a floating dictionary; adopt_floating owns it, so it is
            // freed after the lookup.
            const GVariantPtr properties = adopt_floating(item_properties(static_cast<std::size_t>(id)));
            // Null when the item has no such key, for example "label" on the root id 0, which
            // leads to the InvalidArgs reply below.
            value = adopt(g_variant_lookup_value(properties.get(), name, nullptr));
        }
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "no such menu item property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
    } else if (std::strcmp(method, "Event") == 0) {
        gint32 id = 0;
        const char* event = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        // Only "clicked" on a real item counts, since id 0 is the root. Id 2 selects
        // options.menu[1].
        const bool clicked = std::strcmp(event, "clicked") == 0 && id > 0 && valid(id);
        // As with item calls, the reply goes out before the callback can run.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (clicked) {
            choose(static_cast<std::size_t>(id - 1));
        }
    } else if (std::strcmp(method, "EventGroup") == 0) {
        GVariantIter* events_out = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events_out);
        const GVariantIterPtr events(events_out);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<std::size_t> chosen;
        gint32 id = 0;
        const char* event = nullptr;
        // Ids that fail valid() are added to idErrors, and the other events in the group are still
        // handled.
        while (g_variant_iter_next(events.get(), "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!valid(id)) {
                g_variant_builder_add(&errors, "i", id);
            } else if (std::strcmp(event, "clicked") == 0 && id > 0) {
                // Collected instead of chosen at once, so the reply is sent before any callback
                // runs.
                chosen.push_back(static_cast<std::size_t>(id - 1));
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        // choose checks each index again, because an earlier callback may have replaced the menu
        // with a shorter one.
        for (std::size_t index : chosen) {
            choose(index);
        }
    } else if (std::strcmp(method, "AboutToShow") == 0) {
        // The layout is always answered in full, so no update is ever requested.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (std::strcmp(method, "AboutToShowGroup") == 0) {
        // Returns empty updatesNeeded and idErrors arrays without looking at the ids.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        // Any name not matched above gets UnknownMethod.
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "unknown method");
    }
}

void Tray::Private::rebuild_gtk_menu() {
    if (menu == nullptr) {
        menu = gtk_menu_new();
        // Sinks the floating reference so Private owns the menu; the destructor destroys it and
        // then unrefs it.
        g_object_ref_sink(menu);
    }
    // Old entries are destroyed and recreated from options.menu, so the GTK menu matches what
    // GetLayout reports.
    GList* old = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = old; child != nullptr; child = child->next) {
        gtk_widget_destroy(GTK_WIDGET(child->data));
    }
    g_list_free(old);
    for (std::size_t index = 0; index < options.menu.size(); ++index) {
        GtkWidget* entry = gtk_menu_item_new_with_label(options.menu[index].label.c_str());
        gtk_widget_set_sensitive(entry, options.menu[index].enabled);
        // The position is stored on the widget so that one plain callback serves every entry;
        // entry 0 maps to options.menu[0].
        g_object_set_data(G_OBJECT(entry), "velquist-index", GSIZE_TO_POINTER(index));
        // A captureless lambda, turned into a function pointer with +. Private arrives as the user
        // data.
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                             const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "velquist-index"));
                             static_cast<Tray::Private*>(self)->choose(index);
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
}

// GtkStatusIcon is deprecated in favour of the very protocol above; it is
// only the stand-in for sessions without a StatusNotifierWatcher.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void Tray::Private::show_fallback(bool shown) {
    // Hiding keeps the icon object, so a later show reuses it with the pixbuf, title and tooltip
    // it was made with.
    if (!shown) {
        if (fallback != nullptr) {
            gtk_status_icon_set_visible(fallback, FALSE);
        }
        return;
    }
    if (fallback == nullptr) {
        // Uses the given image when it converts to a pixbuf; a missing or unusable image falls
        // back to a generic themed icon name.
        if (auto pixels = options.icon ? pixbuf_from_rgba(*options.icon) : nullptr) {
            fallback = gtk_status_icon_new_from_pixbuf(pixels.get());
        } else {
            fallback = gtk_status_icon_new_from_icon_name("application-x-executable");
        }
        gtk_status_icon_set_title(fallback, options.title.c_str());
        gtk_status_icon_set_tooltip_text(fallback, options.tooltip.c_str());
        g_signal_connect(fallback, "button-release-event",
                         G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
                             auto* tray = static_cast<Tray::Private*>(self);
                             // Root-window coordinates, so the callback gets screen positions here
                             // too.
                             const int x = static_cast<int>(event->x_root);
                             const int y = static_cast<int>(event->y_root);
                             const bool left_menu = tray->options.menu_on_left_click;
                             if (event->button == 1) {
                                 tray->click(TrayButton::left, x, y);
                             } else if (event->button == 2) {
                                 tray->click(TrayButton::middle, x, y);
                             } else if (event->button == 3) {
                                 tray->click(TrayButton::right, x, y);
                             }
                             // The right button always opens the menu, and the left one only with
                             // menu_on_left_click, as Activate and ContextMenu do over D-Bus. The
                             // middle button never opens it.
                             if (event->button == 3 || (event->button == 1 && left_menu)) {
                                 gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<GdkEvent*>(event));
                             }
                             // Returning TRUE stops GTK from handling the release further.
                             return TRUE;
                         }),
                         this);
    }
    gtk_status_icon_set_visible(fallback, TRUE);
}
G_GNUC_END_IGNORE_DEPRECATIONS

Tray::Tray(TrayOptions options, TrayCallbacks callbacks) : private_(std::make_unique<Private>()) {
    // Private's address is handed out as user data below, so the object behind private_ must stay
    // in place until the destructor has undone every registration.
    Private& tray = *private_;
    tray.options = std::move(options);
    tray.callbacks = std::move(callbacks);
    // The GTK menu is built before either path below, since both the fallback and the D-Bus item
    // pop it up.
    tray.rebuild_gtk_menu();

    GErrorHolder error;
    tray.bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    // Without a bus nothing is registered, and every id stays 0 for the destructor.
    if (!tray.bus) {
        // No session bus: no panel can show the item either.
        tray.show_fallback(true);
        return;
    }
    tray.node.reset(g_dbus_node_info_new_for_xml(INTERFACES, nullptr));

    // Static so that the tables outlive every registration. The stateless lambdas reach Private
    // through the user data.
    static const GDBusInterfaceVTable item_vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation,
            gpointer self) { static_cast<Private*>(self)->handle_item_call(method, parameters, invocation); },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
            gpointer self) -> GVariant* {
            GVariant* value = static_cast<Private*>(self)->item_property(property);
            if (value == nullptr) {
                // An unknown property gives null plus an error, which GDBus sends back to the
                // caller.
                g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
            }
            return value;
        },
        nullptr,
        {}};
    static const GDBusInterfaceVTable menu_vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation,
            gpointer self) { static_cast<Private*>(self)->handle_menu_call(method, parameters, invocation); },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
            gpointer self) -> GVariant* {
            GVariant* value = static_cast<Private*>(self)->menu_property(property);
            if (value == nullptr) {
                g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
            }
            return value;
        },
        nullptr,
        {}};
    tray.item_registration = g_dbus_connection_register_object(
        tray.bus.get(), ITEM_PATH, g_dbus_node_info_lookup_interface(tray.node.get(), "org.kde.StatusNotifierItem"),
        &item_vtable, &tray, nullptr, nullptr);
    tray.menu_registration = g_dbus_connection_register_object(
        tray.bus.get(), MENU_PATH, g_dbus_node_info_lookup_interface(tray.node.get(), "com.canonical.dbusmenu"),
        &menu_vtable, &tray, nullptr, nullptr);

    // A name such as org.kde.StatusNotifierItem-4242-1. The process id with the instance number
    // keeps names apart when one process makes several trays.
    tray.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(platform::current_process_id()) + "-" +
                    std::to_string(tray.options.instance);
    // Owned without acquired or lost callbacks.
    tray.name_owner = g_bus_own_name_on_connection(tray.bus.get(), tray.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                   nullptr, nullptr, nullptr, nullptr);

    // The panel's watcher may come and go; register with each one that appears.
    tray.watcher_watch = g_bus_watch_name_on_connection(
        tray.bus.get(), WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
            auto* tray = static_cast<Private*>(self);
            // Sent without waiting for the watcher's reply.
            g_dbus_connection_call(bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisterStatusNotifierItem",
                                   g_variant_new("(s)", tray->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                   nullptr, nullptr, nullptr);
            // Once a watcher exists, the fallback is hidden if it was ever made. GDBus runs the
            // vanished handler when the name has no owner at the start, so a session without a
            // watcher shows the fallback at once.
            tray->show_fallback(false);
        },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<Private*>(self)->show_fallback(true); }, &tray,
        nullptr);
}

// Undoes the constructor in reverse. The watch and the owned name go first so no bus callback
// reaches Private, then the object registrations, then the fallback icon and the menu.
Tray::~Tray() {
    Private& tray = *private_;
    if (tray.watcher_watch != 0) {
        g_bus_unwatch_name(tray.watcher_watch);
    }
    if (tray.name_owner != 0) {
        g_bus_unown_name(tray.name_owner);
    }
    if (tray.bus) {
        if (tray.item_registration != 0) {
            g_dbus_connection_unregister_object(tray.bus.get(), tray.item_registration);
        }
        if (tray.menu_registration != 0) {
            g_dbus_connection_unregister_object(tray.bus.get(), tray.menu_registration);
        }
    }
    if (tray.fallback != nullptr) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(tray.fallback, FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        // GTK may keep the icon alive a little longer; its clicks must not reach us.
        g_signal_handlers_disconnect_by_data(tray.fallback, &tray);
        g_object_unref(tray.fallback);
    }
    if (tray.menu != nullptr) {
        // Destroy ends GTK's own hold on the menu, and the unref releases the reference sunk in
        // rebuild_gtk_menu.
        gtk_widget_destroy(tray.menu);
        g_object_unref(tray.menu);
    }
}

void Tray::set_menu(std::vector<TrayMenuItem> items) {
    Private& tray = *private_;
    tray.options.menu = std::move(items);
    // The GTK menu is rebuilt at once, while panels re-read through GetLayout after the signal.
    tray.rebuild_gtk_menu();
    // Goes up on each change; the first set_menu turns 1 into 2.
    tray.layout_revision += 1;
    // The signal is sent only when the menu object was registered, which requires a bus.
    if (tray.bus && tray.menu_registration != 0) {
        // Parent 0 tells panels that the whole tree below the root changed.
        g_dbus_connection_emit_signal(tray.bus.get(), nullptr, MENU_PATH, "com.canonical.dbusmenu", "LayoutUpdated",
                                      g_variant_new("(ui)", tray.layout_revision, 0), nullptr);
    }
}

}  // namespace shell::gtk
