// The release manifest an update endpoint serves, and the offer made from it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/semver/semver.h"

namespace shell::updater {

inline constexpr std::string_view PLATFORM = "linux-x86_64";

struct Manifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the .minisig file text
};

struct Update {
  std::string version;          // the release's
  std::string current_version;  // the running program's
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// Strict: every field the offer depends on is checked here, so that a broken
// manifest never reaches the confirmation dialog.
Result<Manifest> manifest_read(std::string_view body, std::string_view platform = PLATFORM);

// Only a release newer than the running version is offered.
std::optional<Update> update_offer(const Manifest& manifest, const semver::Version& running);

// Scheme https (any case) with a non-empty host.
bool url_is_https(std::string_view url);

}  // namespace shell::updater
