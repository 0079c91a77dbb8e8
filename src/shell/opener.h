// Opens URLs with the desktop's default handler.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/app.h"

namespace shell {

// Asks GIO for the default handler of the URL's scheme; no program is named.
// Blocks for as long as reading the desktop's configuration takes: the
// opener's thread calls it, not the main one.
Status open_with_default_handler(const std::string& url);

// How long a caller waits for an open, from its call.
inline constexpr std::chrono::milliseconds OPEN_TIME_LIMIT{5000};
// The answer of an open that has not ended within the limit.
inline constexpr const char* OPEN_TIMED_OUT = "Timeout was reached";

using OpenDone = std::function<void(Status)>;

// Opens URLs one after the other, in the order of the calls, on a thread of
// its own: on the way GIO reads the user's MIME configuration and application
// folders, where a file that never answers (a FIFO) would hold the caller for
// good. A stuck open holds the ones after it, which then run out of time.
class OpenerState {
 public:
  using OpenFunction = std::function<Status(const std::string& url)>;

  explicit OpenerState(OpenFunction open = open_with_default_handler,
                       std::chrono::milliseconds limit = OPEN_TIME_LIMIT);
  ~OpenerState();
  OpenerState(const OpenerState&) = delete;
  OpenerState& operator=(const OpenerState&) = delete;

  // Queues the URL and returns at once. done runs once, on the main context
  // that is the calling thread's thread-default: with the open's own result,
  // or with OPEN_TIMED_OUT once the limit has passed. A URL whose time is up
  // before its turn comes is not opened: its answer said so.
  void open(std::string url, OpenDone done);

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
  std::chrono::milliseconds limit_;
};

class OpenerPlugin : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  Status initialize(App& app, const Json* settings) override;
};

}  // namespace shell
