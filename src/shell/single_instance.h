// Single running instance: a second process hands its argument list and
// working directory to the first over the session bus and exits with 0.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace shell {

using SecondInstanceCallback = std::function<void(const App& app, std::vector<std::string> args, std::string cwd)>;

class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback);
  ~SingleInstancePlugin() override;
  std::string name() const override { return "single-instance"; }
  Status initialize(App& app, const Json* settings) override;

  struct Service;

 private:
  SecondInstanceCallback callback_;
  std::unique_ptr<Service> service_;
};

// What one exec can hand a program, and so all that a real second launch can
// forward: each text at most `text_bytes` with its NUL (the kernel's
// MAX_ARG_STRLEN), the arguments at most `total_bytes` with their NULs and
// pointers (its cap on a command line, which no stack limit raises).
struct CommandLineLimits {
  size_t text_bytes;
  size_t total_bytes;
};
CommandLineLimits command_line_limits();

// Whether a forwarded launch could have come from a real command line. The
// working directory counts as one text: GLib takes it from PWD, an
// environment string under the same limit. The forwarding side repairs
// invalid UTF-8, a bad byte becoming U+FFFD, so that character counts as one byte.
bool launch_fits_command_line(const std::vector<std::string_view>& args, std::string_view cwd,
                              const CommandLineLimits& limits = command_line_limits());

// The well-known bus name of the running instance for an application identifier.
std::string single_instance_bus_name(const std::string& identifier);

// The program claims its bus name long before it can act on a launch, so
// launches wait until it says it listens. This hands the waiting ones to the
// callback, in arrival order and on the calling thread, and lets every later
// one straight through. Does nothing without the service.
void single_instance_listening(const App& app);

}  // namespace shell
