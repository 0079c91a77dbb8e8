#include "core/json.h"

#include "core/utf8.h"

namespace shell {

std::string json_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at i, or -1.
int escape_unit(std::string_view t, size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(t[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Pages hold UTF-16 text, which may carry an unpaired surrogate (a cut emoji);
// it reads as U+FFFD rather than failing the whole message.
std::string mend_lone_surrogates(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    int u = escape_unit(t, i);
    if (u >= 0xd800 && u <= 0xdbff) {
      int low = escape_unit(t, i + 6);
      if (low >= 0xdc00 && low <= 0xdfff) {
        out.append(t.substr(i, 12));
        i += 12;
        continue;
      }
    }
    if (u >= 0xd800 && u <= 0xdfff) {
      out += "\\ufffd";
      i += 6;
      continue;
    }
    if (t[i] == '\\' && i + 1 < t.size()) {
      out.append(t.substr(i, 2));
      i += 2;
      continue;
    }
    out.push_back(t[i++]);
  }
  return out;
}

}  // namespace

Json json_parse_untrusted(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return Json(Json::value_t::discarded);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  if (text.find("\\u") != std::string_view::npos) return Json::parse(mend_lone_surrogates(text), nullptr, false);
  return Json::parse(text, nullptr, false);
}

// The repair is ours, so that a text reads the same in a script as in a URL;
// json_compact's own replacing only guards values built elsewhere.
std::string json_write_string(std::string_view text) { return json_compact(Json(utf8_make_valid(text))); }

std::string json_string_list(const std::vector<std::string>& items) { return json_compact(Json(items)); }

}  // namespace shell
