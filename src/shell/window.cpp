#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <utility>

#include "core/assets.h"
#include "shell/app_inner.h"
#include "shell/callback.h"
#include "shell/file.h"
#include "shell/gobject.h"
#include "shell/ipc.h"
#include "shell/menu.h"

namespace shell {

struct HeldDecision {
  GObjectPtr<WebKitPolicyDecision> decision;
  WebKitPolicyDecisionType type;
};

struct WindowParts {
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* webview = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  // The request's filters' store identifiers and, once compiled, the filters, both in its
  // order; the identifier of the one in force.
  std::vector<std::string> filter_ids;
  std::vector<CompiledFilter> filters;
  std::string filter_in_force;
  // Until the first filter is in force or given up on, web-page navigations wait here.
  bool filters_pending = false;
  bool filter_error_told = false;
  std::vector<HeldDecision> held;
  guint filter_wait = 0;
};

namespace {

std::string download_destination(WebKitDownload* download);

void serve_asset(WebKitURISchemeRequest* request, const AssetTable* table) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = table ? table->resolve(path ? path : "/") : nullptr;
  if (!asset) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  auto bytes = table->contents(*asset);
  if (!bytes) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().text.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The table keeps the bytes for the program's life.
  g_autoptr(GBytes) body = g_bytes_new_static(bytes.value().data(), bytes.value().size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

std::shared_ptr<WebviewWindow> window_of_webview(const App& app, WebKitWebView* view) {
  std::lock_guard lock(app_inner(app).windows_mutex);
  for (auto& [label, w] : app_inner(app).windows)
    if (w->webview() == view) return w;
  return nullptr;
}

struct DownloadState {
  App app;
  std::weak_ptr<WebviewWindow> window;
  bool failed = false;
};

gboolean on_decide_destination(WebKitDownload* d, const char* suggested, DownloadState* st) {
  auto w = st->window.lock();
  if (!w) return FALSE;
  const char* dir = user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  g_autofree char* proposed =
      g_build_filename(dir ? dir : g_get_home_dir(), suggested && *suggested ? suggested : "download", nullptr);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  DownloadEvent ev{DownloadEvent::Kind::Requested, uri ? uri : "", proposed, {}, false};
  // A NUL would cut the path that WebKit is given: a different file than chosen.
  if (!w->request().on_download(ev) || ev.destination.find('\0') != std::string::npos) {
    webkit_download_cancel(d);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(d, FALSE);
  g_autofree char* dest_uri = g_filename_to_uri(ev.destination.c_str(), nullptr, nullptr);
  webkit_download_set_destination(d, dest_uri ? dest_uri : ev.destination.c_str());
  return TRUE;
}

void on_download_finished(WebKitDownload* d, DownloadState* st) {
  auto w = st->window.lock();
  if (!w) return;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  DownloadEvent ev{DownloadEvent::Kind::Finished, uri ? uri : "", {}, {}, !st->failed};
  std::string dest = download_destination(d);
  // A failed download still names its file in the end notification.
  if (!dest.empty()) ev.path = dest;
  w->request().on_download(ev);
}

void on_download_started(WebKitDownload* download, const App& app) {
  auto window = window_of_webview(app, webkit_download_get_web_view(download));
  if (!window || !window->request().on_download) return;
  // Shared by the download's handlers, which go with the download.
  auto state = std::make_shared<DownloadState>(DownloadState{app, window, false});
  connect(download, "decide-destination", [state](WebKitDownload* d, const char* suggested) -> gboolean {
    return on_decide_destination(d, suggested, state.get());
  });
  connect(download, "failed", [state](WebKitDownload*, GError*) { state->failed = true; });
  connect(download, "finished", [state](WebKitDownload* d) { on_download_finished(d, state.get()); });
}

std::string download_destination(WebKitDownload* download) {
  const char* dest = webkit_download_get_destination(download);
  if (!dest) return {};
  if (g_str_has_prefix(dest, "file:")) {
    g_autofree char* path = g_filename_from_uri(dest, nullptr, nullptr);
    return path ? path : "";
  }
  return dest;
}

void ensure_web_context(const App& app) {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  auto serve = callback(std::string(LOADER_SCHEME) + ": request",
                        [table = app.context().assets](WebKitURISchemeRequest* r) { serve_asset(r, table); });
  webkit_web_context_register_uri_scheme(context, LOADER_SCHEME, serve.function, serve.data, serve.destroy);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, LOADER_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, LOADER_SCHEME);
  connect(context, "download-started",
          [app](WebKitWebContext*, WebKitDownload* download) { on_download_started(download, app); });
}

bool is_web_url(const char* uri) { return uri && (g_str_has_prefix(uri, "https:") || g_str_has_prefix(uri, "http:")); }

// The filter in force alone, or none while it is not compiled.
void apply_filter(WindowParts& parts) {
  if (!parts.content) return;
  webkit_user_content_manager_remove_all_filters(parts.content.get());
  for (size_t i = 0; i < parts.filters.size() && i < parts.filter_ids.size(); ++i) {
    if (parts.filters[i] && parts.filter_ids[i] == parts.filter_in_force)
      webkit_user_content_manager_add_filter(parts.content.get(), parts.filters[i].get());
  }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          WebviewWindow* window);

void release_held(WebviewWindow* window) {
  WindowParts& parts = window->parts();
  parts.filters_pending = false;
  std::vector<HeldDecision> held = std::exchange(parts.held, {});
  for (HeldDecision& h : held) {
    if (!parts.webview) {
      webkit_policy_decision_ignore(h.decision.get());
    } else if (!on_decide_policy(parts.webview, h.decision.get(), h.type, window)) {
      webkit_policy_decision_use(h.decision.get());
    }
  }
}

void tell_filter_error(WebviewWindow* window, const std::string& text) {
  WindowParts& parts = window->parts();
  if (parts.filter_error_told) return;
  parts.filter_error_told = true;
  if (window->request().on_content_filter_error) window->request().on_content_filter_error(text);
}

void filters_loaded(WebviewWindow* window, Result<std::vector<CompiledFilter>> filters) {
  WindowParts& parts = window->parts();
  if (parts.filter_wait) g_source_remove(std::exchange(parts.filter_wait, 0));
  if (filters) {
    parts.filters = std::move(filters).value();
    apply_filter(parts);
  } else {
    tell_filter_error(window, filters.error().text);
  }
  release_held(window);
}

void load_filters(std::weak_ptr<WebviewWindow> weak, std::vector<std::string> folders, size_t i,
                  std::optional<Error> first_error) {
  auto window = weak.lock();
  if (!window) return;
  load_content_filters(folders[i], window->request().content_filters,
                       [weak, folders, i, first_error](Result<std::vector<CompiledFilter>> filters) mutable {
                         auto w = weak.lock();
                         if (!w) return;
                         if (!filters && i + 1 < folders.size())
                           return load_filters(weak, std::move(folders), i + 1,
                                               first_error ? first_error : filters.error());
                         if (!filters && first_error) filters = *first_error;
                         filters_loaded(w.get(), std::move(filters));
                       });
}

// The user's cache keeps the compiled filters between runs; where it cannot (a full or
// read-only disk), the session's runtime folder keeps them for this run.
std::vector<std::string> default_filter_stores(const Context& context) {
  std::string name = !context.identifier.empty() ? context.identifier : context.main_binary_name;
  if (name.empty()) name = "shell";
  g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), name.c_str(), "content-filters", nullptr);
  g_autofree char* runtime = g_build_filename(g_get_user_runtime_dir(), name.c_str(), "content-filters", nullptr);
  return {cache, runtime};
}

void start_filters(WebviewWindow& window) {
  WindowParts& parts = window.parts();
  std::vector<std::string> stores = window.request().content_filter_stores;
  if (stores.empty()) stores = default_filter_stores(window.app().context());
  parts.filters_pending = true;
  for (const ContentFilter& filter : window.request().content_filters)
    parts.filter_ids.push_back(content_filter_id(filter));
  parts.filter_in_force = parts.filter_ids.front();
  std::weak_ptr<WebviewWindow> weak = window.weak_from_this();
  // A store that never answers (a FIFO in its place) must not hold the window's pages for ever.
  auto waited = callback("content filter wait", [weak]() -> gboolean {
    auto w = weak.lock();
    if (!w) return G_SOURCE_REMOVE;
    w->parts().filter_wait = 0;
    if (w->parts().filters_pending) {
      tell_filter_error(w.get(),
                        "no answer from the filter store within " + std::to_string(kContentFilterWaitMs / 1000) + " s");
      release_held(w.get());
    }
    return G_SOURCE_REMOVE;
  });
  parts.filter_wait =
      g_timeout_add_full(G_PRIORITY_DEFAULT, kContentFilterWaitMs, waited.function, waited.data, waited.destroy);
  load_filters(weak, std::move(stores), 0, std::nullopt);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          WebviewWindow* window) {
  const WindowRequest& req = window->request();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The warm-up load is refused before anything else sees it, should its decision come at all.
      if (!window->warm_up_pending.empty() && uri && window->warm_up_pending == uri) {
        window->warm_up_pending.clear();
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      if (!req.on_navigation) return FALSE;
      if (window->parts().filters_pending && is_web_url(uri)) {
        window->parts().held.push_back(
            {GObjectPtr<WebKitPolicyDecision>(WEBKIT_POLICY_DECISION(g_object_ref(decision))), type});
        return TRUE;
      }
      // A redirect of the main document's load is the view's address by the time it is
      // decided; a frame's redirect is not.
      const char* shown = webkit_web_view_get_uri(view);
      bool main_redirect =
          window->loading && webkit_navigation_action_is_redirect(action) && uri && shown && g_strcmp0(uri, shown) == 0;
      if (main_redirect) window->main_target = uri;
      NavigationRequest start{
          main_redirect ? NavigationRequest::Stage::MainDocumentRedirect : NavigationRequest::Stage::Start,
          uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE};
      if (req.on_navigation(start) == NavigationVerdict::Refuse) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (req.on_new_window) req.on_new_window(uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Frames keep what they load; only the main document's answer is judged.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (req.on_navigation) {
        NavigationRequest answer{NavigationRequest::Stage::MainDocumentResponse, uri ? uri : "", false};
        if (req.on_navigation(answer) == NavigationVerdict::Refuse) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      // What the webview cannot show becomes a download instead of an error page.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        if (uri && g_str_has_prefix(uri, LOADER_SCHEME) && uri[strlen(LOADER_SCHEME)] == ':') {
          webkit_policy_decision_ignore(decision);
        } else {
          webkit_policy_decision_download(decision);
        }
        return TRUE;
      }
      return FALSE;
    }
    default: (void)view; return FALSE;
  }
}

