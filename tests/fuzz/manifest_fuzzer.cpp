// The update manifest an endpoint serves: any body is read without a crash;
// a manifest that is accepted holds only what the offer depends on (an https
// URL, a usable signature, a version whose text reads back as itself), and the
// manifest written again from what was read is read the same.
#include <cstdint>
#include <string>

#include "core/json.h"
#include "core/semver/semver.h"
#include "core/updater/manifest.h"
#include "core/updater/minisign.h"
#include "support/check.h"

namespace su = shell::updater;
namespace sv = shell::semver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto m = su::manifest_read(body);
  if (!m) {
    FUZZ_CHECK(!m.error().text.empty(), fuzz::print_bytes("body", body));
    return 0;
  }
  FUZZ_CHECK(su::url_is_https(m->url), fuzz::print_bytes("body", body), fuzz::print_bytes("url", m->url));
  FUZZ_CHECK(static_cast<bool>(su::minisign_signature_read(m->signature)), fuzz::print_bytes("body", body));
  const std::string version = sv::version_text(m->version);
  auto reparsed = sv::version_parse(version);
  FUZZ_CHECK(reparsed && sv::version_text(*reparsed) == version, fuzz::print_bytes("body", body),
             fuzz::print_bytes("version", version));

  shell::Json again = {{"version", version}, {"url", m->url}, {"signature", m->signature}};
  if (m->notes) again["notes"] = *m->notes;
  if (m->pub_date) again["pub_date"] = *m->pub_date;
  const std::string text = again.dump();
  auto m2 = su::manifest_read(text);
  FUZZ_CHECK(m2 && sv::version_text(m2->version) == version && m2->url == m->url && m2->signature == m->signature &&
                 m2->notes == m->notes && m2->pub_date == m->pub_date,
             fuzz::print_bytes("body", body), fuzz::print_bytes("written", text));

  // An offer is made exactly when the release is newer than the running version.
  static const sv::Version running = *sv::version_parse("0.1.2");
  auto offer = su::update_offer(*m, running);
  FUZZ_CHECK(offer.has_value() == (sv::precedence(m->version, running) > 0), fuzz::print_bytes("body", body));
  if (offer) FUZZ_CHECK(offer->url == m->url && offer->version == version, fuzz::print_bytes("body", body));
  return 0;
}
