// Runs on a real X display (tests/harness/desktop-run).
#include "shell/dialog/dialog.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace shell::dialog;

namespace {

// Shared by the thread that runs the answer callback and the test's main thread, and touched only
// under `mutex`. `calls` lets `wait_answer` check for exactly one answer, and `thread` records
// which thread gave it.
struct DialogAnswer {
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  std::optional<bool> value;
  std::thread::id thread;
};

// Built once, on the first call, and shared by every test in the run, so the plugin is initialized
// a single time and `DialogState::open` carries over from test to test. Each test must leave it at
// 0 for the next test's counts to hold.
shell::App& app() {
  static shell::App a = [] {
    auto a = shell::App::headless();
    DialogPlugin plugin;
    EXPECT_EQ(plugin.name(), "dialog");
    EXPECT_TRUE(plugin.initialize(a, nullptr).ok());
    return a;
  }();
  return a;
}

// Each round drains every pending main-context event without blocking, then sleeps 5 ms. `done` is
// checked before the deadline, so a condition that already holds returns true at once. A predicate
// that is always false turns this into a timed pump that returns false once `limit` has passed.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Only a mapped message dialog with this exact title counts, so a dialog that is hidden but not
// yet destroyed already counts as gone. If several match, the last one in the list wins.
// `g_list_free` frees the list nodes, not the windows in it.
GtkWidget* find_dialog() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
        g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Update available") == 0)
      found = GTK_WIDGET(l->data);
  g_list_free(all);
  return found;
}

// The title here must stay equal to the string that `find_dialog` matches, or no test can find its
// dialog.
MessageDialog spec() {
  return {MessageKind::Info, "Update available", "Sorvanta 1.3.0 is available (you have 1.2.0).", "Install and restart",
          "Later"};
}

// Shows the dialog from another thread, as the update loop does; returns it mapped.
GtkWidget* show(DialogAnswer& answer, std::function<void()> in_callback = {}) {
  // The thread is joined before anything pumps the main context, so `message_dialog_show` has to
  // return without the main loop running. The dialog only appears once `pump_until` iterates.
  // `answer` is captured by reference, so it must outlive the callback.
  std::thread([&answer, in_callback] {
    message_dialog_show(app(), spec(), [&answer, in_callback](bool accepted) {
      if (in_callback) in_callback();
      std::lock_guard lock(answer.mutex);
      ++answer.calls;
      answer.value = accepted;
      answer.thread = std::this_thread::get_id();
      answer.cv.notify_all();
    });
  }).join();
  GtkWidget* dialog = nullptr;
  // The widget is assigned inside the predicate so the one found on the last check is the one
  // returned; it stays null on timeout.
  EXPECT_TRUE(pump_until([&] { return (dialog = find_dialog()) != nullptr; }));
  return dialog;
}

std::optional<bool> wait_answer(DialogAnswer& answer) {
  pump_until([&] {
    std::lock_guard lock(answer.mutex);
    return answer.calls > 0;
  });
  // Any second call would come soon after the first.
  pump_until([] { return false; }, std::chrono::milliseconds(200));
  // After the 200 ms grace pump, this checks that exactly one call came and that it ran on a
  // thread other than the test's own.
  std::lock_guard lock(answer.mutex);
  EXPECT_EQ(answer.calls, 1);
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  return answer.value;
}

// Through the window's own key handling, as a key press from the server would go.
void press_key(GtkWidget* dialog, guint keyval) {
  // The event owns the window reference taken here, and `gdk_event_free` releases it. The hardware
  // keycode is looked up from the keymap; if the keyval has no entry, it stays 0.
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
      n > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  // The seat's keyboard is set as the event's device, as a press from the server would carry one.
  // `gtk_main_do_event` then routes the event through the window's own handlers.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void expect_gone() {
  EXPECT_TRUE(pump_until([] { return find_dialog() == nullptr; }));
}

// `SetUp` skips the test when GTK cannot open a display. It calls `app()` only after GTK is
// initialized.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    app();
  }
  // A dialog a failed test left open must not be found by the next one.
  void TearDown() override {
    while (GtkWidget* d = find_dialog()) gtk_widget_destroy(d);
    // Pumping after the destroys lets the destruction, and any answer it triggers, run before the
    // next test starts.
    pump_until([] { return false; }, std::chrono::milliseconds(100));
  }
};

}  // namespace

