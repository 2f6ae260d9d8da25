#include "host/desktop_app.hpp"

#include "core/text.hpp"

#include "core/glib_scheduler.hpp"
#include "core/log.hpp"
#include "host/app_identity.hpp"
#include "host/asset_table.hpp"
#include "host/desktop_host_services.hpp"
#include "host/object_routes.hpp"
#include "host/random_token.hpp"
#include "host/system_colour_scheme.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace parvel::host {
namespace {

constexpr core::Millis kSnapshotTimeout{30'000};

// Resolves once the root shows a rendered region and its fonts and images have loaded.
constexpr const char* kWaitForRender = R"JS(
return new Promise((resolve) => {
  const ready = () => {
    const section = document.querySelector("#root > section[data-region]");
    if (!section || !section.firstElementChild) return setTimeout(ready, 30);
    const images = [...document.images].filter((i) => !i.complete);
    Promise.all([document.fonts.ready, ...images.map((i) => new Promise((r) => { i.onload = i.onerror = r; }))])
      .then(() => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));
  };
  ready();
});
)JS";

struct DesktopApp {
    explicit DesktopApp(DesktopOptions o) : options(std::move(o)) {}

    DesktopOptions options;
    core::GlibScheduler scheduler;
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<DesktopHostServices> services;
    std::unique_ptr<frame::ViewConnection> connection;
    std::unique_ptr<SystemColourScheme> colourScheme;
    GtkCssProvider* windowStyle = nullptr; // the window's background until the page paints
    std::unique_ptr<DesktopAutomation> automation;
    // Given to the application's top page only; a script message without it came from
    // elsewhere (a frame inside the page) and is ignored.
    std::string bridgeKey;
    core::ScopedTimer snapshotTimeout;
    bool snapshotStarted = false;
    int exitCode = 0;
    std::vector<std::string> startupLinks; // the links of the start that made the window

    void quit(int code) {
        exitCode = code;
        g_application_quit(G_APPLICATION(application));
    }
    bool onAppOrigin() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        return uri && g_str_has_prefix(uri, kAppStartUrl);
    }
};

void serveAsset(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Tests check that a mail frame asks the app's origin for nothing but object addresses.
    if (app.automation)
        std::fprintf(stderr, "%s%s\n", kAutomationRequestPrefix, path ? path : "");
    if (serveObjectRequest(request, path, app.options.objects))
        return;
    auto asset = AssetTable::builtIn().resolve(path ? path : "/");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Niet gevonden: %s", path);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (asset->route == "/index.html" && app.options.preparePage)
        asset->bytes = app.options.preparePage(app.scheduler, asset->bytes);
    auto size = static_cast<gssize>(asset->bytes.size());
    GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // WebKit wants the bare media type; the charset of our text files is UTF-8 throughout.
    std::string type(asset->contentType.substr(0, asset->contentType.find(';')));
    auto* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    // Only the application's own top page may use the bridge: a backend or sign-in page loaded
    // in the window, and any frame inside a page, get nothing.
    if (!app.onAppOrigin() || !jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    std::string_view message(text);
    const std::string prefix = app.bridgeKey + "\n";
    if (message.starts_with(prefix))
        app.connection->receive(message.substr(prefix.size()));
    g_free(text);
}

// Frames inside the page can post to the script message handler too; only the top frame of
// the application's own pages learns the key its messages must carry.
void giveBridgeKey(WebKitUserContentManager* content, const std::string& key) {
    const std::string source = "window.__parvelBridgeKey = \"" + key + "\";";
    const char* const appPages[] = {"parvel-app://*/*", nullptr};
    auto* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, appPages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void sendToPage(DesktopApp& app, const std::string& json) {
    if (!app.onAppOrigin())
        return;
    // A patch is JSON, which is also a JavaScript expression: it goes in as it stands.
    std::string script = "window.__parvelReceive && window.__parvelReceive(" + json + ")";
    webkit_web_view_evaluate_javascript(app.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void openOutside(DesktopApp& app, std::string uri) {
    core::spawn(app.services->openUrl(std::move(uri)), [](std::exception_ptr error) {
        core::logWarn("nieuw venster niet geopend: " + core::describeException(error));
    });
}

// The backend's consent page ends with a redirect back to the app's start page. WebKit does not
// follow a network redirect into the app's own scheme, so that one navigation is made anew here;
// the page loads as the app's own and starts a fresh run that reads the return parameters.
gboolean returnToApp(DesktopApp& app, WebKitPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!webkit_navigation_action_is_redirect(action) || !uri ||
        !g_str_has_prefix(uri, kAppStartUrl) || app.onAppOrigin())
        return FALSE;
    webkit_policy_decision_ignore(decision);
    app.scheduler.post(
        [&app, target = std::string(uri)] { webkit_web_view_load_uri(app.view, target.c_str()); });
    return TRUE;
}

// The application has one window: a new window asked for (a link with a target, a middle click,
// window.open) goes to the system's handler instead, which refuses what it must not open.
void handOffNewWindow(DesktopApp& app, WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri)
        openOutside(app, uri);
}

// A link followed inside the application's page or one of its mail frames never replaces what
// is shown: the page hands off the links it knows, and a mail frame (whose document runs no
// script, not even the page's listeners) gets its links opened outside here.
gboolean handOffLinkNavigation(DesktopApp& app, WebKitPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) !=
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        !app.onAppOrigin())
        return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The app's own addresses, and a jump within a mail ("about:srcdoc#top"), stay in the view.
    if (!uri || g_str_has_prefix(uri, kAppStartUrl) || g_str_has_prefix(uri, "about:"))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    openOutside(app, uri);
    return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto& app = *static_cast<DesktopApp*>(data);
        return returnToApp(app, decision) || handOffLinkNavigation(app, decision);
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    handOffNewWindow(*static_cast<DesktopApp*>(data),
                     webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open asks for a new view directly, without a new-window decision first.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    handOffNewWindow(*static_cast<DesktopApp*>(data), action);
    return nullptr;
}

// The interface names the window ("(3) Parvel" while mail is unread); another page loaded in the
// window (a sign-in step) leaves the application's title as it was.
void onTitleChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (app.window && app.onAppOrigin() && title && *title)
        gtk_window_set_title(app.window, title);
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    // Keep the edit commands (copy, paste, select all, undo); page navigation and the
    // inspector have no place in an application window.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            webkit_context_menu_remove(menu, item);
            break;
        default:
            break;
        }
    }
    g_list_free(items);
    return FALSE;
}

void onSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    GError* error = nullptr;
    GdkTexture* texture =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!texture || !gdk_texture_save_to_png(texture, app.options.snapshotPath->c_str())) {
        std::fprintf(stderr, "[parvel] snapshot mislukt: %s\n",
                     error ? error->message : "kan PNG niet schrijven");
        g_clear_error(&error);
        if (texture)
            g_object_unref(texture);
        app.quit(1);
        return;
    }
    g_object_unref(texture);
    app.quit(0);
}

void onRendered(GObject* source, GAsyncResult* result, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (!value) {
        std::fprintf(stderr, "[parvel] snapshot: interface niet getekend: %s\n",
                     error ? error->message : "?");
        g_clear_error(&error);
        app.quit(1);
        return;
    }
    g_object_unref(value);
    webkit_web_view_get_snapshot(app.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, onSnapshot, &app);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    // Once another document has replaced the page (a reload, a navigation away), the page's
    // run ends, as a closed socket does in serve mode. Not earlier: a load that turns into a
    // download, or never answers, leaves the page where it was.
    if (event == WEBKIT_LOAD_COMMITTED && app.connection)
        app.connection->end();
    if (event != WEBKIT_LOAD_FINISHED || !app.options.snapshotPath || app.snapshotStarted)
        return;
    app.snapshotStarted = true;
    webkit_web_view_call_async_javascript_function(view, kWaitForRender, -1, nullptr, nullptr,
                                                   nullptr, nullptr, onRendered, &app);
}

WebKitWebView* createView(DesktopApp& app) {
    auto* context = webkit_web_context_get_default();
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    auto* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::parvel", G_CALLBACK(onScriptMessage), &app);
    webkit_user_content_manager_register_script_message_handler(content, "parvel", nullptr);
    app.bridgeKey = randomToken();
    giveBridgeKey(content, app.bridgeKey);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    auto* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Without a GPU, software compositing off is both faster to start and far leaner.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &app);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), &app);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), &app);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &app);
    g_signal_connect(view, "notify::title", G_CALLBACK(onTitleChanged), &app);
    return view;
}

// The page's --bg in each palette (app.css): dark for the choice "dark", and for "system" when
// the desktop prefers dark (the page's prefers-color-scheme follows the same GTK setting).
GdkRGBA startBackground(frame::Theme theme, bool systemPrefersDark) {
    constexpr GdkRGBA kDark{0x0b / 255.0F, 0x0c / 255.0F, 0x10 / 255.0F, 1.0F};
    constexpr GdkRGBA kLight{0xfa / 255.0F, 0xfb / 255.0F, 0xfc / 255.0F, 1.0F};
    const bool dark =
        theme == frame::Theme::Dark || (theme == frame::Theme::System && systemPrefersDark);
    return dark ? kDark : kLight;
}

// Until the page has loaded its style the view paints its own background, white by default: a
// dark window would flash white at every start.
void paintStartBackground(DesktopApp& app) {
    if (!app.view)
        return;
    const auto theme =
        app.options.storedTheme ? app.options.storedTheme(app.scheduler) : frame::Theme::System;
    gboolean prefersDark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefersDark,
                 nullptr);
    const auto colour = startBackground(theme, prefersDark == TRUE);
    webkit_web_view_set_background_color(app.view, &colour);
    // The window itself shows before the view has drawn anything: it takes the same colour.
    if (!app.windowStyle) {
        app.windowStyle = gtk_css_provider_new();
        gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                                   GTK_STYLE_PROVIDER(app.windowStyle),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gchar* rgb = gdk_rgba_to_string(&colour);
    const std::string css = std::string("window#main{background-color:") + rgb + ";}";
    g_free(rgb);
    gtk_css_provider_load_from_data(app.windowStyle, css.c_str(), -1);
}

