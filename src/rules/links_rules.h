// Links as the page receives them, over plain values: the delivery script,
// where a link goes, and the deep-link event's payload. lib/links.h carries
// them out on the window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/url/url.h"

namespace sorvanta_lib {

// A script for the main window's page.
struct PageScript {
  std::string script;
  bool operator==(const PageScript&) const = default;
};

// A link kept in ShellState's pending_links until the page's next handshake.
struct QueuedLink {
  std::string link;
  bool operator==(const QueuedLink&) const = default;
};

using LinkDelivery = std::variant<PageScript, QueuedLink>;

// The script that hands one link to the page's bridge.
std::string deliver_script(std::string_view link);

// A link goes into the page at once only when the main window exists and its
// page has done its handshake; else it waits in the queue.
LinkDelivery link_delivery(std::string_view link, bool ready, bool has_window);

// How many links wait for the handshake at most; a link that finds the queue
// full is dropped. Any program on the session bus can hand links over as second
// launches, as fast as it likes: while the page is not ready, a queue without a
// bound would take all the memory. The same figure as the launches the
// single-instance service holds during start-up.
inline constexpr size_t MAX_PENDING_LINKS = 1024;

// Appends the link while the queue has room; whether it did.
bool queue_link(std::vector<std::string>& queue, std::string_view link);

// The payload of the deep-link event: the URLs, or none when it is no JSON
// list of URL texts.
std::optional<std::vector<shell::url::Url>> links_from_event(const std::string& payload);

}  // namespace sorvanta_lib
