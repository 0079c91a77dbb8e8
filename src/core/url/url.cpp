// The basic URL parser as a state machine over bytes. All comparisons the
// machine makes are against ASCII, so bytes of valid UTF-8 can stand in for
// code points; the input is made valid UTF-8 first.
#include "core/url/url.h"

#include <algorithm>
#include <cstddef>

namespace shell::url {

// A URL while it is being parsed. The path is kept serialised ("/a/b") with a
// segment count, so popping and appending are cheap.
struct UrlParts {
  std::string scheme;
  std::string username;
  std::string password;
  // nullopt when the URL has no authority; an empty string is a host that is present but empty, as
  // file URLs use.
  std::optional<std::string> host;
  // Set only for a port that differs from the scheme's default.
  std::optional<std::uint16_t> port;
  // Each segment is preceded by '/', or the field holds the raw text of an opaque path.
  std::string path;
  // Count of '/'-prefixed segments; shorten_path and first_segment rely on it instead of scanning.
  std::size_t segments = 0;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // Appending "" adds a trailing slash, e.g. "/a" becomes "/a/".
  void append_segment(std::string_view s) {
    path += '/';
    path += s;
    ++segments;
  }
  std::string_view first_segment() const;
  void shorten_path();
  void clear_path() {
    path.clear();
    segments = 0;
  }
};

namespace {

// Passed to step once after the last byte, so each state can finish its pending work.
constexpr int kEof = -1;

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr char lower(int c) { return char((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c); }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Length of a "." or "%2e" (any case) that starts `s`, else 0.
std::size_t dot_length(std::string_view s) {
  if (s.starts_with('.')) return 1;
  if (s.size() >= 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E')) return 3;
  return 0;
}

bool is_single_dot(std::string_view s) {
  const std::size_t n = dot_length(s);
  return n != 0 && n == s.size();
}

bool is_double_dot(std::string_view s) {
  const std::size_t n = dot_length(s);
  // Two dot forms back to back, e.g. "..", ".%2e" or "%2E%2e".
  return n != 0 && is_single_dot(s.substr(n));
}

// Tabs and newlines go after decoding, so they cannot join the bytes around
// them into one character.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out = utf8_decode_lossy(text);
  const auto npos = std::string::npos;
  // Searching first avoids rewriting the string in the common case.
  if (out.find('\t') != npos || out.find('\n') != npos || out.find('\r') != npos) {
    std::erase_if(out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  }
  return out;
}

// Bytes that end a run a state would otherwise take one at a time.
struct StopSet {
  // has[b] is true when byte b stops take_run.
  bool has[256] = {};
  constexpr explicit StopSet(std::string_view chars) {
    for (char c : chars) has[static_cast<unsigned char>(c)] = true;
  }
};

// Special schemes also stop on '\\', which they treat as '/'.
constexpr StopSet kAuthorityStops("@/?#"), kSpecialAuthorityStops("@/\\?#");
constexpr StopSet kHostStops(":[]/?#"), kSpecialHostStops(":[]/\\?#");
constexpr StopSet kBracketedHostStops("]/?#"), kSpecialBracketedHostStops("]/\\?#");
constexpr StopSet kFileHostStops("/\\?#");
constexpr StopSet kPathStops("/?#"), kSpecialPathStops("/\\?#");
// The opaque path stops on space, so opaque_path decides how each run of spaces is written.
constexpr StopSet kOpaquePathStops(" ?#");
constexpr StopSet kQueryStops("#");
// The fragment takes the rest of the input in one run.
constexpr StopSet kNoStops("");

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace

// Empty when there are no segments, otherwise the text between the first two slashes.
std::string_view UrlParts::first_segment() const {
  if (segments == 0) return {};
  const std::string_view p = std::string_view(path).substr(1);
  return p.substr(0, p.find('/'));
}

// Drops the last segment. A file URL whose only segment is a normalized drive letter such as "c:"
// keeps it, so ".." cannot climb above the drive.
void UrlParts::shorten_path() {
  if (segments == 0) return;
  if (scheme == "file" && segments == 1 && is_normalized_windows_drive_letter(first_segment())) return;
  // Cuts at the last '/', e.g. "/a/b" becomes "/a" and "/a" becomes "".
  path.resize(path.rfind('/'));
  --segments;
}

// Runs the state machine over the cleaned input. Each handler gets one byte or kEof and may move
// p_ back to re-read that byte in a new state, or move it forward to consume a run. Results
// collect in url_, and buffer_ holds scheme, host or segment text between transitions.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  // False on failure, with the reason in error().
  bool run() {
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (;;) {
      const int c = p_ < n ? static_cast<unsigned char>(input_.data()[p_]) : kEof;
      if (!step(c)) return false;
      // Checked after step, so a state that rewinds p_ at kEof is called again with kEof in its
      // new state.
      if (p_ >= n) return true;
      ++p_;
    }
  }

  const Error& error() const { return error_; }

  const UrlParts& parts() const { return url_; }

 private:
  bool step(int c) {
    switch (state_) {
      case State::scheme_start: return scheme_start(c);
      case State::scheme: return scheme(c);
      case State::no_scheme: return no_scheme(c);
      case State::special_relative_or_authority: return special_relative_or_authority(c);
      case State::path_or_authority: return path_or_authority(c);
      case State::relative: return relative(c);
      case State::relative_slash: return relative_slash(c);
      case State::special_authority_slashes: return special_authority_slashes(c);
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(c);
      case State::authority: return authority(c);
      case State::host: return host(c);
      case State::port: return port(c);
      case State::file: return file(c);
      case State::file_slash: return file_slash(c);
      case State::file_host: return file_host(c);
      case State::path_start: return path_start(c);
      case State::path: return path(c);
      case State::opaque_path: return opaque_path(c);
      case State::query: return query(c);
      case State::fragment: return fragment(c);
    }
    return fail("unknown parser state");
  }

  bool fail(std::string_view why) {
    error_.text = "invalid URL: ";
    error_.text += why;
    return false;
  }
  bool fail(const Error& e) {
    error_ = e;
    return false;
  }

  // The bytes from the pointer up to the next stop byte; the pointer moves to
  // the last of them. Only called on a byte that is not a stop itself.
  std::string_view take_run(const StopSet& stops) {
    const char* data = input_.data();
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    std::ptrdiff_t end = p_ + 1;
    while (end < n && !stops.has[static_cast<unsigned char>(data[end])]) ++end;
    const std::string_view run = input_.substr(std::size_t(p_), std::size_t(end - p_));
    // Leaving p_ on the last byte of the run lets the increment in run land on the stop byte.
    p_ = end - 1;
    return run;
  }

  // The bytes after the current one, or empty at or past the end.
  std::string_view remaining() const {
    const auto next = std::size_t(p_) + 1;
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  std::string_view from_pointer() const { return input_.substr(std::size_t(p_)); }
  // Backslash counts as a slash only for special schemes.
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || is_slash(c) || c == '?' || c == '#'; }

  void set_scheme(std::string_view s) {
    url_.scheme = s;
    // From here on, special_ follows the scheme and picks the slash rule, the stop sets and the
    // encode sets.
    special_ = is_special_scheme(s);
  }
  void start_query() {
    // The query is empty but present, so "a?" keeps its '?' in the serialized URL.
    url_.query.emplace();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::fragment;
  }
  void copy_authority_from_base() {
    url_.username = base_->username();
    url_.password = base_->password();
    url_.host = base_->host_view();
    url_.port = base_->port();
  }
  void copy_path_from_base() {
    url_.path = base_->path_view();
    url_.opaque_path = base_->has_opaque_path();
    url_.segments = 0;
    if (!url_.opaque_path) {
      // The segment count is rebuilt from the slashes in the base path.
      for (char ch : url_.path) url_.segments += ch == '/';
    }
  }
  void copy_query_from_base() { url_.query = base_->query_view(); }

  bool scheme_start(int c) {
    if (is_alpha(c)) {
      buffer_ += lower(c);
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      // Stepping back makes no_scheme see this same byte after the increment in run.
      --p_;
    }
    return true;
  }

  bool scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += lower(c);
      return true;
    }
    if (c != ':') {
      // Not a scheme after all: read the whole input as relative.
      buffer_.clear();
      state_ = State::no_scheme;
      // Set to -1 so that the increment in run restarts at byte 0.
      p_ = -1;
      return true;
    }
    set_scheme(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special_ && base_ && base_->scheme() == url_.scheme) {
      state_ = State::special_relative_or_authority;
    } else if (special_) {
      state_ = State::special_authority_slashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::path_or_authority;
      ++p_;
    } else {
      url_.opaque_path = true;
      state_ = State::opaque_path;
    }
    return true;
  }

