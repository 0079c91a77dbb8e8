// Helpers for tests on the private session bus of with-bus.sh: services
// started and stopped per test, the calls dbusmock recorded, captured stderr.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace test_bus {

inline constexpr const char* kNotifications = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

using VariantPtr = std::shared_ptr<GVariant>;
VariantPtr adopt(GVariant* value);

struct Call {
  std::string method;
  std::vector<VariantPtr> args;
};

// The helpers' own connection, apart from the code under test.
GDBusConnection* connection();
bool name_has_owner(const char* name);

class Service {
 public:
  // dbusmock with its notification_daemon template.
  static std::unique_ptr<Service> notification_daemon();
  // A service that leaves the first Notify unanswered (hung_notifier.py).
  static std::unique_ptr<Service> hung();
  // A service that answers no call at all (silent_notifier.py).
  static std::unique_ptr<Service> silent();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // dbusmock only: the calls it recorded, oldest first.
  std::vector<Call> calls(const std::string& method = {}) const;
  // dbusmock only: emits a signal of the notification interface from the mock object.
  void emit(const std::string& member, const std::string& signature, std::vector<GVariant*> args) const;
  // dbusmock only: replaces a method of the notification interface with Python code.
  void add_method(const std::string& name, const std::string& in, const std::string& out,
                  const std::string& code) const;

 private:
  explicit Service(pid_t pid) : pid_(pid) {}
  static std::unique_ptr<Service> spawn(const std::vector<std::string>& argv);
  pid_t pid_;
};

// A signal with the service's path and interface, sent by the helpers' own
// connection, which owns no name: to everyone, or to one unique name.
void emit_as_stranger(const std::string& member, GVariant* body, const char* destination = nullptr);

// Everything written to file descriptor 2 between construction and finish().
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string finish();

 private:
  int saved_ = -1;
  int file_ = -1;
};

std::vector<std::string> lines(const std::string& text);

std::string str(GVariant* value);    // a string variant's text
std::string print(GVariant* value);  // GVariant text form, types shown

}  // namespace test_bus
