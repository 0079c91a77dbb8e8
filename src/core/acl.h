// Command permissions: manifests of permissions, capabilities that grant them
// to windows and origins, and the resolved table the IPC layer checks.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/url/url.h"

namespace shell::acl {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct Manifest {
  std::vector<Permission> permissions;
};

// Manifest name -> manifest.
using Registry = std::map<std::string, Manifest>;

// A glob over labels: "*" any run of characters, "?" one.
class Glob {
 public:
  static Result<Glob> compile(std::string pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
};

// A URL pattern of the URL Pattern standard, for the constructor-string forms
// "scheme://host[:port]/path" whose components are literals or "*" wildcards.
// Username, password, query and fragment match anything; an empty port matches
// only the scheme's default port.
class UrlPattern {
 public:
  struct Components {
    std::string protocol, hostname, port, pathname;
  };
  static Result<UrlPattern> compile(const std::string& text);
  bool matches(const url::Url& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<const Components> matcher_;  // shared by the grants made from one text
};

struct Grant {
  std::optional<UrlPattern> remote;  // none: a local page of the shell's own origin
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
};

struct Resolved {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
};

struct Capability {
  std::string identifier;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
};

Result<Capability> capability_from_json(const Json& doc);

// Resolves capabilities against the registry, capability by capability and
// permission by permission, in order. A permission is "manifest:identifier",
// or a bare identifier of the application's own manifest.
Result<Resolved> resolve(const Registry& registry, const std::string& app_manifest,
                         const std::vector<Capability>& capabilities);

struct Caller {
  bool local = false;  // the page is of the shell's own local origin
  std::optional<url::Url> url;
  std::string window;
  std::string webview;
};

bool is_allowed(const Resolved& table, const std::string& command, const Caller& caller);

}  // namespace shell::acl
