/*
 * Runs a release check on a detached thread, first after a delay and then forever at a fixed
 * interval. Each attempt builds an updater, clears leftovers and checks for a release. When a
 * release is found, the attempt shows a message dialog whose callback feeds a one-shot answer
 * channel built on a shared std::promise, and the attempt thread blocks on that answer. An
 * accepted update is downloaded, verified, installed and followed by a restart. A failed attempt
 * is printed to stderr and does not stop the loop.
 */
#include "updater/update_loop.h"

#include <time.h>

#include <cerrno>
#include <thread>

#include "shell/dialog/dialog.h"

namespace sorvanta_updater {

void AnswerSender::send(bool value) const {
  // A sender holding a null pointer ignores every send.
  if (!promise_) return;
  try {
    promise_->set_value(value);
  } catch (const std::future_error& e) {
    // A later answer loses to the first.
    if (e.code() != std::future_errc::promise_already_satisfied) throw;
  }
}

bool AnswerReceiver::receive() {
  try {
    return future_.get();
  } catch (const std::future_error& e) {
    // Any other future_error, such as a second get() on a used future, propagates to the caller.
    if (e.code() != std::future_errc::broken_promise) throw;
    return false;
  }
}

std::pair<AnswerSender, AnswerReceiver> answer_channel() {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> future = promise->get_future();
  return {AnswerSender(std::move(promise)), AnswerReceiver(std::move(future))};
}

bool update_confirm(AnswerReceiver& receiver) { return receiver.receive(); }

void update_wait(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  // The duration is split into whole seconds and the nanosecond remainder, so 1.5e9 ns becomes {1,
  // 500000000}, keeping tv_nsec below one second as timespec requires.
  timespec left{static_cast<time_t>(secs.count()), static_cast<long>((duration - secs).count())};
  // clock_nanosleep returns the error number itself, and the time left on EINTR.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

std::string update_message(const shell::updater::Update& update) {
  return "Sorvanta " + update.version + " is available (you have " + update.current_version +
         ").\n\nInstall it now? Sorvanta will restart.";
}

shell::Status update_attempt(const shell::App& app, const shell::updater::UpdaterOptions& options) {
  auto updater = shell::updater::updater_build(app, options);
  if (!updater) return updater.error();
  updater->remove_leftovers();
  auto found = updater->check();
  if (!found) return found.error();
  // An empty optional means there is no newer release, which counts as a successful attempt.
  if (!found->has_value()) return {};
  const shell::updater::Update& update = **found;

  // The sender moves into the dialog callback, so the receiver below returns false if that
  // callback is destroyed without ever sending.
  auto [sender, receiver] = answer_channel();
  shell::dialog::message_dialog_show(
      app,
      {shell::dialog::MessageKind::Info, "Update available", update_message(update), "Install and restart", "Later"},
      [sender = std::move(sender)](bool accepted) { sender.send(accepted); });
  // This blocks the loop thread until the user answers, and a refusal ends the attempt without an
  // error.
  if (!update_confirm(receiver)) return {};

  auto bytes = updater->download(update);
  if (!bytes) return bytes.error();
  // Verification runs before install, so bytes that fail it never replace the running AppImage.
  if (auto s = updater->verify(update, *bytes); !s) return s;
  if (auto s = updater->install(update, *bytes); !s) return s;
  app.restart();
}

void update_loop(shell::App app, std::chrono::nanoseconds first_delay, std::chrono::nanoseconds interval,
                 shell::updater::UpdaterOptions options) {
  update_wait(first_delay);
  for (;;) {
    if (auto s = update_attempt(app, options); !s)
      shell::stderr_print("sorvanta: update check failed: " + s.error().text);
    update_wait(interval);
  }
}

void start_update_loop(shell::App app, std::chrono::nanoseconds first_delay, std::chrono::nanoseconds interval,
                       shell::updater::UpdaterOptions options) {
  // The loop lives as long as the process; nothing ever joins it.
  std::thread([app = std::move(app), first_delay, interval, options] {
    update_loop(app, first_delay, interval, options);
  }).detach();
}

// Uses default UpdaterOptions.
void start_updater(shell::App app) { start_update_loop(std::move(app), FIRST_CHECK_DELAY, CHECK_INTERVAL); }

}  // namespace sorvanta_updater
