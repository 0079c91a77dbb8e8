#include "updater/update_loop.h"

namespace sorvanta_updater {

bool updater_gate(const shell::Json* updater_settings, const std::optional<std::string>& appimage) {
  if (!updater_settings || !updater_settings->is_object()) return false;
  auto pubkey = updater_settings->find("pubkey");
  if (pubkey == updater_settings->end() || !pubkey->is_string()) return false;
  const std::string& key = pubkey->get_ref<const std::string&>();
  // The shipped configuration carries a placeholder starting with these bytes.
  if (key.empty() || key.starts_with("REPLACE")) return false;
  return appimage.has_value() && !appimage->empty();
}

}  // namespace sorvanta_updater