// load-changed reports the main document only. A load that finishes without
// having committed (refused at its response, a download, a failure) left the
// old document in place.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, WebviewWindow* window) {
  const char* raw = webkit_web_view_get_uri(view);
  std::string uri = raw ? raw : "";
  std::optional<PageLoadEvent::Kind> kind;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      window->main_target.clear();
      window->loading = true;
      window->committed_since_start = false;
      window->error_page_follows = false;
      kind = PageLoadEvent::Kind::Started;
      break;
    case WEBKIT_LOAD_COMMITTED:
      // The start page has taken the warm-up's place: a later load of the same URL is a real one.
      window->warm_up_pending.clear();
      window->reloaded_after_block.clear();
      window->set_committed_url(uri);
      window->committed_since_start = true;
      kind = PageLoadEvent::Kind::Committed;
      break;
    case WEBKIT_LOAD_FINISHED:
      kind = window->loading && !window->committed_since_start && !window->error_page_follows
                 ? PageLoadEvent::Kind::Abandoned
                 : PageLoadEvent::Kind::Finished;
      window->loading = false;
      break;
    default: break;
  }
  if (kind && window->request().on_page_load) window->request().on_page_load(*window, {*kind, uri});
}

// The main document's request, as it goes out: the first moment a load is known to be
// the main document's and not a frame's.
void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                              WebviewWindow* window) {
  if (resource != webkit_web_view_get_main_resource(view) || !window->request().on_navigation) return;
  const char* uri = webkit_uri_request_get_uri(request);
  window->main_target = uri ? uri : "";
  (void)window->request().on_navigation({NavigationRequest::Stage::MainDocumentRequest, window->main_target, false});
}

