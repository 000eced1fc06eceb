#include "native_window.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace shell::gtk {

namespace {

std::string request_uri(WebKitURIRequest* request) {
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// The engine writes schemes in lower case.
bool is_http_uri(std::string_view uri) { return uri.starts_with("http:") || uri.starts_with("https:"); }

// A physical coordinate in GTK pixels: the GTK pixel that holds it.
int to_gtk_position(int physical, int scale) {
    return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

// A physical length in GTK pixels, at least one.
int to_gtk_length(int physical, int scale) {
    return std::max(1, static_cast<int>(std::lround(static_cast<double>(physical) / scale)));
}

}  // namespace

NativeWindow::NativeWindow(WebKitWebContext* context, WebKitUserContentManager* content,
                           const NativeWindowOptions& options, NativeWindowCallbacks callbacks)
    : callbacks_(std::move(callbacks)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_default_size(window_, options.width, options.height);
    gtk_window_set_resizable(window_, options.resizable);
    gtk_window_set_decorated(window_, options.decorations);
    gtk_window_set_keep_above(window_, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, options.skip_taskbar);

    GdkGeometry limits{};
    int hints = 0;
    if (options.min_width || options.min_height) {
        limits.min_width = options.min_width.value_or(0);
        limits.min_height = options.min_height.value_or(0);
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (options.max_width || options.max_height) {
        limits.max_width = options.max_width.value_or(G_MAXINT16);
        limits.max_height = options.max_height.value_or(G_MAXINT16);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints != 0) {
        gtk_window_set_geometry_hints(window_, nullptr, &limits, GdkWindowHints(hints));
    }
    if (options.x && options.y) {
        gtk_window_move(window_, *options.x, *options.y);
        position_ = std::pair{*options.x, *options.y};
    } else if (options.center) {
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    }

    web_view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                     "is-controlled-by-automation", options.controlled_by_automation, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
    // window.open has to reach the new-window hook instead of being blocked as a pop-up.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(web_view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(web_view_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(web_view_, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(web_view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(web_view_, "resource-load-started", G_CALLBACK(on_resource_load_started), this);

    gtk_widget_show(GTK_WIDGET(web_view_));
    if (options.maximized) {
        gtk_window_maximize(window_);
    }
    if (options.fullscreen) {
        gtk_window_fullscreen(window_);
    }
    gtk_window_set_focus_on_map(window_, options.focus);
    if (options.visible) {
        show();
        if (options.focus) {
            gtk_window_present(window_);
        }
    }
}

NativeWindow::~NativeWindow() {
    g_signal_handlers_disconnect_by_data(web_view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void NativeWindow::load(const std::string& url) { webkit_web_view_load_uri(web_view_, url.c_str()); }

void NativeWindow::show() {
    // GTK forgets where a hidden window was; put it back where it last stood.
    if (position_ && !visible()) {
        gtk_window_move(window_, position_->first, position_->second);
    }
    gtk_widget_show(GTK_WIDGET(window_));
}

void NativeWindow::hide() {
    remember_position();
    gtk_widget_hide(GTK_WIDGET(window_));
}

void NativeWindow::present() {
    show();
    gtk_window_present(window_);
}

void NativeWindow::minimize() { gtk_window_iconify(window_); }
void NativeWindow::unminimize() { gtk_window_deiconify(window_); }
void NativeWindow::maximize() {
    send_pending_geometry();
    gtk_window_maximize(window_);
}
void NativeWindow::unmaximize() { gtk_window_unmaximize(window_); }

void NativeWindow::toggle_maximize() {
    if (maximized()) {
        unmaximize();
    } else {
        maximize();
    }
}

void NativeWindow::set_fullscreen(bool on) {
    send_pending_geometry();
    if (on) {
        gtk_window_fullscreen(window_);
    } else {
        gtk_window_unfullscreen(window_);
    }
}

void NativeWindow::start_dragging() {
    // The page asks on a press, while the button may still be down. As a
    // native title bar does, the move is only armed here: it begins once
    // the pointer passes the system's drag threshold with the button held
    // (on_motion), and a release before that disarms it. Handing the
    // pointer to the window manager at once would keep the next press of
    // a double click from ever reaching the page. A request that comes
    // after the release arms nothing.
    if (!last_press_) {
        return;
    }
    drag_armed_ = true;
    // The pointer may have passed the threshold before the page's request came.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    begin_armed_move(x, y, GDK_CURRENT_TIME);
}

bool NativeWindow::begin_armed_move(int x_root, int y_root, guint32 time) {
    const Press press = *last_press_;
    if (!gtk_drag_check_threshold(GTK_WIDGET(web_view_), static_cast<gint>(press.x_root),
                                  static_cast<gint>(press.y_root), x_root, y_root)) {
        return false;
    }
    drag_armed_ = false;
    last_press_.reset();
    // From the press's point, so the window follows the pointer's whole way.
    gtk_window_begin_move_drag(window_, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                               static_cast<gint>(press.y_root), time);
    return true;
}

void NativeWindow::set_icon(const RgbaImage& icon) {
    if (auto pixels = pixbuf_from_rgba(icon)) {
        gtk_window_set_icon(window_, pixels.get());
    }
}

void NativeWindow::move_to(int x, int y) {
    const int factor = scale();
    position_ = std::pair{to_gtk_position(x, factor), to_gtk_position(y, factor)};
    gtk_window_move(window_, position_->first, position_->second);
}

void NativeWindow::resize_to(int width, int height) {
    const int factor = scale();
    gtk_window_resize(window_, to_gtk_length(width, factor), to_gtk_length(height, factor));
}

bool NativeWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool NativeWindow::focused() const { return gtk_window_is_active(window_); }

std::pair<int, int> NativeWindow::position() const {
    // With the default gravity GTK answers with the frame's corner.
    std::pair<int, int> position = position_.value_or(std::pair{0, 0});
    if (visible()) {
        gtk_window_get_position(window_, &position.first, &position.second);
    }
    const int factor = scale();
    return {position.first * factor, position.second * factor};
}

std::pair<int, int> NativeWindow::size() const {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    const int factor = scale();
    return {width * factor, height * factor};
}

void NativeWindow::send_pending_geometry() {
    // GTK sends a move or resize at its next layout pass, but a state change
    // at once; the window manager would take the move and resize as the
    // geometry of the maximized window and return to the old one later.
    if (visible()) {
        gtk_container_check_resize(GTK_CONTAINER(window_));
    }
}

int NativeWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

void NativeWindow::remember_position() {
    if (visible()) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(window_, &x, &y);
        position_ = std::pair{x, y};
    }
}

gboolean NativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    if (window->callbacks_.close_requested) {
        window->callbacks_.close_requested();
    }
    return TRUE;  // the owner decides between hiding and destroying, never GTK on its own
}

gboolean NativeWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    if (window->last_press_ && window->last_press_->button == event->button) {
        window->last_press_.reset();
        window->drag_armed_ = false;
    }
    return FALSE;
}

gboolean NativeWindow::on_motion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    if (!window->drag_armed_ || !window->last_press_) {
        return FALSE;
    }
    const Press press = *window->last_press_;
    const guint held = press.button >= 1 && press.button <= 5 ? GDK_BUTTON1_MASK << (press.button - 1) : 0;
    if ((event->state & held) == 0) {
        window->drag_armed_ = false;  // the release went elsewhere
        return FALSE;
    }
    window->begin_armed_move(static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
    return FALSE;
}

gboolean NativeWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->type == GDK_BUTTON_PRESS) {
        auto* window = static_cast<NativeWindow*>(self);
        window->last_press_ = Press{event->button, event->x_root, event->y_root, event->time};
        window->drag_armed_ = false;  // armed again only when the page asks
    }
    return FALSE;
}

