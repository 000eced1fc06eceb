#include "web_context.hpp"

#include "data_folders.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <utility>

namespace shell::gtk {

namespace {

// Owns one request until it is finished. If the answer never comes (the
// application ended first), the request is failed so the page's load ends.
class PendingRequest {
public:
    explicit PendingRequest(WebKitURISchemeRequest* request) : request_(retain(request)) {}
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    ~PendingRequest() {
        if (request_ && g_main_context_is_owner(g_main_context_default())) {
            const GErrorHolder error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the shell has ended"));
            webkit_uri_scheme_request_finish_error(request_.get(), error.get());
        } else if (request_) {
            // Off the main thread WebKit objects must not be touched; the process is ending anyway.
            static_cast<void>(request_.release());
        }
    }

    void finish(LocalResponse answer) {
        if (!request_) {
            return;  // answered already; WebKit takes one answer per request
        }
        auto request = std::move(request_);
        auto body = std::make_unique<std::vector<std::uint8_t>>(std::move(answer.body));
        const std::vector<std::uint8_t>* kept = body.get();
        const GBytesPtr bytes(g_bytes_new_with_free_func(
            kept->data(), kept->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
            body.release()));
        auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));

        auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(kept->size())));
        webkit_uri_scheme_response_set_status(response.get(), answer.status, soup_status_get_phrase(answer.status));
        // Setting headers replaces all of them, so the content type travels in the same set.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const HttpHeader& header : answer.headers) {
            soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
            if (g_ascii_strcasecmp(header.name.c_str(), "content-type") == 0) {
                webkit_uri_scheme_response_set_content_type(response.get(), header.value.c_str());
            }
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
    }

private:
    GObjectPtr<WebKitURISchemeRequest> request_;
};

struct SchemeHandler {
    LocalRequestHandler answer;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto pending = std::make_shared<PendingRequest>(request);
    static_cast<SchemeHandler*>(data)->answer(
        LocalRequest{webkit_uri_scheme_request_get_uri(request)},
        [pending](LocalResponse response) { pending->finish(std::move(response)); });
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(WebContextOptions options) {
    // Without a home folder the engine picks its own places.
    const std::optional<DataFolders> folders =
        data_folders_for(options.identifier, with_glib_home(platform::process_environment()));
    auto data_manager = adopt(
        webkit_website_data_manager_new("base-data-directory", folders ? folders->data.c_str() : nullptr,
                                        "base-cache-directory", folders ? folders->cache.c_str() : nullptr, nullptr));
    auto context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));

    // Secure so the page is a secure context; CORS-enabled so fetch works on it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, options.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options.scheme.c_str());

    auto* handler = new SchemeHandler{std::move(options.answer_local_request)};
    webkit_web_context_register_uri_scheme(context.get(), options.scheme.c_str(), on_scheme_request, handler,
                                           [](gpointer data) { delete static_cast<SchemeHandler*>(data); });
    webkit_web_context_set_automation_allowed(context.get(), options.allow_automation);
    return context;
}

void apply_view_settings(WebKitSettings* settings) {
    // No accelerated compositing: the page is a form-like app without
    // WebGL, video or animated layers, which the engine paints as well
    // without it. With it, on a machine without a GPU, every frame went
    // through Mesa's software GL, whose buffers kept the web process about
    // 70 MiB larger, shown or hidden, and the first paint came later
    // (figures in bench/startup/README.md). With a GPU the compositor's
    // buffers would sit in video memory and heavy scrolling or animation
    // would be smoother; this page has neither, so it stays off there too.
    // Should the web client grow WebGL, video or animated layers, measure
    // WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS again on both kinds of machine.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace shell::gtk
