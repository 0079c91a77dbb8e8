/*
 * Checks commands against capabilities. capability_from_json validates one capability's JSON.
 * resolve expands each capability's permissions into per-command lists of grants in a Resolved
 * table. is_allowed answers a caller's command against that table. A grant ties one context
 * (local, or one compiled URL pattern) to label globs for windows and webviews, and both labels
 * and URL components go through the one matcher, glob_match.
 */
#include "core/acl.h"

namespace shell::acl {

namespace {

// Worked case: "a*c" against "abbc" matches 'a', then the star records mark 1; 'c' fails on each
// 'b', so ti moves to 2 and then 3, retrying just after the star, and 'c' matches at 3 with the
// pattern used up. A later star replaces the earlier backtrack point.
bool glob_match(std::string_view p, std::string_view t) {
  // Iterative matcher with one backtrack point: linear in practice, never exponential.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    // The star first: a "*" in the text is just a character for it to cover.
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      // The star takes one more character, and matching resumes from the pattern character after
      // it.
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// A missing key gives an empty list; a key that is not an array of strings is an error.
Result<std::vector<std::string>> string_list(const Json& doc, const char* key) {
  std::vector<std::string> out;
  auto it = doc.find(key);
  if (it == doc.end()) return out;
  if (!it->is_array()) return make_error(std::string("capability key '") + key + "' is not a list");
  for (const Json& v : *it) {
    if (!v.is_string()) return make_error(std::string("capability key '") + key + "' holds a non-text item");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A local grant serves only local callers; a remote grant needs a non-local caller with a URL that
// its pattern matches.
bool context_matches(const Grant& g, const Caller& c) {
  if (!g.remote) return c.local;
  return !c.local && c.url && g.remote->matches(*c.url);
}

// A grant with neither window nor webview globs matches no caller.
bool label_matches(const Grant& g, const Caller& c) {
  for (const Glob& w : g.windows)
    if (w.matches(c.window)) return true;
  for (const Glob& w : g.webviews)
    if (w.matches(c.webview)) return true;
  return false;
}

}  // namespace

Result<Glob> Glob::compile(std::string pattern) {
  if (pattern.empty()) return make_error("empty label pattern");
  Glob g;
  g.pattern_ = std::move(pattern);
  return g;
}

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

Result<UrlPattern> UrlPattern::compile(const std::string& text) {
  auto sep = text.find("://");
  // sep == 0 refuses a text such as "://host", whose scheme is empty.
  if (sep == std::string::npos || sep == 0) return make_error("URL pattern without a scheme: " + text);
  Components c;
  c.protocol = text.substr(0, sep);
  std::string rest = text.substr(sep + 3);
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  // Without a path the pathname is "/", which, having no wildcard, matches only the path "/".
  c.pathname = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority.find('@') != std::string::npos || authority.find('?') != std::string::npos)
    return make_error("unsupported URL pattern: " + text);
  size_t colon = authority.rfind(':');
  // With any ']' in the authority no port is split off, so "[::1]:8080" keeps all of it as the
  // hostname and the port stays empty.
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    c.port = authority.substr(colon + 1);
    authority.resize(colon);
  }
  if (authority.empty()) return make_error("URL pattern without a host: " + text);
  c.hostname = authority;
  UrlPattern p;
  p.text_ = text;
  // Copies of this UrlPattern share one Components through the shared pointer.
  p.matcher_ = std::make_shared<const Components>(std::move(c));
  return p;
}

bool UrlPattern::matches(const url::Url& u) const {
  const Components& c = *matcher_;
  std::optional<std::string> host = u.host();
  // A URL that reports no port gives empty text, which only an empty or all-star pattern port
  // matches.
  std::string port = u.port() ? std::to_string(*u.port()) : std::string();
  // Every component must match; a URL with no host or with an opaque path matches no pattern.
  return glob_match(c.protocol, u.scheme()) && host && glob_match(c.hostname, *host) && glob_match(c.port, port) &&
         !u.has_opaque_path() && glob_match(c.pathname, u.path());
}

Result<Capability> capability_from_json(const Json& doc) {
  if (!doc.is_object()) return make_error("a capability is not an object");
  Capability cap;
  auto id = doc.find("identifier");
  if (id == doc.end() || !id->is_string() || id->get<std::string>().empty())
    return make_error("a capability has no identifier");
  cap.identifier = id->get<std::string>();
  if (auto l = doc.find("local"); l != doc.end()) {
    if (!l->is_boolean()) return make_error("capability " + cap.identifier + ": 'local' is not a boolean");
    cap.local = l->get<bool>();
  }
  if (auto r = doc.find("remote"); r != doc.end()) {
    if (!r->is_object()) return make_error("capability " + cap.identifier + ": 'remote' is not an object");
    auto urls = string_list(*r, "urls");
    if (!urls) return urls.error();
    cap.remote_urls = urls.value();
  }
  for (auto [key, out] : {std::pair{"windows", &cap.windows}, std::pair{"webviews", &cap.webviews},
                          std::pair{"permissions", &cap.permissions}}) {
    auto list = string_list(doc, key);
    if (!list) return list.error();
    *out = list.value();
  }
  // Exactly one context is required: local true together with remote URLs, or local false with
  // none, is an error.
  if (cap.local == !cap.remote_urls.empty())
    return make_error("capability " + cap.identifier + " must be either local or remote");
  return cap;
}

Result<Resolved> resolve(const Registry& registry, const std::string& app_manifest,
                         const std::vector<Capability>& capabilities) {
  Resolved table;
  for (const Capability& cap : capabilities) {
    // One grant per context of the capability; each grant holds its own compiled patterns.
    auto make_grants = [&]() -> Result<std::vector<Grant>> {
      std::vector<Grant> grants;
      auto base = [&]() -> Result<Grant> {
        Grant g;
        for (const std::string& w : cap.windows) {
          auto glob = Glob::compile(w);
          if (!glob) return glob.error();
          g.windows.push_back(glob.value());
        }
        for (const std::string& w : cap.webviews) {
          auto glob = Glob::compile(w);
          if (!glob) return glob.error();
          g.webviews.push_back(glob.value());
        }
        return g;
      };
      if (cap.local) {
        auto g = base();
        if (!g) return g.error();
        grants.push_back(g.value());
      }
      for (const std::string& u : cap.remote_urls) {
        auto g = base();
        if (!g) return g.error();
        auto pattern = UrlPattern::compile(u);
        if (!pattern) return pattern.error();
        g.value().remote = pattern.value();
        grants.push_back(g.value());
      }
      return grants;
    };
    for (const std::string& perm : cap.permissions) {
      std::string manifest = app_manifest, id = perm;
      // The split is at the first colon: "m:p" names permission p of manifest m.
      if (auto colon = perm.find(':'); colon != std::string::npos) {
        manifest = perm.substr(0, colon);
        id = perm.substr(colon + 1);
      }
      auto m = registry.find(manifest);
      if (m == registry.end()) return make_error("capability " + cap.identifier + ": unknown manifest " + manifest);
      const Permission* found = nullptr;
      for (const Permission& p : m->second.permissions)
        if (p.identifier == id) found = &p;
      if (!found) return make_error("capability " + cap.identifier + ": unknown permission " + perm);
      // Grants for one command accumulate across permissions and capabilities, in their order.
      for (auto [commands, target] :
           {std::pair{&found->allow, &table.allowed}, std::pair{&found->deny, &table.denied}}) {
        for (const std::string& command : *commands) {
          auto grants = make_grants();
          if (!grants) return grants.error();
          auto& list = (*target)[command];
          list.insert(list.end(), grants.value().begin(), grants.value().end());
        }
      }
    }
  }
  return table;
}

bool is_allowed(const Resolved& table, const std::string& command, const Caller& caller) {
  // labels says whether the window and webview globs must match as well as the context.
  auto matches = [&](const std::map<std::string, std::vector<Grant>>& map, bool labels) {
    auto it = map.find(command);
    if (it == map.end()) return false;
    for (const Grant& g : it->second)
      if (context_matches(g, caller) && (!labels || label_matches(g, caller))) return true;
    return false;
  };
  // A denial whose context matches refuses the call, whatever the window.
  if (matches(table.denied, false)) return false;
  // A command with no entry in allowed is refused, so the table denies by default.
  return matches(table.allowed, true);
}

}  // namespace shell::acl
