// The shell on GTK 3 and WebKitGTK 4.1: one window per configured entry, the stored page
// served under the "orvane" address scheme, the command bridge as POSTs on that same origin,
// events to the page, file drops, external links, the folder picker and the close road. Worker
// threads never touch GTK: everything they hand over goes through `dispatch`, onto the main thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "shell/shell.h"

namespace orvane_desktop::shell {

namespace {

constexpr const char* SCHEME = "orvane";
constexpr const char* ORIGIN = "orvane://localhost/";
// The page's calls: POSTs to this path of its own origin, so that its content security
// policy admits them as 'self' and no script value is ever made in this process (the first
// one would build a whole script engine here, megabytes that stay for the process's life).
constexpr const char* CALL_PATH = "/__orvane/call";
// The query of a page loaded again after its web process died; the page shows a notice.
constexpr const char* RESTARTED_MARK = "restarted";

// Runs `fn` on the main thread; the closure is freed by the source's destroy-notify, also when
// the loop ends before it ran.
void dispatch(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The desktop's caret that does not blink, kept without its cost: with blinking switched off,
// WebKitGTK's caret animation asks for a new frame at every frame while a text field has the
// focus, and the UI and web processes of a window nobody touches wake some 200 times a second.
// A blink period far longer than any session draws the same still caret and lets the engine
// rest; G_MAXINT / 3 is the longest that GTK's own entries (they multiply it by 3) can take.
// Read once at the start: a change of the desktop's setting shows at the next start.
void keep_still_caret_at_rest() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    gboolean blinks = TRUE;
    g_object_get(settings, "gtk-cursor-blink", &blinks, nullptr);
    if (blinks) return;
    g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT / 3,
                 nullptr);
}

// Connects a signal to a heap closure freed when the handler is disconnected or the object
// finalised.
template <class Closure>
gulong connect(gpointer instance, const char* signal, GCallback trampoline, Closure* closure) {
    return g_signal_connect_data(
        instance, signal, trampoline, closure,
        [](gpointer data, GClosure*) { delete static_cast<Closure*>(data); }, GConnectFlags{});
}

bool offers_files(GtkWidget* widget, GdkDragContext* context) {
    // A drag that starts inside the page (a link, a selection) stays the page's own.
    if (gtk_drag_get_source_widget(context) == widget) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        GObjectPtr<gchar, g_free> name(gdk_atom_name(GDK_POINTER_TO_ATOM(target->data)));
        if (name && g_strcmp0(name.get(), "text/uri-list") == 0) return true;
    }
    return false;
}

// The web view's own menu on a right click. The page draws the menus it has itself; the view's
// (Back, Forward, Stop, Reload) would drop the page's state and hold the pointer until it is
// dismissed. In a text field the edit menu stays, with cut, copy and paste only.
gboolean edit_menu_only(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                        WebKitHitTestResult* hit, gpointer) {
    if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;  // handled: no menu
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        switch (webkit_context_menu_item_get_stock_action(entry)) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                break;
            default:
                dropped.push_back(entry);
        }
    }
    for (auto* entry : dropped) webkit_context_menu_remove(menu, entry);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// Finishes a request of the address scheme with `body`, which the response owns from here.
void finish_request(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                    SoupMessageHeaders* headers) {
    auto size = static_cast<gint64>(body.size());
    auto* owned = new std::string(std::move(body));
    GObjectPtr<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    if (headers)
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The whole body of a request; empty when it has none or it cannot be read.
std::string request_body(WebKitURISchemeRequest* request) {
    GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    std::string body;
    if (!stream) return body;
    char chunk[16384];
    for (;;) {
        gssize got = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
        if (got < 0) return {};
        if (got == 0) return body;
        body.append(chunk, static_cast<size_t>(got));
    }
}

// One answer to the page's pending call: the request of its POST, finished with the text the
// page's bridge reads. Finished, and released, on the main thread only; a call whose reply is
// dropped unanswered still settles.
class PendingCall {
  public:
    explicit PendingCall(WebKitURISchemeRequest* request)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { g_object_unref(request_); }

    void send(std::string answer_text) {
        finish_request(request_, std::move(answer_text), "application/json", nullptr);
    }

    // The refusal of a call from another origin, readable there so that its promise rejects
    // with this text rather than with the engine's own word on a cross-origin answer.
    void refuse(std::string answer_text) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        finish_request(request_, std::move(answer_text), "application/json", headers);
    }

  private:
    WebKitURISchemeRequest* request_;
};

