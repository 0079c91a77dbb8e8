#include "shell/notification/notification.h"

#include <glib.h>
#include <libnotify/notify.h>

#include <atomic>
#include <memory>
#include <thread>

#include "shell/callback.h"
#include "shell/glib_error.h"
#include "shell/gobject.h"

namespace shell::notification {

namespace {

// GVariant strings must be valid UTF-8 without NUL, or libnotify aborts on them.
std::string valid_text(const std::optional<std::string>& text) {
  if (!text) return {};
  g_autofree char* valid = g_utf8_make_valid(text->data(), static_cast<gssize>(text->size()));
  return valid;
}

// libnotify's state is process-wide, so one lock serialises every show.
std::mutex& libnotify_mutex() {
  static std::mutex mutex;
  return mutex;
}

Status show_now(const std::string& app_name, const Notification& notification) {
  std::lock_guard lock(libnotify_mutex());
  // The plugin initialises libnotify; a Notifier made elsewhere (tools, tests) still works.
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return make_error("libnotify could not be initialised");

  std::string summary = valid_text(notification.title);
  std::optional<std::string> body;
  if (notification.body) body = valid_text(notification.body);

  // libnotify declares no g_autoptr cleanup for its types.
  GObjectPtr<NotifyNotification> shown(
      notify_notification_new(summary.c_str(), body ? body->c_str() : nullptr, nullptr));
  g_autoptr(GError) error = nullptr;
  if (!notify_notification_show(shown.get(), &error))
    return error_from(error, "", "the notification could not be shown");
  return {};
}

struct ContextUnref {
  void operator()(GMainContext* c) const noexcept { g_main_context_unref(c); }
};

// One answer for one show, delivered on the asker's context: by the worker or
// by the deadline's timer, whichever comes first.
struct Once : std::enable_shared_from_this<Once> {
  std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_ref_thread_default()};
  ShowDone done;
  std::atomic<bool> fired{false};
  std::mutex timer_mutex;
  GSource* timer = nullptr;

  void fire(Status status) {
    if (fired.exchange(true)) return;
    {
      std::lock_guard lock(timer_mutex);
      if (timer) {
        g_source_destroy(timer);
        g_source_unref(timer);
        timer = nullptr;
      }
    }
    invoke(context.get(), "the end of a notification's show",
           [once = shared_from_this(), status = std::move(status)]() mutable {
             if (once->done) once->done(std::move(status));
           });
  }

  bool expired(std::chrono::steady_clock::time_point deadline) const {
    return fired.load() || std::chrono::steady_clock::now() >= deadline;
  }
};

}  // namespace

// libnotify's one proxy delivers its signals (among them the service's change
// of owner, which it must see to reach a restarted service) to the context of
// the thread that made it: this thread's, which always runs. One per process,
// as libnotify's state is.
class LibnotifyThread {
 public:
  static LibnotifyThread& get() {
    static LibnotifyThread* thread = new LibnotifyThread();  // lives as long as the process
    return *thread;
  }

  void post(std::function<void()> job) { invoke(context_.get(), "a notification's show", std::move(job)); }

 private:
  LibnotifyThread() : context_(g_main_context_new()) {
    GMainContext* context = g_main_context_ref(context_.get());
    std::thread([context] {
      g_main_context_push_thread_default(context);
      g_autoptr(GMainLoop) loop = g_main_loop_new(context, FALSE);
      g_main_loop_run(loop);
    }).detach();
  }
  std::unique_ptr<GMainContext, ContextUnref> context_;
};

Notifier::Notifier(std::string app_name) : app_name_(std::move(app_name)) {}

Status Notifier::show(const Notification& notification) const { return show_now(app_name_, notification); }

void Notifier::show_async(Notification notification, std::chrono::steady_clock::time_point deadline,
                          ShowDone done) const {
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return once->fire(make_error(kTimedOut));
  {
    std::lock_guard lock(once->timer_mutex);
    once->timer = g_timeout_source_new(static_cast<guint>(left.count()));
    set_source_callback(once->timer, "a notification's deadline", [weak = std::weak_ptr<Once>(once)]() -> gboolean {
      if (auto self = weak.lock()) self->fire(make_error(kTimedOut));
      return G_SOURCE_REMOVE;
    });
    g_source_attach(once->timer, once->context.get());
  }
  LibnotifyThread::get().post([app_name = app_name_, notification = std::move(notification), deadline, once] {
    // Its asker has had the time-out already: showing it now would be a surprise.
    if (once->expired(deadline)) return once->fire(make_error(kTimedOut));
    once->fire(show_now(app_name, notification));
  });
}

Status NotificationPlugin::initialize(App& app, const Json*) {
  const Context& context = app.context();
  std::string app_name = context.product_name.empty() ? context.main_binary_name : context.product_name;
  // A failed init is not fatal: show retries it and reports the failure then.
  notify_init(app_name.c_str());
  app.try_manage(std::make_shared<Notifier>(std::move(app_name)));
  return {};
}

}  // namespace shell::notification