// WebKit's code for a load that a content filter stopped; its public list of codes lacks it.
constexpr int kBlockedByContentFilter = 104;

// The filter stopped the main document's request (the first, or where a redirect sent it)
// before it went out. A hook that allows it now had the filter behind a change of its own:
// it is loaded once more, and a second stop stands.
void on_blocked(WebKitWebView* view, const char* failing, WebviewWindow* window) {
  std::string target = !window->main_target.empty() ? window->main_target : (failing ? failing : "");
  if (!window->request().on_navigation) return;
  NavigationVerdict verdict =
      window->request().on_navigation({NavigationRequest::Stage::MainDocumentBlocked, target, false});
  if (verdict != NavigationVerdict::Allow || target.empty() || target == window->reloaded_after_block) return;
  window->reloaded_after_block = target;
  webkit_web_view_load_uri(view, target.c_str());
}

// Refused, stopped by the filter, turned into a download or stopped: the old document
// stays. Any other failure is followed by the webview's error page, a new document of its own.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* failing, GError* error,
                        WebviewWindow* window) {
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentFilter)) {
    on_blocked(view, failing, window);
    // No error page: the page that was there stays.
    return TRUE;
  }
  bool old_document_stays =
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  if (event != WEBKIT_LOAD_COMMITTED && !old_document_stays) window->error_page_follows = true;
  return FALSE;
}