TEST_F(Dialog, ShowsInfoDialogWithButtonsInGtkOrder) {
  DialogAnswer answer;
  GtkWidget* dialog = show(answer);
  ASSERT_NE(dialog, nullptr);
  // While the dialog is shown, the plugin's open count is 1; it must drop back to 0 once the
  // dialog is gone.
  EXPECT_EQ(app().state<DialogState>().open.load(), 1);
  GtkMessageType type;
  g_autofree char* text = nullptr;
  g_object_get(dialog, "message-type", &type, "text", &text, nullptr);
  EXPECT_EQ(type, GTK_MESSAGE_INFO);
  EXPECT_STREQ(text, "Sorvanta 1.3.0 is available (you have 1.2.0).");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);

  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* later = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_NE(accept, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(accept)), "Install and restart");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(later)), "Later");
  // The accept button is the default, which is what `ReturnKeyAccepts` relies on.
  EXPECT_TRUE(gtk_widget_has_default(accept));
  // Both buttons share one parent, and their child order is the on-screen order: "Later" first,
  // the affirmative button last.
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(accept)));
  ASSERT_EQ(g_list_length(buttons), 2u);
  EXPECT_EQ(buttons->data, later);
  EXPECT_EQ(buttons->next->data, accept);
  g_list_free(buttons);

  gtk_button_clicked(GTK_BUTTON(accept));
  EXPECT_EQ(wait_answer(answer), true);
  expect_gone();
  EXPECT_EQ(app().state<DialogState>().open.load(), 0);
}

// Each way a person can end the dialog, and its answer.
struct Ending {
  const char* name;
  void (*end)(GtkWidget* dialog);
  bool accepted;
};

class DialogEnding : public Dialog, public ::testing::WithParamInterface<Ending> {};

TEST_P(DialogEnding, AnswersOnceAndCloses) {
  const Ending& ending = GetParam();
  DialogAnswer answer;
  GtkWidget* dialog = show(answer);
  ASSERT_NE(dialog, nullptr);
  ending.end(dialog);
  EXPECT_EQ(wait_answer(answer), ending.accepted);
  expect_gone();
  EXPECT_EQ(app().state<DialogState>().open.load(), 0);
}

// Each `Ending`'s `name` becomes the suffix of its test's name, so names must be unique and
// contain only identifier characters.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogEnding,
    ::testing::Values(Ending{"LaterIsNo",
                             [](GtkWidget* d) {
                               gtk_button_clicked(
                                   GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL)));
                             },
                             false},
                      Ending{"ReturnKeyAccepts", [](GtkWidget* d) { press_key(d, GDK_KEY_Return); }, true},
                      Ending{"EscapeIsNo", [](GtkWidget* d) { press_key(d, GDK_KEY_Escape); }, false},
                      // The same delete event the title bar's button sends.
                      Ending{"CloseButtonIsNo", [](GtkWidget* d) { gtk_window_close(GTK_WINDOW(d)); }, false},
                      Ending{"DestroyIsNo", [](GtkWidget* d) { gtk_widget_destroy(d); }, false}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// The callback blocks until `release` is set. Main-thread work still runs and the dialog still
// closes, which shows the callback does not run on the main thread.
TEST_F(Dialog, BlockingCallbackLeavesMainLoopRunning) {
  DialogAnswer answer;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  GtkWidget* dialog = show(answer, [released] { released.wait(); });
  ASSERT_NE(dialog, nullptr);
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
  // The callback is stuck, yet posted work still runs on the main thread.
  bool ran = false;
  ASSERT_TRUE(app().run_on_main_thread([&ran] { ran = true; }));
  EXPECT_TRUE(pump_until([&] { return ran; }, std::chrono::seconds(2)));
  expect_gone();
  // `release` must be set before `wait_answer`, or the callback never finishes and `wait_answer`
  // times out with no call counted.
  release.set_value();
  EXPECT_EQ(wait_answer(answer), true);
}

// Here `message_dialog_show` is called on the main thread itself, and it must return within a
// second. Destroying the dialog then answers false.
TEST_F(Dialog, ShowReturnsAtOnce) {
  DialogAnswer answer;
  auto start = std::chrono::steady_clock::now();
  // Called on the main thread with nothing pumping: nothing may block.
  message_dialog_show(app(), spec(), [&answer](bool v) {
    std::lock_guard lock(answer.mutex);
    ++answer.calls;
    answer.value = v;
    answer.thread = std::this_thread::get_id();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] { return (dialog = find_dialog()) != nullptr; }));
  gtk_widget_destroy(dialog);
  EXPECT_EQ(wait_answer(answer), false);
}
