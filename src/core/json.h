// JSON reading and writing over nlohmann::json; objects keep their keys sorted.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

using Json = nlohmann::json;

// A JSON string literal: quote, backslash and control characters escaped, nothing else.
// Invalid UTF-8 is replaced rather than thrown on: page texts can hold anything.
std::string json_write_string(std::string_view text);

// Compact JSON array of strings.
std::string json_string_list(const std::vector<std::string>& items);

// Parses text from outside; a value nested deeper than max_depth, like any
// malformed text, gives a discarded value instead of a stack overflow.
Json json_parse_untrusted(std::string_view text, size_t max_depth = 256);

// Compact text of a value, never throwing on invalid UTF-8.
std::string json_compact(const Json& value);

}  // namespace shell