// A script's window.open reaches us here without a new-window decision first;
// it gets the same hook, and no window is ever made.
GtkWidget* on_create(WebKitNavigationAction* action, WebviewWindow* window) {
  const char* uri = action ? webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)) : nullptr;
  if (window->request().on_new_window) window->request().on_new_window(uri ? uri : "");
  return nullptr;
}

gboolean on_delete(WebviewWindow* window) {
  WindowEvent event{WindowEventKind::CloseRequested};
  app_inner(window->app()).dispatch_window_event(*window, event);
  return event.close_prevented ? TRUE : FALSE;
}

}  // namespace

WebviewWindow::WebviewWindow(App app, WindowRequest request)
    : app_(std::move(app)),
      label_(request.label),
      request_(std::move(request)),
      parts_(std::make_unique<WindowParts>()) {}

WebviewWindow::~WebviewWindow() = default;

void WebviewWindow::on_destroyed() {
  WindowEvent event{WindowEventKind::Destroyed};
  app_inner(app_).dispatch_window_event(*this, event);
  // The widgets are gone: posted work finds no window, and the app no longer lists it.
  parts_->window = nullptr;
  parts_->webview = nullptr;
  // Held navigations go nowhere with the window.
  release_held(this);
  parts_->content.reset();
  std::lock_guard lock(app_inner(app_).windows_mutex);
  auto& windows = app_inner(app_).windows;
  if (auto it = windows.find(label_); it != windows.end() && it->second.get() == this) windows.erase(it);
}

GtkWindow* WebviewWindow::gtk_window() const { return GTK_WINDOW(parts_->window); }
WebKitWebView* WebviewWindow::webview() const { return parts_->webview; }

