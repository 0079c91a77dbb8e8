// The background loop that offers and installs new releases of an AppImage.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "shell/app.h"
#include "shell/updater/updater.h"

namespace sorvanta_updater {

inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{20};
inline constexpr std::chrono::seconds CHECK_INTERVAL{21600};

// Whether the setup sequence starts the loop at all: a configured, real
// public key (tested first), then a non-empty APPIMAGE.
bool updater_gate(const shell::Json* updater_settings, const std::optional<std::string>& appimage);

// Starts the loop with FIRST_CHECK_DELAY and CHECK_INTERVAL on a thread of its own.
void start_updater(shell::App app);

// The same with the delays and limits given by the caller.
void start_update_loop(shell::App app, std::chrono::nanoseconds first_delay, std::chrono::nanoseconds interval,
                       shell::updater::UpdaterOptions options = {});

// Never returns: wait, attempt, report a failure, wait the interval after the attempt's end.
[[noreturn]] void update_loop(shell::App app, std::chrono::nanoseconds first_delay, std::chrono::nanoseconds interval,
                              shell::updater::UpdaterOptions options = {});

// Sleeps on the monotonic clock, resuming after signals with the time left.
void update_wait(std::chrono::nanoseconds duration);

// Clears what a killed install left behind, then one check; on an accepted,
// verified, installed update it restarts the program.
shell::Status update_attempt(const shell::App& app, const shell::updater::UpdaterOptions& options = {});

// A one-shot answer: the first value sent wins; the receiver gets false once
// every copy of the sender is gone without sending (the promise is broken).
// Copies share the promise, so a sender fits a std::function.
class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<std::promise<bool>> promise) : promise_(std::move(promise)) {}
  void send(bool value) const;

 private:
  std::shared_ptr<std::promise<bool>> promise_;
};

class AnswerReceiver {
 public:
  explicit AnswerReceiver(std::future<bool> future) : future_(std::move(future)) {}
  // Blocks until a value arrives or no sender is left (then false).
  bool receive();

 private:
  std::future<bool> future_;
};

std::pair<AnswerSender, AnswerReceiver> answer_channel();

// Waits for the user's answer with no time limit.
bool update_confirm(AnswerReceiver& receiver);

// The dialog text for an offered release.
std::string update_message(const shell::updater::Update& update);

}  // namespace sorvanta_updater
