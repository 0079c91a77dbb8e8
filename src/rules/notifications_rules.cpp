#include "rules/notifications_rules.h"

#include <algorithm>

#include "core/utf8.h"

namespace sorvanta_notifications {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
using Decoded = shell::Utf8Unit;

// One code point at i; each byte of an invalid sequence is consumed alone and
// counts as one character, as GLib's g_utf8_make_valid repairs them.
Decoded decode_at(std::string_view text, size_t i) {
  Decoded d = shell::utf8_decode_at(text, i);
  if (!d.valid) d.length = 1;
  return d;
}

// NUL is valid UTF-8 but cannot travel in a D-Bus string.
bool plain(const Decoded& d) { return d.valid && d.code_point != 0; }

std::string sanitized(std::string_view text) { return shell::utf8_make_valid(text, {.each_byte = true, .nul = true}); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string truncate_chars(std::string_view text, size_t n) {
  if (n == 0) return {};
  size_t count = 0, i = 0, cut = 0;
  bool clean = true;
  // Never looks past the (n+1)-th character, so huge texts cost little.
  while (i < text.size() && count <= n) {
    if (count == n - 1) cut = i;
    const Decoded d = decode_at(text, i);
    clean = clean && plain(d);
    i += d.length;
    ++count;
  }
  if (count <= n) return clean ? std::string(text) : sanitized(text);
  std::string out = sanitized(text.substr(0, cut));
  out.append(kEllipsis);
  return out;
}

namespace {

bool page_id_allowed(std::string_view id) { return !id.empty() && id.size() <= kPageIdMaxBytes; }

// Only same-origin paths: "//host" would leave the site, a backslash is read as
// a slash by URL parsers, and control characters could hide either. Invalid
// UTF-8 is refused since its characters cannot be checked.
bool route_allowed(std::string_view route) {
  if (route.empty() || route.front() != '/') return false;
  if (route.size() >= 2 && route[1] == '/') return false;
  if (route.size() > kRouteMaxBytes) return false;
  for (size_t i = 0; i < route.size();) {
    const Decoded d = decode_at(route, i);
    if (!d.valid || d.code_point == U'\\' || is_control(d.code_point)) return false;
    i += d.length;
  }
  return true;
}

}  // namespace

SendPlan send_plan(const NotificationRequest& request, bool bus_path) {
  SendPlan plan;
  // One cut of the title and of the body serves both roads.
  plan.fallback.title = truncate_chars(request.title, kTitleChars);
  if (request.body && !request.body->empty()) plan.fallback.body = truncate_chars(*request.body, kBodyChars);
  if (!bus_path) return plan;
  plan.bus = BusSend{
      .summary = plan.fallback.title,
      .body = plan.fallback.body.value_or(std::string()),
      .page_id = request.page_id && page_id_allowed(*request.page_id) ? request.page_id : std::nullopt,
      .route = request.route && route_allowed(*request.route) ? request.route : std::nullopt,
      .tag =
          request.tag && !request.tag->empty() ? std::optional(truncate_chars(*request.tag, kTagChars)) : std::nullopt,
  };
  return plan;
}

// --- Entries ---

std::vector<NotificationEntry> Entries::snapshot() const {
  std::lock_guard lock(mutex_);
  return {list_.begin(), list_.end()};
}

size_t Entries::size() const {
  std::lock_guard lock(mutex_);
  return list_.size();
}

std::optional<uint32_t> Entries::id_for_tag(std::string_view tag) const {
  std::lock_guard lock(mutex_);
  for (auto it = list_.rbegin(); it != list_.rend(); ++it)
    if (it->tag && *it->tag == tag) return it->dbus_id;
  return std::nullopt;
}

std::optional<NotificationEntry> Entries::find(uint32_t dbus_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : list_)
    if (entry.dbus_id == dbus_id) return entry;
  return std::nullopt;
}

void Entries::record(NotificationEntry entry) {
  std::lock_guard lock(mutex_);
  std::erase_if(list_, [&](const NotificationEntry& e) { return e.dbus_id == entry.dbus_id; });
  list_.push_back(std::move(entry));
  while (list_.size() > kMaxEntries) list_.pop_front();
}

bool Entries::remove(uint32_t dbus_id) {
  std::lock_guard lock(mutex_);
  return std::erase_if(list_, [&](const NotificationEntry& e) { return e.dbus_id == dbus_id; }) > 0;
}

std::optional<NotificationEntry> Entries::take(uint32_t dbus_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(list_.begin(), list_.end(), [&](const NotificationEntry& e) { return e.dbus_id == dbus_id; });
  if (it == list_.end()) return std::nullopt;
  NotificationEntry entry = std::move(*it);
  list_.erase(it);
  return entry;
}

}  // namespace sorvanta_notifications
