// What a notification may carry and what is remembered of it, over plain
// values: the field limits and rules, the list of the newest kMaxEntries, and
// the events a click or a close makes. No GIO: notifications.h talks to the bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta_notifications {

inline constexpr size_t kMaxEntries = 200;
inline constexpr size_t kTitleChars = 120;
inline constexpr size_t kBodyChars = 400;
inline constexpr size_t kTagChars = 200;
inline constexpr size_t kPageIdMaxBytes = 64;
inline constexpr size_t kRouteMaxBytes = 2048;

// What a notification asks to show; only the title is required. The page id
// comes back with a click or a close, the route is where a click leads in the
// web app, and a later notification with the same tag replaces this one.
struct NotificationRequest {
  std::string title;
  std::optional<std::string> body = std::nullopt;
  std::optional<std::string> page_id = std::nullopt;
  std::optional<std::string> route = std::nullopt;
  std::optional<std::string> tag = std::nullopt;
};

struct NotificationEntry {
  uint32_t dbus_id = 0;
  std::optional<std::string> page_id;
  std::optional<std::string> route;
  std::optional<std::string> tag;
};

// The notifications the service showed, oldest first: at most kMaxEntries,
// never two with one dbus_id.
class Entries {
 public:
  std::vector<NotificationEntry> snapshot() const;
  size_t size() const;
  // Newest first, so a tag reused after the server dropped an id still replaces the latest.
  std::optional<uint32_t> id_for_tag(std::string_view tag) const;
  std::optional<NotificationEntry> find(uint32_t dbus_id) const;
  // Removes any entry with the id, appends, then drops the oldest beyond kMaxEntries.
  void record(NotificationEntry entry);
  bool remove(uint32_t dbus_id);
  // Removes the entry with the id and hands it over, in one hold of the lock.
  std::optional<NotificationEntry> take(uint32_t dbus_id);

 private:
  mutable std::mutex mutex_;
  std::deque<NotificationEntry> list_;
};

// At most n code points; a longer text becomes its first n-1 followed by "…".
// Each byte outside a valid UTF-8 sequence, and each NUL, counts as
// one character and comes out as U+FFFD: the result is always a valid D-Bus string.
std::string truncate_chars(std::string_view text, size_t n);

// The rules page ids, routes and tags pass before they are remembered.
bool page_id_allowed(std::string_view id);
bool route_allowed(std::string_view route);
std::optional<std::string> accepted_page_id(const std::optional<std::string>& id);
std::optional<std::string> accepted_route(const std::optional<std::string>& route);
std::optional<std::string> accepted_tag(const std::optional<std::string>& tag);

enum class NotificationEventKind { Clicked, Closed };

struct NotificationEvent {
  NotificationEventKind kind = NotificationEventKind::Clicked;
  std::optional<std::string> page_id;
  std::optional<std::string> route;
  std::optional<std::string> tag;
};

}  // namespace sorvanta_notifications