void onActivate(GtkApplication* application, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    if (app.window) {
        gtk_window_present(app.window);
        return;
    }
    app.services =
        std::make_unique<DesktopHostServices>(app.scheduler, [&app](int code) { app.quit(code); });
    app.services->setStartupLinks(std::exchange(app.startupLinks, {}));
    // WebKit derives the page's prefers-color-scheme from this GTK setting, live.
    app.colourScheme = std::make_unique<SystemColourScheme>([&app](ColourSchemePreference p) {
        gboolean dark = p == ColourSchemePreference::PreferDark ? TRUE : FALSE;
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                     nullptr);
        paintStartBackground(app);
    });
    app.view = createView(app);
    paintStartBackground(app);
    app.connection = std::make_unique<frame::ViewConnection>(
        app.scheduler, *app.services, [&app](std::string json) { sendToPage(app, json); },
        app.options.factory);

    app.window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_widget_set_name(GTK_WIDGET(app.window), "main");
    gtk_window_set_title(app.window, kProductName);
    gtk_window_set_default_size(app.window, app.options.width, app.options.height);
    // GTK 4 has no geometry hints: the child's size request is the window's minimum.
    gtk_widget_set_size_request(GTK_WIDGET(app.view), kMinWindowWidth, kMinWindowHeight);
    gtk_window_set_child(app.window, GTK_WIDGET(app.view));
    if (app.options.automation == Automation::StandardStreams)
        app.automation = std::make_unique<DesktopAutomation>(app.view, [&app] { app.quit(0); });
    webkit_web_view_load_uri(app.view, kAppStartUrl);
    gtk_window_present(app.window);

    if (app.options.snapshotPath) {
        app.snapshotTimeout = app.scheduler.after(kSnapshotTimeout, [&app] {
            std::fputs("[parvel] snapshot: de interface verscheen niet binnen 30 s\n", stderr);
            app.quit(1);
        });
    }
}

// A start with parvel: links, this one or a later one handed over by the system: the first
// makes the window and answers them as the start's links, later ones go to the running window.
void onOpen(GApplication* application, GFile** files, gint count, gchar*, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(files[i]);
        if (uri)
            urls.emplace_back(uri);
        g_free(uri);
    }
    if (!app.window) {
        app.startupLinks = std::move(urls);
        onActivate(GTK_APPLICATION(application), data);
        return;
    }
    app.services->deliverLinks(std::move(urls));
    gtk_window_present(app.window);
}

// Without a session bus there is no one to hand a second start to: each start is its own.
bool sessionBusAvailable() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return exists;
}

void onShutdown(GApplication*, gpointer data) {
    auto& app = *static_cast<DesktopApp*>(data);
    app.snapshotTimeout.cancel();
    app.automation.reset();
    app.connection.reset(); // the run ends before the view and bridge it talks to
    app.colourScheme.reset();
    if (app.windowStyle) {
        gtk_style_context_remove_provider_for_display(gdk_display_get_default(),
                                                      GTK_STYLE_PROVIDER(app.windowStyle));
        g_clear_object(&app.windowStyle);
    }
}

} // namespace

bool displayAvailable() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

int runDesktopApp(DesktopOptions options) {
    // Plain software drawing: without a GPU the GL renderers cost start-up time and memory.
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    if (!gtk_init_check()) {
        std::fputs("[parvel] kan geen venster openen: geen beeldscherm beschikbaar\n", stderr);
        return 1;
    }
    DesktopApp app(std::move(options));
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kAppScheme, serveAsset,
                                           &app, nullptr);
    // One window per profile: a second start, or a parvel: link the system opens, is handed to
    // the running process over the session bus and that start ends.
    auto flags = G_APPLICATION_HANDLES_OPEN;
    if (!sessionBusAvailable())
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    const std::string id = g_application_id_is_valid(app.options.applicationId.c_str())
                               ? app.options.applicationId
                               : std::string(kBundleId);
    app.application = gtk_application_new(id.c_str(), flags);
    g_signal_connect(app.application, "activate", G_CALLBACK(onActivate), &app);
    g_signal_connect(app.application, "open", G_CALLBACK(onOpen), &app);
    g_signal_connect(app.application, "shutdown", G_CALLBACK(onShutdown), &app);
    std::vector<std::string> args{"parvel"};
    args.insert(args.end(), app.options.openUrls.begin(), app.options.openUrls.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app.application), static_cast<int>(args.size()),
                                   argv.data());
    g_object_unref(app.application);
    if (status != 0) {
        std::fputs("[parvel] de toepassing kon niet starten\n", stderr);
        return status;
    }
    return app.exitCode;
}

} // namespace parvel::host