  bool no_scheme(int c) {
    // Without a base, or against a base with an opaque path, only a fragment-only input such as
    // "#x" can resolve.
    if (!base_ || (base_->has_opaque_path() && c != '#')) return fail("missing scheme");
    if (base_->has_opaque_path()) {
      set_scheme(base_->scheme());
      copy_path_from_base();
      copy_query_from_base();
      start_fragment();
    } else {
      state_ = base_->scheme() == "file" ? State::file : State::relative;
      --p_;
    }
    return true;
  }

  bool special_relative_or_authority(int c) {
    if (c == '/' && remaining().starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++p_;
    } else {
      state_ = State::relative;
      --p_;
    }
    return true;
  }

  bool path_or_authority(int c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --p_;
    }
    return true;
  }

  // Every branch except a slash copies the base's authority, path and query. A following path
  // drops the base's query and last segment, e.g. base path "/a/b" with input "c" gives "/a/c".
  bool relative(int c) {
    set_scheme(base_->scheme());
    if (is_slash(c)) {
      state_ = State::relative_slash;
      return true;
    }
    copy_authority_from_base();
    copy_path_from_base();
    copy_query_from_base();
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      url_.shorten_path();
      state_ = State::path;
      --p_;
    }
    return true;
  }

  bool relative_slash(int c) {
    if (special_ && (c == '/' || c == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      state_ = State::authority;
    } else {
      copy_authority_from_base();
      state_ = State::path;
      --p_;
    }
    return true;
  }

  // Accepts "//" after a special scheme but also goes on without it, so "http:example.com" reaches
  // the same authority.
  bool special_authority_slashes(int c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && remaining().starts_with('/')) {
      ++p_;
    } else {
      --p_;
    }
    return true;
  }

  // Any number of slashes and backslashes is skipped before the authority.
  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::authority;
      --p_;
    }
    return true;
  }

  // Everything before the last '@' is userinfo, '@'s within it included.
  bool authority(int c) {
    // Recorded at the first authority byte, so that the userinfo can be cut from input_ later.
    if (!authority_start_) authority_start_ = p_;
    if (c == '@') {
      last_at_ = p_;
    } else if (ends_authority(c)) {
      if (!last_at_) {
        // With no '@', the pointer rewinds to the start of the authority and the whole authority
        // is re-read as host.
        p_ = *authority_start_ - 1;
      } else {
        if (*last_at_ + 1 == p_) return fail("missing host");
        const std::string_view userinfo =
            input_.substr(std::size_t(*authority_start_), std::size_t(*last_at_ - *authority_start_));
        // The first ':' splits the username from the password, so any later colons belong to the
        // password.
        const auto colon = userinfo.find(':');
        percent_encode(url_.username, userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos) {
          percent_encode(url_.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
        }
        // Resuming after the last '@' makes the host state start at the first host byte.
        p_ = *last_at_;
      }
      state_ = State::host;
    } else {
      // Skips over bytes that cannot end the authority; a stop byte is handled on the next step.
      take_run(special_ ? kSpecialAuthorityStops : kAuthorityStops);
    }
    return true;
  }

  bool set_host_from_buffer() {
    // Non-special schemes get an opaque host.
    auto h = parse_host(buffer_, !special_);
    if (!h) return fail(h.error());
    url_.host = std::move(h).value();
    buffer_.clear();
    return true;
  }

  bool host(int c) {
    // A ':' inside brackets belongs to an IPv6 address, not to the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("missing host");
      state_ = State::port;
      return set_host_from_buffer();
    }
    if (ends_authority(c)) {
      --p_;
      if (special_ && buffer_.empty()) return fail("missing host");
      state_ = State::path_start;
      return set_host_from_buffer();
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    if (inside_brackets_) {
      buffer_ += take_run(special_ ? kSpecialBracketedHostStops : kBracketedHostStops);
    } else {
      buffer_ += take_run(special_ ? kSpecialHostStops : kHostStops);
    }
    return true;
  }

  bool port(int c) {
    if (is_digit(c)) {
      port_digits_ = true;
      // Capped at 65536 so that long digit runs cannot overflow and still fail the range check
      // below, e.g. "99999" caps and is rejected.
      port_value_ = std::min<std::uint32_t>(port_value_ * 10 + std::uint32_t(c - '0'), 65536);
      return true;
    }
    if (!ends_authority(c)) return fail("invalid port");
    if (port_digits_) {
      if (port_value_ > 65535) return fail("port out of range");
      const auto value = static_cast<std::uint16_t>(port_value_);
      url_.port = value == default_port(url_.scheme) ? std::nullopt : std::optional<std::uint16_t>(value);
    }
    state_ = State::path_start;
    // Stepping back lets path_start re-read the byte that ended the port.
    --p_;
    return true;
  }

  // The host starts out present but empty. With a file base, input that does not start with a
  // slash inherits the base's host, path and query the way relative does, except that a leading
  // drive letter clears the path.
  bool file(int c) {
    set_scheme("file");
    url_.host.emplace();
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
      return true;
    }
    if (!base_ || base_->scheme() != "file") {
      state_ = State::path;
      --p_;
      return true;
    }
    url_.host = base_->host_view();
    copy_path_from_base();
    copy_query_from_base();
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(from_pointer())) {
        url_.shorten_path();
      } else {
        url_.clear_path();
      }
      state_ = State::path;
      --p_;
    }
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
      return true;
    }
    if (base_ && base_->scheme() == "file") {
      url_.host = base_->host_view();
      if (!starts_with_windows_drive_letter(from_pointer())) {
        const std::string_view base_path = base_->path_view();
        if (!base_path.empty()) {
          // This is the first segment of the base path; a normalized drive letter there is carried
          // over when the input has none.
          const std::string_view first = base_path.substr(1, base_path.find('/', 1) - 1);
          if (is_normalized_windows_drive_letter(first)) url_.append_segment(first);
        }
      }
    }
    state_ = State::path;
    --p_;
    return true;
  }

  bool file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += take_run(kFileHostStops);
      return true;
    }
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      // The drive letter stays in the buffer and becomes the first segment.
      state_ = State::path;
      return true;
    }
    state_ = State::path_start;
    if (buffer_.empty()) {
      url_.host.emplace();
      return true;
    }
    if (!set_host_from_buffer()) return false;
    // A host of "localhost" becomes the empty host.
    if (url_.host == "localhost") url_.host.emplace();
    return true;
  }

  bool path_start(int c) {
    if (special_) {
      state_ = State::path;
      if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      state_ = State::path;
      if (c != '/') --p_;
    }
    return true;
  }

  bool path(int c) {
    const bool slash = is_slash(c);
    // Path bytes are gathered into buffer_ as one encoded segment until a slash, '?', '#' or the
    // end.
    if (!slash && c != kEof && c != '?' && c != '#') {
      percent_encode(buffer_, take_run(special_ ? kSpecialPathStops : kPathStops), EncodeSet::path);
      return true;
    }
    // A double dot removes the last segment, and without a following slash it leaves a trailing
    // empty one, e.g. "/a/b/.." gives "/a/".
    if (is_double_dot(buffer_)) {
      url_.shorten_path();
      if (!slash) url_.append_segment("");
    } else if (is_single_dot(buffer_)) {
      if (!slash) url_.append_segment("");
    } else {
      // A first file segment such as "c|" is normalized to "c:".
      if (url_.segments == 0 && url_.scheme == "file" && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.append_segment(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    }
    return true;
  }

  bool opaque_path(int c) {
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c == ' ') {
      // Only the space right before '?' or '#' is encoded, so that it cannot
      // be lost as trailing space.
      const auto end = static_cast<std::ptrdiff_t>(input_.size());
      // E.g. "a  ?q" keeps one space and writes "%20" before the '?'.
      std::ptrdiff_t last = p_;
      while (last + 1 < end && input_.data()[last + 1] == ' ') ++last;
      url_.path.append(std::size_t(last - p_), ' ');
      p_ = last;
      const std::string_view rest = remaining();
      url_.path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
    } else if (c != kEof) {
      // Non-space bytes are escaped with the c0_control set only.
      percent_encode(url_.path, take_run(kOpaquePathStops), EncodeSet::c0_control);
    }
    return true;
  }

  bool query(int c) {
    if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      // Special schemes also escape the apostrophe, through special_query.
      percent_encode(*url_.query, take_run(kQueryStops), special_ ? EncodeSet::special_query : EncodeSet::query);
    }
    return true;
  }

  bool fragment(int c) {
    if (c != kEof) percent_encode(*url_.fragment, take_run(kNoStops), EncodeSet::fragment);
    return true;
  }

  std::string_view input_;
  const Url* base_;
  UrlParts url_;
  State state_ = State::scheme_start;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  Error error_;
  bool special_ = false;
  std::optional<std::ptrdiff_t> authority_start_;
  std::optional<std::ptrdiff_t> last_at_;
  bool inside_brackets_ = false;
  bool port_digits_ = false;
  std::uint32_t port_value_ = 0;
};

