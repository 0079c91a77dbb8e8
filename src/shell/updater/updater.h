// Checking for, fetching, verifying and installing a new release of an AppImage.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/updater/manifest.h"
#include "core/updater/settings.h"
#include "shell/app.h"

namespace shell::updater {

// Bounds that keep a hostile or broken server from exhausting memory or
// holding the update loop forever.
struct UpdaterOptions {
  size_t manifest_limit = size_t{1} << 20;
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
  size_t download_limit = size_t{512} << 20;
  std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
  std::chrono::seconds idle_timeout{60};  // longest wait for any single read or write
};

class Updater {
 public:
  // user_agent: the product's, "<name>-Updater".
  Updater(UpdaterSettings settings, semver::Version running, std::optional<std::string> appimage,
          UpdaterOptions options, std::string user_agent);

  // Removes what an install killed half-way left beside the AppImage.
  std::vector<std::string> remove_leftovers() const;
  // none: no release newer than the running one.
  Result<std::optional<Update>> check() const;
  Result<std::vector<uint8_t>> download(const Update& update) const;
  Status verify(const Update& update, std::span<const uint8_t> bytes) const;
  Status install(const Update& update, std::span<const uint8_t> bytes) const;

  const std::string& endpoint() const { return settings_.endpoints.front(); }
  const semver::Version& running() const { return running_; }
  const std::optional<std::string>& appimage() const { return appimage_; }

 private:
  UpdaterSettings settings_;
  semver::Version running_;
  std::optional<std::string> appimage_;
  UpdaterOptions options_;
  std::string user_agent_;
};

Result<Updater> updater_build(const App& app, UpdaterOptions options = {});

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  Status initialize(App& app, const Json* settings) override;
};

}  // namespace shell::updater
