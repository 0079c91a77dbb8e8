// Native message dialogs shown without blocking the main loop.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "shell/app.h"

namespace shell::dialog {

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  MessageKind kind = MessageKind::Info;
  std::string title;
  std::string message;
  std::string ok_label;      // the accepting button, also the default response
  std::string cancel_label;  // the declining button
};

// Returns at once; the dialog is shown on the main thread. The callback runs
// exactly once, on a short-lived thread of its own: true only for the accepting
// button, false for the other, Escape, the window's close button or destruction.
// When the main thread cannot be reached the callback is dropped uncalled.
void message_dialog_show(const App& app, MessageDialog dialog, std::function<void(bool)> callback);

struct DialogState {
  std::atomic<int> open{0};  // dialogs on screen now
};

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  Status initialize(App& app, const Json* settings) override;
};

}  // namespace shell::dialog
