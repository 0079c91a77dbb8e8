#include "shell/dialog/dialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <thread>

#include "shell/callback.h"

namespace shell::dialog {

namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

// Owned by the dialog's handlers; answers false if the widget goes away unanswered,
// so the callback runs exactly once whatever happens to the window.
class Pending {
 public:
  Pending(std::function<void(bool)> callback, DialogState* state) : callback_(std::move(callback)), state_(state) {
    if (state_) ++state_->open;
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    answer(false);
    if (state_) --state_->open;
  }

  void answer(bool accepted) {
    if (!callback_) return;
    // A callback that blocks must not block the main loop.
    std::thread([callback = std::move(callback_), accepted] { callback(accepted); }).detach();
    callback_ = nullptr;
  }

 private:
  std::function<void(bool)> callback_;
  DialogState* state_;
};

void show_on_main(const MessageDialog& spec, std::function<void(bool)> callback, DialogState* state) {
  auto pending = std::make_shared<Pending>(std::move(callback), state);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, message_type(spec.kind), GTK_BUTTONS_NONE, "%s",
                                             spec.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  // GTK order: the declining button first, the accepting one last and default.
  gtk_dialog_add_button(GTK_DIALOG(dialog), spec.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* accept = gtk_dialog_add_button(GTK_DIALOG(dialog), spec.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_widget_grab_focus(accept);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  connect(dialog, "response", [pending](GtkDialog* d, gint response) {
    pending->answer(response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(d));
  });
  connect(dialog, "destroy", [pending](GtkWidget*) { pending->answer(false); });
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void message_dialog_show(const App& app, MessageDialog dialog, std::function<void(bool)> callback) {
  DialogState* state = app.try_state<DialogState>();
  // On failure the closure, and with it the callback, is destroyed uncalled.
  (void)app.run_on_main_thread([dialog = std::move(dialog), callback = std::move(callback), state]() mutable {
    show_on_main(dialog, std::move(callback), state);
  });
}

Status DialogPlugin::initialize(App& app, const Json*) {
  app.try_manage(std::make_shared<DialogState>());
  return {};
}

}  // namespace shell::dialog
