// Windows and their webviews, addressed by label; the four webview hooks.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/webview_events.h"
#include "shell/app.h"
#include "shell/content_filter.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

using NavigationHook = std::function<NavigationVerdict(const NavigationRequest& request)>;
// A page asked for a new window; the shell never opens one.
using NewWindowHook = std::function<void(const std::string& url)>;
// true lets the download go on.
using DownloadHook = std::function<bool(DownloadEvent& event)>;
using PageLoadHook = std::function<void(WebviewWindow& window, const PageLoadEvent& event)>;

struct WindowRequest {
  std::string label;
  std::string title;
  // A path of the shell's local origin ("index.html") or an absolute URL.
  std::string start_page;
  // An http(s) URL that the start page will ask for first: its connection is opened
  // while the page starts. Empty: none.
  std::string warm_up;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = false;
  // Injected into the top frame only, at document start, in this order after the shell's own.
  std::vector<std::string> init_scripts;
  // Filters the window can put in force (set_content_filter), the first from the start.
  // Until it is in force, web-page navigations wait for it, kContentFilterWaitMs at most.
  std::vector<ContentFilter> content_filters;
  // A page that comes back from the back-forward cache loads no request and gets no
  // response: neither the filters nor the navigation hook's later stages see it.
  bool back_forward_cache = true;
  // Folders the filters are compiled into and kept in, the first that works; by default the
  // user's cache folder, then the session's runtime folder for this run (a full disk).
  std::vector<std::string> content_filter_stores;
  // The filters could not be put in force; the window goes on without them.
  std::function<void(const std::string& error)> on_content_filter_error;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  DownloadHook on_download;
  PageLoadHook on_page_load;
};

struct WindowParts;

inline constexpr int kContentFilterWaitMs = 5000;

class WebviewWindow : public std::enable_shared_from_this<WebviewWindow> {
 public:
  WebviewWindow(App app, WindowRequest request);
  ~WebviewWindow();

  const std::string& label() const { return label_; }
  const App& app() const { return app_; }

  // Requests that may come from any thread; they run on the main thread.
  Status show();
  Status hide();
  Status unminimize();
  Status focus();
  Status set_fullscreen(bool on);
  // Main thread only: the state the window last reported.
  bool is_fullscreen() const { return fullscreen_; }
  Status eval(std::string script);
  Status navigate(std::string url);
  Status reload();
  Status set_zoom(double factor);
  // Puts the request's filter of that name in force, alone; an unknown name puts none.
  Status set_content_filter(std::string name);

  // The URL of the document last committed in the main frame: not the target of
  // a navigation that has only started.
  std::string committed_url() const;

  // Main thread only.
  GtkWindow* gtk_window() const;
  WebKitWebView* webview() const;
  const WindowRequest& request() const { return request_; }
  void set_committed_url(std::string url);
  // Between a main-document load's start and its end: whether it has committed.
  bool loading = false;
  bool committed_since_start = false;
  // The load failed in a way that makes the webview show its error page next.
  bool error_page_follows = false;
  // The warm-up load's URL as WebKit holds it, until its decision or the first commit.
  std::string warm_up_pending;
  // Where the main document's load in flight is headed: its request, or where a redirect sent it.
  std::string main_target;
  // What was loaded once more after the filter stopped it, until a load commits.
  std::string reloaded_after_block;
  // The widgets and what the window keeps of WebKit's objects (window.cpp's own).
  WindowParts& parts() const { return *parts_; }
  void set_fullscreen_state(bool on) { fullscreen_ = on; }

  Status realize();
  // The toplevel's destroy: tells the handlers, then lets go of the widgets and leaves the app's list.
  void on_destroyed();

 private:
  // At once on the main thread, else posted there; the window may be gone by then.
  Status run_on_main_thread(std::function<void(WebviewWindow&)> fn);

  App app_;
  std::string label_;
  WindowRequest request_;
  std::unique_ptr<WindowParts> parts_;
  mutable std::mutex url_mutex_;
  std::string committed_url_;
  bool fullscreen_ = false;
};

}  // namespace shell
