#pragma once
// One top-level GTK window holding one web view: the GTK side of a shell
// window. It knows nothing of labels or permissions; it reports what the
// user and the page do through its callbacks and carries out the window
// operations asked of it. Main thread only.

#include "gobject_ptr.hpp"
#include "rgba_image.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell::gtk {

struct NativeWindowOptions {
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> max_width;
    std::optional<int> max_height;
    std::optional<int> x;
    std::optional<int> y;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool controlled_by_automation = false;  // only in the test build
};

struct NativeWindowCallbacks {
    // The user or the system asks the window to close; the window stays
    // until its owner hides or destroys it.
    std::function<void()> close_requested;
    // Before the main frame goes to `url`; false cancels. Frames inside the
    // page load their own http(s) targets unasked.
    std::function<bool(const std::string& url)> allow_navigation;
    // The page asks for a new window for `url`; no window is ever opened.
    std::function<void(const std::string& url)> new_window_requested;
    // A new document was committed in the main frame.
    std::function<void()> page_committed;
    std::function<void(bool focused)> focus_changed;
    // The window system moved or resized the window (the user, the window
    // manager, or a request of ours); physical pixels, reported on change.
    std::function<void(int x, int y)> moved;
    std::function<void(int width, int height)> resized;
};

class NativeWindow {
public:
    NativeWindow(WebKitWebContext* context, WebKitUserContentManager* content, const NativeWindowOptions& options,
                 NativeWindowCallbacks callbacks);
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    void load(const std::string& url);

    void show();
    void hide();
    void present();  // show, raise and focus
    void minimize();
    void unminimize();
    void maximize();
    void unmaximize();
    void toggle_maximize();
    void set_fullscreen(bool on);
    void start_dragging();
    void set_icon(const RgbaImage& icon);
    // Geometry in physical pixels: GTK's own units times the scale factor.
    // The position is the outer frame's top-left corner, the size the
    // client area's.
    void move_to(int x, int y);
    void resize_to(int width, int height);

    bool visible() const;
    bool minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
    bool maximized() const { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
    bool fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
    bool focused() const;
    // The last position the window had on screen, also while it is hidden.
    std::pair<int, int> position() const;
    std::pair<int, int> size() const;
    // Physical pixels per GTK pixel.
    int scale() const;

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return web_view_; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
    // Begins the armed move when (x_root, y_root) is past the drag threshold.
    bool begin_armed_move(int x_root, int y_root, guint32 time);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    gboolean on_decide_response(WebKitPolicyDecision* decision);
    // Asks allow_navigation once per load of the main frame.
    bool main_frame_may_load(const std::string& uri);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                         gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);

    void remember_position();
    // Sends a move or resize asked for but not yet sent, ahead of what follows.
    void send_pending_geometry();
    // Reports a move or a resize that the window system has carried out.
    void report_geometry();

    GtkWindow* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    NativeWindowCallbacks callbacks_;
    GdkWindowState state_ = GdkWindowState(0);
    std::optional<std::pair<int, int>> position_;           // GTK pixels
    std::optional<std::pair<int, int>> reported_position_;  // physical
    std::optional<std::pair<int, int>> reported_size_;      // physical
    struct Press {
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = GDK_CURRENT_TIME;
    };
    std::optional<Press> last_press_;  // the button still held in the web view
    bool drag_armed_ = false;          // the page asked to move the window with it
    // The answer for the main frame's current http(s) target.
    struct Judgement {
        std::string uri;
        bool allowed = false;
    };
    std::optional<Judgement> judged_;
};

}  // namespace shell::gtk