Reply reply_to(std::unique_ptr<PendingCall> call) {
    struct Slot {
        std::atomic<PendingCall*> call;
        ~Slot() {
            if (PendingCall* left = call.exchange(nullptr)) {
                dispatch([left] {
                    std::unique_ptr<PendingCall> owned(left);
                    owned->send(bridge_answer(
                        std::unexpected(std::string("Command ended without an answer"))));
                });
            }
        }
    };
    auto slot = std::make_shared<Slot>();
    slot->call = call.release();
    return [slot](Answer answer) {
        PendingCall* call = slot->call.exchange(nullptr);
        if (!call) return;
        dispatch([call, text = bridge_answer(answer)] {
            std::unique_ptr<PendingCall> owned(call);
            owned->send(text);
        });
    };
}

class GtkShell;

struct Window {
    GtkShell* shell = nullptr;
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::vector<std::function<void(WindowEvent)>> listeners;
    bool closing = false;
};

class GtkShell final : public RunningShell {
  public:
    GtkShell(const AppContext& context, RunOptions options)
        : context_(context), options_(std::move(options)) {}
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    int run() {
        if (!gtk_init_check(nullptr, nullptr))
            fatal_exit("Failed to start the event loop: cannot open the display");
        g_set_application_name(context_.product_name.c_str());
        keep_still_caret_at_rest();
        // Logout, a terminal's Ctrl-C or its closing: the same road as closing the windows,
        // taken on the main thread once the loop runs.
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            g_unix_signal_add(
                sig,
                +[](gpointer self) -> gboolean {
                    static_cast<GtkShell*>(self)->close_all_windows();
                    return G_SOURCE_CONTINUE;
                },
                this);
        }
        create_web_context();
        for (const auto& config : context_.windows) open_window(config);
        if (options_.setup) {
            auto ready = options_.setup(*this);
            if (!ready) fatal_exit("Failed to set up the application: " + ready.error());
        }
        if (open_windows_ > 0) gtk_main();
        return 0;
    }

    // ---- App ----

    std::expected<void, std::string> emit(std::string_view event,
                                          const std::string& payload_json) override {
        auto script = event_script(event, payload_json);
        if (!script) return std::unexpected(script.error());
        if (!main_window_open_.load()) return std::unexpected(std::string(NO_MAIN_WINDOW));
        dispatch([this, script = std::move(*script)] {
            Window* main = find("main");
            if (!main || !main->view) return;
            webkit_web_view_evaluate_javascript(main->view, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        });
        return {};
    }

    bool has_main_window() const override { return main_window_open_.load(); }

    void pick_folder(const std::string& title,
                     std::function<void(std::optional<std::string>)> done) override {
        Window* main = find("main");
        if (!main) {
            done(std::nullopt);
            return;
        }
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(main->window),
                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        using Done = std::function<void(std::optional<std::string>)>;
        connect(chooser, "response",
                to_callback(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                    std::optional<std::string> chosen;
                    if (response == GTK_RESPONSE_ACCEPT) {
                        GObjectPtr<gchar, g_free> path(
                            gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                        if (path) chosen = path.get();
                    }
                    (*static_cast<Done*>(data))(std::move(chosen));
                    // The emission holds its own reference; the chooser goes once it ends.
                    g_object_unref(dialog);
                }),
                new Done(std::move(done)));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    // ---- RunningShell ----

    bool on_window_event(std::string_view label,
                         std::function<void(WindowEvent)> listener) override {
        Window* window = find(label);
        if (!window) return false;
        window->listeners.push_back(std::move(listener));
        return true;
    }

    void present(std::string_view label) override {
        dispatch([this, label = std::string(label)] {
            if (Window* window = find(label)) gtk_window_present(GTK_WINDOW(window->window));
        });
    }

  private:
    Window* find(std::string_view label) {
        for (auto& window : windows_) {
            if (window->window && window->config.label == label) return window.get();
        }
        return nullptr;
    }

    void create_web_context() {
        // The web view's own storage (local storage, caches) sits in a folder of its own,
        // apart from the application's files.
        GObjectPtr<gchar, g_free> data(
            g_build_filename(g_get_user_data_dir(), "orvane-desktop", "webview", nullptr));
        GObjectPtr<gchar, g_free> cache(
            g_build_filename(g_get_user_cache_dir(), "orvane-desktop", "webview", nullptr));
        // WebKit makes its folders 0777 less the umask; in one of ours, closed to other users,
        // what it stores is the user's alone as the rest of the data folder is.
        g_mkdir_with_parents(data.get(), 0700);
        GObjectPtr<WebKitWebsiteDataManager> storage(webkit_website_data_manager_new(
            "base-data-directory", data.get(), "base-cache-directory", cache.get(), nullptr));
        web_context_.reset(webkit_web_context_new_with_website_data_manager(storage.get()));
        WebKitSecurityManager* security =
            webkit_web_context_get_security_manager(web_context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
        webkit_web_context_register_uri_scheme(
            web_context_.get(), SCHEME,
            [](WebKitURISchemeRequest* request, gpointer self) {
                static_cast<GtkShell*>(self)->serve(request);
            },
            this, nullptr);
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
            g_signal_connect(web_context_.get(), "automation-started",
                             to_callback(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                             gpointer self) {
                                 static_cast<GtkShell*>(self)->start_automation(session);
                             }),
                             this);
        }
    }

    void serve(WebKitURISchemeRequest* request) {
        if (is_command_call(request)) {
            receive_call(request);
            return;
        }
        auto served = serve_page_file(*context_.page, context_.policy,
                                      webkit_uri_scheme_request_get_path(request));
        if (!served) {
            GObjectPtr<GError, g_error_free> error(g_error_new_literal(
                G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The page's files are damaged"));
            webkit_uri_scheme_request_finish_error(request, error.get());
            return;
        }
        auto size = static_cast<gint64>(served->body.size());
        auto* body = new std::string(std::move(served->body));
        GObjectPtr<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
            body->data(), body->size(),
            [](gpointer data) { delete static_cast<std::string*>(data); }, body));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
        webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (served->content_security_policy) {
            soup_message_headers_append(headers, "Content-Security-Policy",
                                        served->content_security_policy->c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    void start_automation(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, context_.product_name.c_str());
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // The session drives the window "main" itself; it never opens windows of its own.
        g_signal_connect(
            session, "create-web-view",
            to_callback(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                Window* main = static_cast<GtkShell*>(self)->find("main");
                return main ? main->view : nullptr;
            }),
            this);
    }

    void open_window(const WindowConfig& config) {
        auto owned = std::make_unique<Window>();
        Window* w = owned.get();
        w->shell = this;
        w->config = config;
        windows_.push_back(std::move(owned));

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(w->window), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(w->window), config.width, config.height);
        GdkGeometry limits{};
        limits.min_width = config.min_width;
        limits.min_height = config.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &limits, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(GTK_WINDOW(w->window), config.resizable);
        if (config.centered) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
        set_icon(w->window);

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        std::string init = bridge_init_script(std::string(ORIGIN) + (CALL_PATH + 1));
        WebKitUserScript* script =
            webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);

        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                               web_context_.get(), "user-content-manager",
                                               content.get(), "is-controlled-by-automation",
                                               options_.automation ? TRUE : FALSE, nullptr));
        WebKitSettings* settings = webkit_web_view_get_settings(w->view);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        connect_view(*w);
        if (config.takes_file_drops) connect_drops(*w);
        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

        g_signal_connect(
            w->window, "delete-event",
            to_callback(+[](GtkWidget*, GdkEvent*, gpointer window) -> gboolean {
                static_cast<Window*>(window)->shell->close_requested(*static_cast<Window*>(window));
                return FALSE;  // the close is never refused
            }),
            w);
        g_signal_connect(
            w->window, "destroy", to_callback(+[](GtkWidget*, gpointer window) {
                static_cast<Window*>(window)->shell->destroyed(*static_cast<Window*>(window));
            }),
            w);

        ++open_windows_;
        if (config.label == "main") main_window_open_ = true;
        // The entry document opens at the site's root, where the page's router starts.
        std::string page = std::string(ORIGIN) + (config.page == "index.html" ? "" : config.page);
        webkit_web_view_load_uri(w->view, page.c_str());
        gtk_widget_show_all(w->window);
    }

    void set_icon(GtkWidget* window) {
        auto served = serve_page_file(*context_.page, context_.policy, context_.icon_path);
        if (!served || served->key != context_.icon_path) return;
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        bool read = gdk_pixbuf_loader_write(loader.get(),
                                            reinterpret_cast<const guchar*>(served->body.data()),
                                            served->body.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader.get(), nullptr);
        if (!read) return;
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get()))
            gtk_window_set_icon(GTK_WINDOW(window), icon);
    }

    void connect_view(Window& w) {
        g_signal_connect(
            w.view, "decide-policy",
            to_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer window) -> gboolean {
                return static_cast<Window*>(window)->shell->decide(*static_cast<Window*>(window),
                                                                   decision, type);
            }),
            &w);
        g_signal_connect(w.view, "context-menu", to_callback(edit_menu_only), nullptr);
        // A web process that died (a crash, the system reclaiming its memory) leaves the view
        // blank for good unless the page is loaded again.
        g_signal_connect(w.view, "web-process-terminated",
                         to_callback(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer window) {
                             auto* self = static_cast<Window*>(window);
                             self->shell->web_process_ended(*self, reason);
                         }),
                         &w);
        // A close asked of the page's view (by the page or by an automation session) takes the
        // window's close road.
        g_signal_connect(w.view, "close", to_callback(+[](WebKitWebView*, gpointer window) {
                             auto* self = static_cast<Window*>(window);
                             self->shell->close_requested(*self);
                             if (self->window) gtk_widget_destroy(self->window);
                         }),
                         &w);
    }

    // Loads the page again where it was, marked so that the page tells the user it restarted.
    void web_process_ended(Window& w, WebKitWebProcessTerminationReason reason) {
        if (w.closing || !w.view || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        std::string_view shown =
            webkit_web_view_get_uri(w.view) ? webkit_web_view_get_uri(w.view) : "";
        std::string path;
        if (shown.starts_with(ORIGIN)) {
            shown.remove_prefix(std::string_view(ORIGIN).size());
            path = shown.substr(0, shown.find_first_of("?#"));
        }
        std::string again = std::string(ORIGIN) + path + "?" + RESTARTED_MARK;
        webkit_web_view_load_uri(w.view, again.c_str());
    }

    gboolean decide(Window& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (new_window) {
            if (uri && opens_in_system_handler(uri)) {
                GError* error = nullptr;
                if (!gtk_show_uri_on_window(GTK_WINDOW(w.window), uri, GDK_CURRENT_TIME, &error))
                    g_clear_error(&error);
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // The window shows the stored page only: the bridge must never serve another site.
        if (uri && !g_str_has_prefix(uri, ORIGIN) && g_strcmp0(uri, "about:blank") != 0) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static bool is_command_call(WebKitURISchemeRequest* request) {
        return g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") == 0 &&
               g_strcmp0(webkit_uri_scheme_request_get_path(request), CALL_PATH) == 0;
    }

    // A call counts only from the stored page shown in one of our windows. The engine names
    // the origin of a cross-origin request and none of a same-origin one, so a named origin
    // must be the page's own.
    bool from_stored_page(WebKitURISchemeRequest* request) {
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        bool ours = false;
        for (auto& w : windows_) ours = ours || (w->view && w->view == view);
        const char* page = ours ? webkit_web_view_get_uri(view) : nullptr;
        if (!page || !g_str_has_prefix(page, ORIGIN)) return false;
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        std::string_view own(ORIGIN);
        own.remove_suffix(1);  // an origin has no path, not even "/"
        return !origin || own == origin;
    }

    void receive_call(WebKitURISchemeRequest* request) {
        auto call = std::make_unique<PendingCall>(request);
        if (!from_stored_page(request)) {
            call->refuse(bridge_answer(
                std::unexpected(std::string("Command bridge not available to this page"))));
            return;
        }
        auto read = read_command_call(request_body(request));
        if (!read) {
            call->send(bridge_answer(std::unexpected(read.error())));
            return;
        }
        if (auto refused = refuse_by_acl(read->name)) {
            call->send(bridge_answer(std::unexpected(*refused)));
            return;
        }
        std::string name = std::move(read->name);
        Reply answer = reply_to(std::move(call));
        bool taken = false;
        try {
            taken = options_.command_handler &&
                    options_.command_handler(name, std::move(read->args_json), *this, answer);
        } catch (const std::exception& e) {
            answer(std::unexpected(std::string(e.what())));
            return;
        }
        if (!taken) answer(std::unexpected(command_not_found(name)));
    }

    void connect_drops(Window& w) {
        // Files dragged onto the window are the shell's: the page hears one "file-drop" event
        // with their paths, never the web view's own drag events.
        g_signal_connect(w.view, "drag-motion",
                         to_callback(+[](GtkWidget* view, GdkDragContext* context, gint, gint,
                                         guint time, gpointer) -> gboolean {
                             if (!offers_files(view, context)) return FALSE;
                             gdk_drag_status(context, GDK_ACTION_COPY, time);
                             g_signal_stop_emission_by_name(view, "drag-motion");
                             return TRUE;
                         }),
                         nullptr);
        g_signal_connect(
            w.view, "drag-leave",
            to_callback(+[](GtkWidget* view, GdkDragContext* context, guint, gpointer) {
                if (offers_files(view, context)) g_signal_stop_emission_by_name(view, "drag-leave");
            }),
            nullptr);
        g_signal_connect(w.view, "drag-drop",
                         to_callback(+[](GtkWidget* view, GdkDragContext* context, gint, gint,
                                         guint time, gpointer) -> gboolean {
                             if (!offers_files(view, context)) return FALSE;
                             gtk_drag_get_data(view, context,
                                               gdk_atom_intern_static_string("text/uri-list"),
                                               time);
                             g_signal_stop_emission_by_name(view, "drag-drop");
                             return TRUE;
                         }),
                         nullptr);
        g_signal_connect(
            w.view, "drag-data-received",
            to_callback(+[](GtkWidget* view, GdkDragContext* context, gint x, gint y,
                            GtkSelectionData* data, guint, guint time, gpointer window) {
                if (!offers_files(view, context)) return;
                g_signal_stop_emission_by_name(view, "drag-data-received");
                std::vector<std::string> paths;
                GObjectPtr<gchar*, g_strfreev> uris(gtk_selection_data_get_uris(data));
                for (gchar** uri = uris.get(); uri && *uri; ++uri) {
                    GObjectPtr<gchar, g_free> path(g_filename_from_uri(*uri, nullptr, nullptr));
                    if (path) paths.emplace_back(path.get());
                }
                gtk_drag_finish(context, !paths.empty(), FALSE, time);
                if (paths.empty()) return;
                auto* w = static_cast<Window*>(window);
                (void)w->shell->emit("file-drop", file_drop_payload(paths, x, y));
            }),
            &w);
    }

    void close_all_windows() {
        for (auto& w : windows_) {
            if (!w->window) continue;
            close_requested(*w);
            if (w->window) gtk_widget_destroy(w->window);
        }
    }

    void close_requested(Window& w) {
        if (w.closing) return;
        w.closing = true;
        for (auto& listener : w.listeners) listener(WindowEvent::CloseRequested);
    }

    void destroyed(Window& w) {
        if (w.config.label == "main") main_window_open_ = false;
        w.window = nullptr;
        w.view = nullptr;
        if (--open_windows_ == 0) gtk_main_quit();
    }

    const AppContext& context_;
    RunOptions options_;
    GObjectPtr<WebKitWebContext> web_context_;
    std::vector<std::unique_ptr<Window>> windows_;
    int open_windows_ = 0;
    std::atomic<bool> main_window_open_ = false;
};

}  // namespace

int run(const AppContext& context, RunOptions options) {
    // The shell outlives every dispatched closure: after the loop has ended none runs again,
    // and the process ends without tearing it down under a worker thread.
    auto* shell = new GtkShell(context, std::move(options));
    return shell->run();
}

}  // namespace orvane_desktop::shell
