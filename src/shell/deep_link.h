// Links of the program's own URL schemes: registering the program as their
// desktop handler, the links it was started with, and the ones a second
// launch hands over.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/desktop_entry.h"
#include "core/url/url.h"
#include "shell/app.h"

namespace shell {

// The application event a second launch's link arrives as: a JSON list of hrefs.
inline constexpr const char* DEEP_LINK_NEW_URL_EVENT = "deep-link://new-url";

struct DeepLinkConfig {
  std::vector<std::string> schemes;  // lower case, in the order configured
};

// {"desktop":{"schemes":[...]}}; anything else, or a scheme that is not one, gives none.
std::optional<DeepLinkConfig> deep_link_config_parse(const Json* settings);

struct DeepLinkState {
  std::optional<DeepLinkConfig> config;
  std::string product_name;
  // The running program's path; the desktop entry is named after its file name.
  std::string executable;
  // What the desktop entry launches: the AppImage when there is one, else the executable.
  std::string launcher;
  std::vector<std::string> args;
  std::optional<std::vector<url::Url>> launch_urls;

  std::optional<url::Url> current() const;
  void set_current(std::optional<url::Url> link);

 private:
  mutable std::mutex mutex_;
  std::optional<url::Url> current_;
};

// What the running program is and how it was started.
struct DeepLinkLaunch {
  std::string product_name;
  std::string executable;
  std::optional<std::string> appimage;  // raw APPIMAGE, empty counts as unset
  std::vector<std::string> args;
};

DeepLinkLaunch deep_link_launch_of(const App& app);
void deep_link_state_init(DeepLinkState& state, DeepLinkLaunch launch, std::optional<DeepLinkConfig> config);

// The one-argument rule: exactly the program and one argument, a URL of a configured scheme.
std::optional<url::Url> deep_link_from_args(const std::optional<DeepLinkConfig>& config,
                                            const std::vector<std::string>& args);

// "<executable file name>-handler.desktop"
std::string deep_link_entry_name(const DeepLinkState& state);

// Writes the desktop entry into the user's applications folder, refreshes the
// folder's cache with update-desktop-database and makes the entry the
// scheme's default handler with xdg-mime. A missing or failing first tool does
// not stop the second; any step that failed makes the error, whose text names
// each failed step in order. Blocks on the tools.
Status deep_link_register_scheme(const DeepLinkState& state, const std::string& scheme);

// Registers the configured schemes in order; the first that fails ends the list with its error.
Status deep_link_register_schemes(const DeepLinkState& state);

// The links the program was started with; none unless the rule holds.
Result<std::optional<std::vector<url::Url>>> deep_link_launch_urls(const DeepLinkState& state);

// A second launch's arguments: when the rule holds, the link becomes the
// current one and DEEP_LINK_NEW_URL_EVENT is emitted on the calling thread.
void deep_link_second_launch(const App& app, DeepLinkState& state, const std::vector<std::string>& args);

class DeepLinkPlugin : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
  Status initialize(App& app, const Json* settings) override;
};

}  // namespace shell
