// Opens URLs with the desktop's default handler.
#pragma once

#include <string>

#include "shell/app.h"

namespace shell {

// Asks GIO for the default handler of the URL's scheme; no program is named.
Status open_with_default_handler(const std::string& url);

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  Status initialize(App& app, const Json* settings) override;
};

struct OpenerState {};

}  // namespace shell
