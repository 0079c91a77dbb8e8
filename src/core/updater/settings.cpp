/*
 * Turns the updater's JSON settings into an UpdaterSettings, requiring "endpoints" to be a
 * non-empty array of https URL strings and "pubkey" a non-empty string, and returns an error that
 * names the first rule broken.
 */
#include "core/updater/settings.h"

#include "core/updater/manifest.h"

namespace shell::updater {

Result<UpdaterSettings> updater_settings_read(const Json* settings) {
  if (!settings) return make_error("updater settings are missing");
  if (!settings->is_object()) return make_error("updater settings are not a JSON object");
  UpdaterSettings out;
  auto endpoints = settings->find("endpoints");
  if (endpoints == settings->end() || !endpoints->is_array() || endpoints->empty())
    return make_error("updater settings need \"endpoints\": a non-empty list of URLs");
  for (const Json& e : *endpoints) {
    if (!e.is_string()) return make_error("updater setting \"endpoints\" holds a value that is not a string");
    // The manifest decides what gets installed: it must come over TLS like the download.
    if (!url_is_https(e.get_ref<const std::string&>()))
      return make_error("updater endpoint is not an https URL: " + e.get<std::string>());
    // Endpoints keep the order in which they are configured, and duplicates are kept as given.
    out.endpoints.push_back(e.get<std::string>());
  }
  auto pubkey = settings->find("pubkey");
  if (pubkey == settings->end() || !pubkey->is_string() || pubkey->get_ref<const std::string&>().empty())
    return make_error("updater settings need \"pubkey\": the Base64 minisign public key");
  // Only emptiness is checked here, and the Base64 text is stored as it is.
  out.pubkey = pubkey->get<std::string>();
  return out;
}

}  // namespace shell::updater