// The parser's views point into cleaned, which lives until serialization has copied what it needs
// into the new Url.
Result<Url> url_parse(std::string_view input, const Url* base) {
  const std::string cleaned = clean_input(input);
  Parser parser(cleaned, base);
  if (!parser.run()) return parser.error();
  return Url::serialize(parser.parts());
}

// Builds href_ in one pass and records the begin and end offsets of each component, so the
// accessors return slices of href_ without parsing again.
Url Url::serialize(const UrlParts& u) {
  Url out;
  std::string& h = out.href_;
  h.reserve(u.scheme.size() + u.username.size() + u.password.size() + (u.host ? u.host->size() : 0) + u.path.size() +
            (u.query ? u.query->size() : 0) + (u.fragment ? u.fragment->size() : 0) + 16);
  h += u.scheme;
  out.scheme_end_ = h.size();
  h += ':';
  auto mark = [&h](Span& span, std::string_view text) {
    span.begin = h.size();
    h += text;
    span.end = h.size();
  };
  if (u.host) {
    h += "//";
    // Userinfo is written when either part is non-empty, so an empty username with a password
    // gives "//:pw@".
    if (!u.username.empty() || !u.password.empty()) {
      mark(out.username_, u.username);
      if (!u.password.empty()) {
        h += ':';
        mark(out.password_, u.password);
      }
      h += '@';
    }
    out.has_host_ = true;
    mark(out.host_, *u.host);
    if (u.port) {
      h += ':';
      h += std::to_string(*u.port);
    }
    out.port_ = u.port;
  } else if (!u.opaque_path && u.segments > 1 && u.path.starts_with("//")) {
    // Without it the first empty segment would read back as a host.
    h += "/.";
  }
  out.opaque_path_ = u.opaque_path;
  mark(out.path_, u.path);
  if (u.query) {
    h += '?';
    out.has_query_ = true;
    mark(out.query_, *u.query);
  }
  if (u.fragment) {
    h += '#';
    out.has_fragment_ = true;
    mark(out.fragment_, *u.fragment);
  }
  return out;
}

