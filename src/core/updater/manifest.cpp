/*
 * Validates an update manifest's JSON and turns it into an offer. manifest_read requires a SemVer
 * top-level version and accepts optional notes and pub_date. It then takes url and signature from
 * this platform's entry under "platforms", or from the top level when there is no such entry. The
 * url must pass url_is_https and the signature must parse with minisign_signature_read, yet the
 * Base64 text is what gets stored. update_offer compares the result with the running version.
 */
#include "core/updater/manifest.h"

#include <cctype>

#include "core/json.h"
#include "core/updater/minisign.h"

namespace shell::updater {

namespace {

Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
  auto it = object.find(key);
  // An explicit JSON null counts as absent, the same as a missing key.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return make_error(std::string("manifest field \"") + key + "\" is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_string(const Json& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end()) return make_error(std::string("manifest ") + std::string(where) + " has no \"" + key + "\"");
  if (!it->is_string())
    return make_error(std::string("manifest ") + std::string(where) + " field \"" + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

bool url_is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  std::string_view rest = url.substr(scheme.size());
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority[0] == ':') return false;
  // Space, control characters and DEL anywhere in the URL reject it, not only in the host.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

Result<Manifest> manifest_read(std::string_view body, std::string_view platform) {
  // With exceptions turned off by the last argument, a parse failure shows up as a discarded
  // value.
  Json root = Json::parse(body.begin(), body.end(), nullptr, false);
  if (root.is_discarded()) return make_error("manifest is not valid JSON");
  if (!root.is_object()) return make_error("manifest is not a JSON object");

  Manifest m;
  auto version = required_string(root, "version", "top level");
  if (!version) return version.error();
  auto parsed = semver::version_parse(*version);
  if (!parsed) return make_error("manifest version is not a SemVer version: " + parsed.error().text);
  m.version = std::move(*parsed);

  auto notes = optional_string(root, "notes");
  if (!notes) return notes.error();
  m.notes = std::move(*notes);
  auto pub_date = optional_string(root, "pub_date");
  if (!pub_date) return pub_date.error();
  m.pub_date = std::move(*pub_date);

  const Json* entry = nullptr;
  std::string where;
  if (auto it = root.find("platforms"); it != root.end()) {
    if (!it->is_object()) return make_error("manifest field \"platforms\" is not an object");
    // A platforms object without this platform's key falls through to the top-level fields instead
    // of failing.
    if (auto p = it->find(std::string(platform)); p != it->end()) {
      if (!p->is_object())
        return make_error("manifest platform entry \"" + std::string(platform) + "\" is not an object");
      entry = &*p;
      where = "platform entry \"" + std::string(platform) + "\"";
    }
  }
  if (!entry) {
    // This only checks that the key is present; required_string below still rejects a url that is
    // not a string.
    if (!root.contains("url"))
      return make_error("manifest has no entry for platform \"" + std::string(platform) + "\" and no top-level url");
    entry = &root;
    where = "top level";
  }
  auto url = required_string(*entry, "url", where);
  if (!url) return url.error();
  auto signature = required_string(*entry, "signature", where);
  if (!signature) return signature.error();
  if (!url_is_https(*url)) return make_error("manifest url is not an https URL: " + *url);
  // The signature is parsed only to refuse a malformed one early; the stored value stays the
  // original Base64 text.
  if (auto sig = minisign_signature_read(*signature); !sig)
    return make_error("manifest signature is unusable: " + sig.error().text);
  m.url = std::move(*url);
  m.signature = std::move(*signature);
  return m;
}

std::optional<Update> update_offer(const Manifest& manifest, const semver::Version& running) {
  // compare counts build metadata, so 1.2.0+build.10 is offered over a running 1.2.0+build.7; an
  // equal or older release gives no offer.
  if (semver::compare(manifest.version, running) <= 0) return std::nullopt;
  return Update{semver::version_text(manifest.version),
                semver::version_text(running),
                manifest.url,
                manifest.signature,
                manifest.notes,
                manifest.pub_date};
}

}  // namespace shell::updater