std::string WebviewWindow::committed_url() const {
  std::lock_guard lock(url_mutex_);
  return committed_url_;
}

void WebviewWindow::set_committed_url(std::string url) {
  std::lock_guard lock(url_mutex_);
  committed_url_ = std::move(url);
}

Status WebviewWindow::realize() {
  ensure_web_context(app_);
  parts_->content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  // The entry point comes first, so that page scripts of the program find it at once.
  attach_ipc(*this, parts_->content.get());
  if (!request_.content_filters.empty()) start_filters(*this);
  for (const std::string& source : request_.init_scripts) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(parts_->content.get(), script);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return make_error("could not create a window");
  parts_->window = window;
  gtk_window_set_title(GTK_WINDOW(window), request_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), request_.width, request_.height);
  if (request_.min_width > 0 || request_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = request_.min_width;
    hints.min_height = request_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (request_.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (app_.context().default_window_icon) {
    const Image& icon = *app_.context().default_window_icon;
    g_autoptr(GBytes) pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                            int(icon.height), int(icon.width) * 4);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  if (GtkWidget* bar = make_menu_bar(*this)) gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", parts_->content.get(), nullptr));
  parts_->webview = view;
  if (!request_.back_forward_cache) webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), FALSE);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);

  // The handlers hold the window weakly: the widgets may outlive it by a few signals.
  std::weak_ptr<WebviewWindow> weak = weak_from_this();
  connect(view, "decide-policy",
          [weak](WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            auto w = weak.lock();
            return w ? on_decide_policy(v, decision, type, w.get()) : FALSE;
          });
  connect(view, "load-changed", [weak](WebKitWebView* v, WebKitLoadEvent event) {
    if (auto w = weak.lock()) on_load_changed(v, event, w.get());
  });
  connect(view, "load-failed",
          [weak](WebKitWebView* v, WebKitLoadEvent event, char* failing, GError* error) -> gboolean {
            auto w = weak.lock();
            return w ? on_load_failed(v, event, failing, error, w.get()) : FALSE;
          });
  if (request_.on_navigation) {
    connect(view, "resource-load-started",
            [weak](WebKitWebView* v, WebKitWebResource* resource, WebKitURIRequest* request) {
              if (auto w = weak.lock()) on_resource_load_started(v, resource, request, w.get());
            });
  }
  connect(view, "create", [weak](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
    auto w = weak.lock();
    return w ? on_create(action, w.get()) : nullptr;
  });
  connect(window, "delete-event", [weak](GtkWidget*, GdkEvent*) -> gboolean {
    auto w = weak.lock();
    return w ? on_delete(w.get()) : FALSE;
  });
  connect(window, "window-state-event", [weak](GtkWidget*, GdkEventWindowState* event) -> gboolean {
    if (auto w = weak.lock()) w->set_fullscreen_state(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN);
    return FALSE;
  });
  connect(window, "destroy", [weak](GtkWidget*) {
    if (auto w = weak.lock()) w->on_destroyed();
  });

  std::string start = request_.start_page;
  const AssetTable* table = app_.context().assets;
  const Asset* local = nullptr;
  if (start.find("://") == std::string::npos) {
    if (table) local = table->resolve(start);
    start = std::string(LOADER_ORIGIN) + "/" + start;
  }
  // WebKit opens a connection ahead of a load only when a web page's load is asked for.
  // Asked for, replaced at once by the start page and refused, such a load leaves a
  // connection ready for the start page's first request, made while the web process
  // starts: a cold network process would make that request wait.
  if (!request_.warm_up.empty()) {
    webkit_web_view_load_uri(view, request_.warm_up.c_str());
    // Its decision names the URL in WebKit's own spelling.
    const char* pending = webkit_web_view_get_uri(view);
    warm_up_pending = pending ? pending : request_.warm_up;
  }
  // A start page of the shell's own origin goes with the load, at the same URL: asked for on
  // its own, it would wait for this thread, which is seldom free while the window starts.
  if (local) {
    if (auto page = table->contents(*local)) {
      // The table keeps the bytes for the program's life.
      g_autoptr(GBytes) body = g_bytes_new_static(page.value().data(), page.value().size());
      std::string mime(local->mime_type);
      webkit_web_view_load_bytes(view, body, mime.c_str(), nullptr, start.c_str());
      return {};
    }
  }
  webkit_web_view_load_uri(view, start.c_str());
  return {};
}