gboolean NativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return window->on_decide_response(decision);
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const std::string uri = request_uri(webkit_navigation_action_get_request(action));

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (window->callbacks_.new_window_requested) {
            window->callbacks_.new_window_requested(uri);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The engine does not tell here which frame navigates. Frames of other
    // sites (a video, a map) load only over http(s), so such a target is
    // judged once the main frame asks for it (on_resource_load_started)
    // and before its response is used; a frame loads it as the engine decides.
    // Any other target is judged now, whichever frame it is for.
    if (is_http_uri(uri)) {
        return FALSE;
    }
    if (window->callbacks_.allow_navigation && !window->callbacks_.allow_navigation(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

bool NativeWindow::main_frame_may_load(const std::string& uri) {
    if (!judged_ || judged_->uri != uri) {
        judged_ = Judgement{uri, !callbacks_.allow_navigation || callbacks_.allow_navigation(uri)};
    }
    return judged_->allowed;
}

gboolean NativeWindow::on_decide_response(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        return FALSE;
    }
    // Nothing that the main frame may not show is ever shown in it, even
    // when the answer came before the load could be stopped.
    const std::string uri = request_uri(webkit_response_policy_decision_get_request(response));
    if (is_http_uri(uri) && !main_frame_may_load(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* NativeWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    if (window->callbacks_.new_window_requested) {
        window->callbacks_.new_window_requested(request_uri(webkit_navigation_action_get_request(action)));
    }
    return nullptr;  // never a second web view
}

gboolean NativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    // A load that was refused ends here: no error page takes the page's place.
    const bool refused =
        failing_uri != nullptr && window->judged_ && window->judged_->uri == failing_uri && !window->judged_->allowed;
    return refused ? TRUE : FALSE;
}

void NativeWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                            gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    // The main frame is about to ask for an http(s) target: judged now.
    const std::string uri = request_uri(request);
    if (resource == webkit_web_view_get_main_resource(view) && is_http_uri(uri) && !window->main_frame_may_load(uri)) {
        webkit_web_view_stop_loading(view);
    }
}

void NativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    if (event == WEBKIT_LOAD_COMMITTED && window->callbacks_.page_committed) {
        window->callbacks_.page_committed();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        window->judged_.reset();  // the next load of the same target is judged afresh
    }
}

gboolean NativeWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<NativeWindow*>(self)->state_ = event->new_window_state;
    return FALSE;
}

gboolean NativeWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    // The event's own coordinates are the client area's; the frame's corner
    // and the client size are asked of GTK, which has taken the event in.
    auto* window = static_cast<NativeWindow*>(self);
    window->remember_position();
    window->report_geometry();
    return FALSE;
}

void NativeWindow::report_geometry() {
    const std::pair<int, int> now_at = position();
    const std::pair<int, int> now_size = size();
    const bool moved = reported_position_ != now_at;
    const bool resized = reported_size_ != now_size;
    reported_position_ = now_at;
    reported_size_ = now_size;
    if (moved && callbacks_.moved) {
        callbacks_.moved(now_at.first, now_at.second);
    }
    if (resized && callbacks_.resized) {
        callbacks_.resized(now_size.first, now_size.second);
    }
}

gboolean NativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    if (window->callbacks_.focus_changed) {
        window->callbacks_.focus_changed(true);
    }
    return FALSE;
}

gboolean NativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<NativeWindow*>(self);
    if (window->callbacks_.focus_changed) {
        window->callbacks_.focus_changed(false);
    }
    return FALSE;
}

}  // namespace shell::gtk
