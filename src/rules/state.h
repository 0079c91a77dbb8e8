// The little state the shell's handlers share, found by type in the registry.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/url/url.h"

namespace sorvanta_lib {

// A value behind a lock of its own: every use is one read, write, append or take.
template <class T>
class Locked {
 public:
  explicit Locked(T value = T{}) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs fn with the lock held, for the few steps that must hold it across a call.
  template <class F>
  auto with(F&& fn) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Every user of ShellState runs on the main thread: the page commands, the webview hooks, the
// menu, link delivery (a second launch's link is posted there from the single-instance thread)
// and the notification dispatch (posted from the listener thread). Each field still has its own
// lock, held for one read, write, append or take (zoom_factor's across the webview's zoom
// request): the state may be reached from any thread that holds the application, and a lock
// that nobody else takes costs next to nothing.
struct ShellState {
  Locked<std::vector<std::string>> pending_links;
  Locked<double> zoom_factor{0.0};
  Locked<bool> ready{false};
  Locked<bool> sso_active{false};
  Locked<uint32_t> unread_count{0};
  // Whether the page was ready when the main document's current load started:
  // a load that ends without a new document gives the old one its readiness back.
  Locked<bool> ready_before_load{false};
};

struct Endpoints {
  shell::url::Url app_url;
  std::string app_host;
  std::string api_host;
};

// Parses the web app's origin; a text that does not parse is fatal ("valid app url").
Endpoints make_endpoints(std::string_view app_url, std::string_view api_host);

}  // namespace sorvanta_lib
