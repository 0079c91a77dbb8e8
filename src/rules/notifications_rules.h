// What a notification may carry and what is remembered of it, over plain
// values: what one send sends, the list of the newest kMaxEntries, and the
// events a click or a close makes. No GIO: notifications.h talks to the bus.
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

// What goes to the notification service's Notify, and what is remembered of
// it once the service names its id.
struct BusSend {
  std::string summary;                                // the title cut to kTitleChars
  std::string body;                                   // the body cut to kBodyChars; "" without one
  std::optional<std::string> page_id = std::nullopt;  // 1 to kPageIdMaxBytes bytes, else none
  std::optional<std::string> route = std::nullopt;    // a same-origin path, else none
  // Cut to kTagChars; none for an empty one. Sends of one tag go in order,
  // each replacing the newest shown with it.
  std::optional<std::string> tag = std::nullopt;
  bool operator==(const BusSend&) const = default;
};

// What the shell's own notifier shows: no click-through, so nothing of the
// page's ids comes along.
struct FallbackSend {
  std::string title;                               // cut to kTitleChars
  std::optional<std::string> body = std::nullopt;  // cut to kBodyChars; unset when absent or empty
  bool operator==(const FallbackSend&) const = default;
};

// Everything one send sends, decided once: the bus part only when the
// session-bus path is in use, and the fallback for when there is none or its
// call fails. Without the bus path the page id, route and tag are dropped
// unexamined.
struct SendPlan {
  std::optional<BusSend> bus = std::nullopt;
  FallbackSend fallback;
  bool operator==(const SendPlan&) const = default;
};

SendPlan send_plan(const NotificationRequest& request, bool bus_path);

enum class NotificationEventKind { Clicked, Closed };

struct NotificationEvent {
  NotificationEventKind kind = NotificationEventKind::Clicked;
  std::optional<std::string> page_id;
  std::optional<std::string> route;
  std::optional<std::string> tag;
};

}  // namespace sorvanta_notifications