Status WebviewWindow::run_on_main_thread(std::function<void(WebviewWindow&)> fn) {
  std::weak_ptr<WebviewWindow> weak = weak_from_this();
  if (!app_.run_on_main_thread([weak, fn = std::move(fn)] {
        if (auto self = weak.lock(); self && self->parts_->window) fn(*self);
      }))
    return make_error("the event loop is gone");
  return {};
}

Status WebviewWindow::show() {
  return run_on_main_thread([](WebviewWindow& w) { gtk_widget_show_all(w.parts_->window); });
}

Status WebviewWindow::hide() {
  return run_on_main_thread([](WebviewWindow& w) { gtk_widget_hide(w.parts_->window); });
}

Status WebviewWindow::unminimize() {
  return run_on_main_thread([](WebviewWindow& w) { gtk_window_deiconify(w.gtk_window()); });
}

Status WebviewWindow::focus() {
  return run_on_main_thread([](WebviewWindow& w) {
    gtk_window_present_with_time(w.gtk_window(), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(w.webview()));
  });
}

Status WebviewWindow::set_fullscreen(bool on) {
  return run_on_main_thread([on](WebviewWindow& w) {
    if (on) {
      gtk_window_fullscreen(w.gtk_window());
    } else {
      gtk_window_unfullscreen(w.gtk_window());
    }
  });
}

Status WebviewWindow::eval(std::string script) {
  return run_on_main_thread([script = std::move(script)](WebviewWindow& w) {
    webkit_web_view_evaluate_javascript(w.webview(), script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

Status WebviewWindow::navigate(std::string url) {
  return run_on_main_thread(
      [url = std::move(url)](WebviewWindow& w) { webkit_web_view_load_uri(w.webview(), url.c_str()); });
}

Status WebviewWindow::reload() {
  return run_on_main_thread([](WebviewWindow& w) { webkit_web_view_reload(w.webview()); });
}

Status WebviewWindow::set_zoom(double factor) {
  if (!(factor > 0)) return make_error("invalid zoom factor");
  return run_on_main_thread([factor](WebviewWindow& w) { webkit_web_view_set_zoom_level(w.webview(), factor); });
}

Status WebviewWindow::set_content_filter(std::string name) {
  return run_on_main_thread([name = std::move(name)](WebviewWindow& w) {
    WindowParts& parts = *w.parts_;
    std::string id;
    for (size_t i = 0; i < parts.filter_ids.size(); ++i)
      if (w.request_.content_filters[i].name == name) id = parts.filter_ids[i];
    if (parts.filter_in_force == id) return;
    parts.filter_in_force = std::move(id);
    apply_filter(parts);
  });
}

Result<std::shared_ptr<WebviewWindow>> App::create_window(WindowRequest request) const {
  if (!on_main_thread()) return make_error("windows are created on the main thread");
  if (find_window(request.label)) return make_error("a window labelled '" + request.label + "' already exists");
  auto window = std::make_shared<WebviewWindow>(*this, std::move(request));
  if (Status s = window->realize(); !s) return s.error();
  {
    std::lock_guard lock(inner_->windows_mutex);
    inner_->windows.emplace(window->label(), window);
  }
  for (auto& p : inner_->plugins) p->on_window_created(*window);
  gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
  return window;
}

}  // namespace shell
