// Single running instance: a second process hands its argument list and
// working directory to the first over the session bus and exits with 0.
#pragma once

#include <functional>
#include <string>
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

// The well-known bus name of the running instance for an application identifier.
std::string single_instance_bus_name(const std::string& identifier);

// The program claims its bus name long before it can act on a launch, so
// launches wait until it says it listens. This hands the waiting ones to the
// callback, in arrival order and on the calling thread, and lets every later
// one straight through. Does nothing without the service.
void single_instance_listening(const App& app);

}  // namespace shell
