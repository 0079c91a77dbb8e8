// URL parsing as browsers do it, so that navigation decisions made here agree
// with what the web engine will load.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"

namespace shell::url {

using shell::Error;
using shell::Result;

enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
};

// Appends `in` to `out`, percent-encoding bytes in `set`; bytes >= 0x80 are
// always encoded, which is UTF-8 percent-encoding when `in` is valid UTF-8.
void percent_encode(std::string& out, std::string_view in, EncodeSet set);
std::string percent_decode(std::string_view in);
// Valid UTF-8, with each maximal invalid subsequence of `in` as one U+FFFD
// (shell::utf8_make_valid, as the URL Standard decodes).
std::string utf8_decode_lossy(std::string_view in);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Host parser: `input` is what sits between the authority and the port.
// Returns the serialised host. `is_opaque` is true for non-special schemes.
Result<std::string> parse_host(std::string_view input, bool is_opaque);
// UTF-8 domain to its ASCII form (IDNA, non-strict); forbidden code points fail.
Result<std::string> domain_to_ascii(std::string_view domain);

class Url;
struct UrlParts;

// Parses `input` (any bytes; invalid UTF-8 reads as U+FFFD) against `base`.
Result<Url> url_parse(std::string_view input, const Url* base = nullptr);

class Url {
 public:
  // The getters of the web's URL object, as strings.
  class Api {
   public:
    explicit Api(const Url& url) : url_(url) {}
    std::string href() const { return std::string(url_.href()); }
    std::string origin() const { return url_.origin(); }
    std::string protocol() const;
    std::string username() const { return url_.username(); }
    std::string password() const { return url_.password(); }
    std::string host() const;
    std::string hostname() const { return url_.host().value_or(""); }
    std::string port() const;
    std::string pathname() const { return url_.path(); }
    std::string search() const;
    std::string hash() const;

   private:
    const Url& url_;
  };

  std::string_view href() const { return href_; }
  std::string_view scheme() const { return view(0, scheme_end_); }
  std::string username() const { return std::string(view(username_)); }
  std::string password() const { return std::string(view(password_)); }
  std::optional<std::string> host() const;
  std::optional<std::uint16_t> port() const { return port_; }
  std::string path() const { return std::string(path_view()); }
  std::optional<std::vector<std::string>> path_segments() const;
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;
  std::string origin() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return is_special_scheme(scheme()); }

  Api api() const { return Api(*this); }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  friend class Parser;
  friend Result<Url> url_parse(std::string_view, const Url*);
  static Url serialize(const UrlParts& parts);

  std::string_view view(std::size_t begin, std::size_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  std::string_view view(Span s) const { return view(s.begin, s.end); }
  std::string_view path_view() const { return view(path_); }
  std::optional<std::string_view> host_view() const;
  std::optional<std::string_view> query_view() const;

  std::string href_;
  std::size_t scheme_end_ = 0;
  Span username_, password_, host_, path_, query_, fragment_;
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
};

// Host text, or "" when the URL has none.
std::string url_host(const Url& url);

}  // namespace shell::url
