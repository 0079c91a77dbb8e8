/*
 * Writes JSON as one compact line, replacing invalid UTF-8 in strings instead of throwing.
 */
#include "shell/json.h"

namespace shell {

std::string json_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string json_write_string(std::string_view text) { return json_compact(Json(std::string(text))); }

std::string json_string_list(const std::vector<std::string>& items) { return json_compact(Json(items)); }

}  // namespace shell