std::optional<std::string_view> Url::host_view() const {
  if (!has_host_) return std::nullopt;
  return view(host_);
}

std::optional<std::string_view> Url::query_view() const {
  if (!has_query_) return std::nullopt;
  return view(query_);
}

std::optional<std::string> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string(view(host_));
}

std::optional<std::string> Url::query() const {
  if (!has_query_) return std::nullopt;
  return std::string(view(query_));
}

std::optional<std::string> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string(view(fragment_));
}

// Splits the stored path at '/', e.g. "/a//b" gives {"a", "", "b"}; an empty path gives an empty
// list, and an opaque path gives nullopt.
std::optional<std::vector<std::string>> Url::path_segments() const {
  if (opaque_path_) return std::nullopt;
  std::vector<std::string> out;
  std::string_view p = path_view();
  while (!p.empty()) {
    p.remove_prefix(1);
    const auto slash = p.find('/');
    out.emplace_back(p.substr(0, slash));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash);
  }
  return out;
}

// A blob URL takes the origin of the http(s) URL in its path. Schemes without a default port, file
// included, give "null".
std::string Url::origin() const {
  const std::string_view s = scheme();
  if (s == "blob") {
    const auto inner = url_parse(path_view());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (!default_port(s)) return "null";
  // Scheme, "://", host and port: exactly the href up to the path.
  std::string out(view(0, host_.end));
  out.erase(scheme_end_ + 3, host_.begin - (scheme_end_ + 3));
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::Api::protocol() const { return std::string(url_.scheme()) + ':'; }

// The host followed by ":port" when a non-default port is stored, or empty when there is no host.
std::string Url::Api::host() const {
  std::string out = url_.host().value_or("");
  if (url_.has_host_ && url_.port_) {
    out += ':';
    out += std::to_string(*url_.port_);
  }
  return out;
}

std::string Url::Api::port() const { return url_.port_ ? std::to_string(*url_.port_) : std::string(); }

// Gives an empty string both for no query and for an empty one, so "a?" and "a" return the same.
std::string Url::Api::search() const {
  const auto q = url_.query_view();
  return q && !q->empty() ? '?' + std::string(*q) : std::string();
}

// Like search: an absent fragment and an empty one both give an empty string.
std::string Url::Api::hash() const {
  if (!url_.has_fragment_ || url_.fragment_.begin == url_.fragment_.end) return {};
  return '#' + std::string(url_.view(url_.fragment_));
}

// Returns an empty string when the URL has no host.
std::string url_host(const Url& url) { return url.host().value_or(""); }

}  // namespace shell::url
