// The Linux window host: a GTK 3 window with a WebKitGTK web view that shows the page from the
// asset table and carries command calls over the script message bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "commands/handler.hpp"
#include "core/identity.hpp"
#include "host/assets.hpp"
#include "host/bridge_key.hpp"
#include "host/bridge_script.hpp"
#include "host/choose_path.hpp"

namespace klarix::host {
namespace {

constexpr int inner_width = 980;
constexpr int inner_height = 680;
constexpr int min_width = 820;
constexpr int min_height = 560;
constexpr const char* origin = "app://localhost";
constexpr const char* handler_name = "klarix";
// The page's background colour (--bg in the style sheet's tokens).
constexpr const char* page_background_colour = "#f8fafc";

template <class T>
struct GObjectFree {
    // Gives up one reference, so a GObjectPtr may only be given a reference it owns.
    void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectFree<T>>;

// Everything the window needs while it runs; it lives on main()'s stack.
struct Host {
    // Set before the bridge script is built, since the script carries a copy and each message is
    // checked against this one.
    std::string key;
    Handler handler{command_table()};
    std::shared_ptr<Emitter> emitter;
    // A plain pointer: the window holds the view once it has been added to it.
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    // The file dialog on screen, if any: one at a time.
    GtkFileChooserNative* chooser = nullptr;
};

// Runs fn on the UI thread. Replies and events both go through here with one priority so that
// the page sees a command's events before its reply.
template <class F>
void post_to_ui(F fn) {
    // The job lives on the heap because this function may return before it runs. GLib calls the
    // last lambda to delete it when it is done with it.
    auto* job = new F(std::move(fn));
    // If the calling thread already owns the main context, GLib runs the job inside this call;
    // otherwise it is queued for the main loop. Code after a post_to_ui call must therefore cope
    // with both.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<F*>(data); });
}

// Delivers events to the page's listeners; callable from any thread.
class ViewEmitter final : public Emitter {
public:
    // GLib sets m_view to null when the view goes away, which is what the check in emit relies on.
    // The address of the member is registered, so the emitter must not be moved or copied to
    // another place.
    explicit ViewEmitter(WebKitWebView* view) : m_view(view) {
        g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    }
    // The script text is built on the calling thread and only the web view call is posted. An
    // event "progress" with the payload 5 becomes `window.__klarixEmit("progress",5)`; the guard
    // before it makes the script do nothing on a page without the bridge.
    void emit(const std::string& name, const Json& payload) override {
        std::string script = "window.__klarixEmit && window.__klarixEmit(" +
                             to_compact(Json(name)) + "," + to_compact(payload) + ");";
        post_to_ui([this, script = std::move(script)] {
            // Tested when the job runs, not when it is posted, because the view can be destroyed
            // in between.
            if (m_view == nullptr) return;
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        });
    }

private:
    WebKitWebView* m_view;
};

// Creates the answer in the JavaScript context it is given, which must be that of the message.
// Called on the UI thread only, directly or through post_to_ui.
void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const Json& message) {
    std::string text = to_compact(message);
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

// The shape that `invoke` in the bridge script unpacks: `ok` decides between resolving and
// throwing, `value` is what the page gets either way.
Json outcome(const Reply& reply) {
    Json message = Json::object();
    message["ok"] = reply.ok;
    message["value"] = reply.value;
    return message;
}

bool own_page(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && std::strncmp(uri, origin, std::strlen(origin)) == 0 &&
           (uri[std::strlen(origin)] == '/' || uri[std::strlen(origin)] == '\0');
}

bool is_external_scheme(const std::string& url) {
    // rfind from position 0 is a prefix test. It minds case, which suits the links sent by the
    // bridge script, as `URL.href` gives the scheme in lower case.
    for (const char* scheme : {"http:", "https:", "mailto:", "tel:"})
        if (url.rfind(scheme, 0) == 0) return true;
    return false;
}

// Returns an empty text on success, otherwise the reason. The scheme is tested here as well as in
// the page's script, because new-window requests arrive without passing through that script.
std::string open_url(const std::string& url) {
    if (!is_external_scheme(url)) return "only http, https, mailto and tel links are opened";
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "the link could not be opened";
        // Frees the error after its message has been copied; a null error is accepted.
        g_clear_error(&error);
        return text;
    }
    return {};
}

// The system's own file dialog, through the desktop portal where there is one: the page gets
// the chosen path, or null when the user cancels.
template <class Respond>
void choose_path(Host& host, const Json& args, Respond respond) {
    auto request = read_path_request(args);
    if (auto* error = std::get_if<std::string>(&request)) {
        respond(Reply::text_error(*error));
        return;
    }
    if (auto answer = test_path_answer()) {
        respond(Reply::success(*answer));
        return;
    }
    if (host.chooser != nullptr) {
        respond(Reply::text_error("A file dialog is already open."));
        return;
    }
    const auto& wanted = std::get<PathRequest>(request);
    const bool folder = wanted.kind == PathKind::Folder;
    const bool save = wanted.kind == PathKind::Save;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        wanted.title.c_str(), GTK_WINDOW(host.window),
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
               : save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        folder ? "_Choose" : save ? "_Save" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    host.chooser = chooser;
    struct Pending {
        Host* host;
        Respond respond;
    };
    auto* pending = new Pending{&host, std::move(respond)};
    g_signal_connect_data(
        chooser, "response",
        G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            Json answer = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                if (path != nullptr) answer = std::string(path);
                g_free(path);
            }
            p->respond(Reply::success(std::move(answer)));
            p->host->chooser = nullptr;
            // Released once its signal handlers are done with it.
            g_idle_add(
                [](gpointer d) -> gboolean {
                    g_object_unref(d);
                    return G_SOURCE_REMOVE;
                },
                dialog);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Takes a message through the page, its shape, the key and the operation before anything is
// carried out. Each path returns TRUE, which tells WebKit that the reply is dealt with here,
// whether already sent or still to come.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* host = static_cast<Host*>(data);
    JSCContext* context = jsc_value_get_context(value);
    auto refuse = [&](const std::string& why) {
        reply_json(reply, context, outcome(Reply::text_error(why)));
        return TRUE;
    };
    if (!own_page(host->view)) return refuse("bridge call refused: not the application's page");

    gchar* raw = jsc_value_to_json(value, 0);
    // Parsing is told not to throw: text that is not JSON gives a discarded value, which the
    // object test below refuses. A null `raw` takes the same way as empty text.
    Json message = Json::parse(raw != nullptr ? raw : "", nullptr, false);
    g_free(raw);
    if (!message.is_object()) return refuse("bridge call refused: malformed message");
    auto key = message.find("key");
    // The type is tested before the read, as get<std::string>() throws on a number or null.
    if (key == message.end() || !key->is_string() || !same_key(key->get<std::string>(), host->key))
        return refuse("bridge call refused: missing or wrong key");

    std::string op = message.value("op", "");
    if (op == "open_url") {
        auto url = message.find("url");
        std::string error = (url != message.end() && url->is_string())
                                ? open_url(url->get<std::string>())
                                : "no link to open";
        reply_json(reply, context,
                   outcome(error.empty() ? Reply::success(nullptr) : Reply::text_error(error)));
        return TRUE;
    }
    if (op != "invoke") return refuse("bridge call refused: unknown operation");

    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return refuse("bridge call refused: no command name");
    // Absent arguments are none; anything else but an object is refused by the handler, with
    // the argument error text every transport gives.
    Json args = message.contains("args") ? std::move(message["args"]) : Json::object();

    // The reply may come later from a pool thread: keep the reply and its context alive.
    webkit_script_message_reply_ref(reply);
    // This reference and the one on the reply are dropped in the job that `respond` posts. Whoever
    // receives `respond` must call it exactly once: without a call both leak and the page's
    // promise stays open, and a second call would release them again.
    g_object_ref(context);
    // May be called from any thread; the JavaScript value is created and the reply sent in the
    // posted job, on the UI thread.
    auto respond = [reply, context](Reply result) {
        post_to_ui([reply, context, result = std::move(result)] {
            reply_json(reply, context, outcome(result));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    };
    std::string name = cmd->get<std::string>();
    // Caught before the command table, because the dialog needs this window as its parent.
    if (name == choose_path_command) {
        choose_path(*host, args, respond);
        return TRUE;
    }
    // A false return means that no command took the name, so the answer has to be given here.
    if (!host->handler.handle(name, std::move(args), host->emitter, respond))
        respond(Reply::text_error(Handler::not_found_text(name)));
    return TRUE;
}

// Serves the page's files. An empty path becomes "/", for which the lookup tries "/", "/.html" and
// "//index.html" before it arrives at "/index.html".
void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = (path != nullptr && *path != '\0') ? path : "/";
    auto found = assets::find(assets::table(), wanted);
    if (!found) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                            assets::not_found_text(wanted).c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string body;
    // An exception must not travel through WebKit's C code, so damaged data is turned into a
    // failed load here.
    try {
        body = assets::expand(*found->entry);
    } catch (const std::exception& e) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(body.size());
    // Copies the body, so the stream stays readable after this function returns and `body` is
    // gone. The stream keeps its own reference to the bytes, hence the release two lines on.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), size));
    // WebKit takes a bare MIME type here; a "; charset=" suffix makes it reject style sheets.
    std::string mime = found->content_type.substr(0, found->content_type.find(';'));
    // "text/css; charset=utf-8" has become "text/css"; "image/png" has no semicolon, so the search
    // finds nothing and substr keeps the whole text.
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (found->is_html) {
        // The bridge is a script message handler, not a network endpoint: the page may connect
        // nowhere.
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    assets::content_security_policy("'none'").c_str());
    }
    // With headers of our own WebKit reads the type from them, not from the response.
    soup_message_headers_append(headers, "Content-Type", found->content_type.c_str());
    // Tells WebKit to keep to the declared type rather than guess one from the content.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes over the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A backstop for links the page's opener did not take: new windows never open inside Klarix;
// external links among them go to the system.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves other decisions, such as navigation within the view, to WebKit's default
    // handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Without a click or key press behind it the request is dropped. The text open_url returns
    // goes unused, since no call from the page waits for it.
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(action)) open_url(uri);
    // Applies to links handed to the system too; otherwise WebKit would go on to handle the
    // request itself.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Hands out the existing view, so a WebDriver session drives the application's own window.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Host*>(data)->view;
}

// Runs when a WebDriver session begins. `data` is the Host, passed on so that the session can ask
// for its view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, identity::package_name);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// Sizes whose resource cannot be loaded are left out. GTK takes its own references to the pixbufs,
// so the list and the references held here are released at the end.
void set_window_icon(GtkWindow* window) {
    GList* icons = nullptr;
    for (int size : {16, 24, 32, 48, 64, 256}) {
        std::string path = "/com/klarix/app/icons/klarix-" + std::to_string(size) + ".png";
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), nullptr);
        if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
    }
    gtk_window_set_icon_list(window, icons);
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// Events of a call nobody waits for.
class UnheardEmitter final : public Emitter {
public:
    void emit(const std::string&, const Json&) override {}
};

