#include "shell/notification/notification.h"

#include <glib.h>
#include <libnotify/notify.h>

#include <memory>

#include "shell/gobject.h"

namespace shell::notification {

namespace {

constexpr const char* kDefaultAppName = "Sorvanta";

// GVariant strings must be valid UTF-8 without NUL, or libnotify aborts on them.
std::string valid_text(const std::optional<std::string>& text) {
  if (!text) return {};
  g_autofree char* valid = g_utf8_make_valid(text->data(), static_cast<gssize>(text->size()));
  return valid;
}

}  // namespace

Notifier::Notifier(std::string app_name) : app_name_(std::move(app_name)) {
  if (app_name_.empty()) app_name_ = kDefaultAppName;
}

Status Notifier::show(const Notification& notification) const {
  std::lock_guard lock(mutex_);
  // The plugin initialises libnotify; a Notifier made elsewhere (tools, tests) still works.
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) return make_error("libnotify could not be initialised");

  std::string summary = valid_text(notification.title);
  std::optional<std::string> body;
  if (notification.body) body = valid_text(notification.body);

  // libnotify declares no g_autoptr cleanup for its types.
  GObjectPtr<NotifyNotification> shown(
      notify_notification_new(summary.c_str(), body ? body->c_str() : nullptr, nullptr));
  g_autoptr(GError) error = nullptr;
  if (!notify_notification_show(shown.get(), &error))
    return make_error(error && error->message ? error->message : "the notification could not be shown");
  return {};
}

Status NotificationPlugin::initialize(App& app, const Json*) {
  std::string app_name = app.context().product_name.empty() ? kDefaultAppName : app.context().product_name;
  // A failed init is not fatal: show retries it and reports the failure then.
  notify_init(app_name.c_str());
  app.try_manage(std::make_shared<Notifier>(std::move(app_name)));
  return {};
}

}  // namespace shell::notification
