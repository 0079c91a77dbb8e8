// Links as the page receives them, over plain values: the delivery script
// and the deep-link event's payload. lib/links.h hands them to the window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.h"

namespace sorvanta_lib {

// The script that hands one link to the page's bridge.
std::string deliver_script(std::string_view link);

// The payload of the deep-link event: the URLs, or none when it is no JSON
// list of URL texts.
std::optional<std::vector<shell::url::Url>> links_from_event(const std::string& payload);

}  // namespace sorvanta_lib