int run(int argc, char** argv) {
    // Only the end-to-end tests pass this: WebKitWebDriver starts the program with it.
    bool automation = false;
    std::string page = "/index.html";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
        // The notice of an automatic run opens the window on its history.
        if (std::strcmp(argv[i], "--view=history") == 0) page = "/index.html?view=history";
    }

    Host host;
    host.key = new_bridge_key();
    // The dashboard's first figures come from the machine's overview, whose processor share is
    // a running sample that takes a whole period to measure from its first request. Asked here,
    // that period passes while WebKit starts rather than after the page has asked.
    host.handler.handle("system_overview", Json::object(), std::make_shared<UnheardEmitter>(),
                        [](Reply) {});
    if (!gtk_init_check(&argc, &argv)) throw std::runtime_error("cannot open the display");
    g_set_prgname(identity::package_name);
    g_set_application_name(identity::product_name);

    GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
    webkit_web_context_register_uri_scheme(context.get(), "app", on_asset_request, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    if (automation) {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started),
                         &host);
    }

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::string script = bridge_script(
        host.key, "(message) => window.webkit.messageHandlers." + std::string(handler_name) +
                      ".postMessage(message)");
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(content.get(), "script-message-with-reply-received::klarix",
                     G_CALLBACK(on_bridge_message), &host);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), handler_name, nullptr))
        throw std::runtime_error("the command bridge could not be registered");

    host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                             "user-content-manager", content.get(),
                                             "is-controlled-by-automation", automation, nullptr));
    if (host.view == nullptr) throw std::runtime_error("the web view could not be created");
    host.emitter = std::make_shared<ViewEmitter>(host.view);

    WebKitSettings* settings = webkit_web_view_get_settings(host.view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // WebKit's default drawing path stays: drawn without it (hardware acceleration "never") the
    // page started sooner and smaller, but under Xvfb it stopped delivering frames after some
    // scrolls, and a window that stops repainting is worse than a slower start.
    if (std::getenv("KLARIX_CONSOLE") != nullptr)
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(host.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // Until the web process paints its first frame the view shows this colour: the page's own
    // background, so the window never flashes white or black while it starts.
    GdkRGBA page_background{};
    gdk_rgba_parse(&page_background, page_background_colour);
    webkit_web_view_set_background_color(host.view, &page_background);

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(host.window), identity::product_name);
    gtk_window_set_role(GTK_WINDOW(host.window), "main");
    gtk_window_set_default_size(GTK_WINDOW(host.window), inner_width, inner_height);
    GdkGeometry geometry{};
    geometry.min_width = min_width;
    geometry.min_height = min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(host.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    set_window_icon(GTK_WINDOW(host.window));
    // The window's own background, shown before the web view has anything to draw, is the page's.
    GObjectPtr<GtkCssProvider> window_style(gtk_css_provider_new());
    std::string window_css =
        std::string("window { background-color: ") + page_background_colour + "; }";
    gtk_css_provider_load_from_data(window_style.get(), window_css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(host.window),
                                   GTK_STYLE_PROVIDER(window_style.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
    g_signal_connect(host.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // WebDriver closes a session through the view's close request.
    g_signal_connect_swapped(host.view, "close", G_CALLBACK(gtk_widget_destroy), host.window);

    webkit_web_view_load_uri(host.view, (std::string(origin) + page).c_str());
    gtk_widget_show_all(host.window);
    gtk_window_present(GTK_WINDOW(host.window));
    gtk_main();
    return 0;
}

}  // namespace
}  // namespace klarix::host

int main(int argc, char** argv) {
    // Failure is assumed until run returns its own status.
    int status = 1;
    try {
        status = klarix::host::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Klarix: %s\n", e.what());
        status = 1;
    }
    // Commands still running are abandoned with the window: do not wait for pool threads.
    std::fflush(nullptr);
    // Ends the process without exit handlers or static destructors, and need not write out
    // buffered output, hence the flush before it.
    std::_Exit(status);
}
