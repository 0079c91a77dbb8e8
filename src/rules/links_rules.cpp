/*
 * Builds what the page receives for links. deliver_script puts a link into a call of the bridge's
 * deliver entry as a JSON string. link_delivery picks that script or a queued link from the ready
 * and window flags, and queue_link caps the queue. links_from_event parses the deep-link payload
 * and refuses the whole list if any item is no parsable URL text.
 */
#include "rules/links_rules.h"

#include "core/json.h"
#include "rules/bridge_names.h"

namespace sorvanta_lib {

std::string deliver_script(std::string_view link) {
  std::string literal = shell::json_write_string(link);
  // JSON allows these two line separators raw; older script engines do not.
  std::string safe;
  for (size_t i = 0; i < literal.size(); ++i) {
    // A three-byte match becomes its six-character escape and the loop skips the two bytes after
    // it; every other byte is copied unchanged.
    if (literal.compare(i, 3, "\xE2\x80\xA8") == 0 || literal.compare(i, 3, "\xE2\x80\xA9") == 0) {
      safe += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe.push_back(literal[i]);
    }
  }
  return native_call(DELIVER_ENTRY) + safe + ")";
}

LinkDelivery link_delivery(std::string_view link, bool ready, bool has_window) {
  if (ready && has_window) return PageScript{deliver_script(link)};
  return QueuedLink{std::string(link)};
}

bool queue_link(std::vector<std::string>& queue, std::string_view link) {
  if (queue.size() >= MAX_PENDING_LINKS) return false;
  queue.emplace_back(link);
  return true;
}

std::optional<std::vector<shell::url::Url>> links_from_event(const std::string& payload) {
  // Parsing without exceptions turns malformed JSON into a discarded value, which fails the array
  // test.
  shell::Json list = shell::Json::parse(payload, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<shell::url::Url> links;
  for (const shell::Json& item : list) {
    if (!item.is_string()) return std::nullopt;
    auto parsed = shell::url::url_parse(item.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    links.push_back(std::move(parsed).value());
  }
  return links;
}

}  // namespace sorvanta_lib
