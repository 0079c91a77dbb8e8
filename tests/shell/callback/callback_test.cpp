// The guarded boundary with plain GLib objects and sources: no display.
#include "shell/callback.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

struct CallbackDeath : ::testing::Test {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary
  // instead of a fork of this process, so the child does not inherit GLib state the parent already
  // set up.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs the default context until nothing is pending.
void drain() {
  // With may_block FALSE each iteration dispatches what is ready and returns whether anything ran,
  // so the loop ends on the first pass that dispatches nothing; an idle that keeps returning
  // G_SOURCE_CONTINUE keeps it going.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(Callback, ConnectRunsTheHandlerWithTheSignalsArguments) {
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  GCancellable* seen = nullptr;
  int calls = 0;
  // The handler takes the instance's own pointer type, and the test checks that the emitting
  // object is what arrives as that argument.
  shell::connect(cancellable, "cancelled", [&](GCancellable* c) {
    seen = c;
    ++calls;
  });
  g_cancellable_cancel(cancellable);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, cancellable);
}

TEST(Callback, TheHandlerIsDestroyedWithItsInstance) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  GCancellable* cancellable = g_cancellable_new();
  // After token.reset() below, the handler's captured copy is the only owner of the int, so the
  // weak_ptr tracks exactly the life of the closure.
  shell::connect(cancellable, "cancelled", [token](GCancellable*) { ++*token; });
  token.reset();
  EXPECT_FALSE(watch.expired());
  g_object_unref(cancellable);
  EXPECT_TRUE(watch.expired());
}

TEST(Callback, ADisconnectedHandlerIsDestroyed) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  gulong id = shell::connect(cancellable, "cancelled", [token](GCancellable*) { ++*token; });
  token.reset();
  // The instance outlives the handler here, so only the disconnect can have freed the closure.
  g_signal_handler_disconnect(cancellable, id);
  EXPECT_TRUE(watch.expired());
}

TEST(Callback, SourcesRunAndAreFreed) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  int idles = 0;
  // The count runs 1 and 2 with CONTINUE, then 3 makes ++idles < 3 false and returns REMOVE, so
  // drain() sees exactly three calls.
  shell::idle_add("a test idle",
                  [token, &idles]() -> gboolean { return ++idles < 3 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; });
  int invoked = 0;
  shell::invoke(g_main_context_default(), "a test task", [token, &invoked] { ++invoked; });
  token.reset();
  drain();
  EXPECT_EQ(idles, 3);
  EXPECT_EQ(invoked, 1);
  // Both closures hold a copy of token, so expiry shows that each source freed its closure after
  // its last run.
  EXPECT_TRUE(watch.expired());
}

TEST(Callback, ACallbackOnceIsFreedByItsCall) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // A once-callback has no destroy notify: its single call both runs the lambda and frees it, with
  // the C user data passed after the lambda's own arguments.
  auto cb = shell::callback_once("a test completion", [token](int a, int b) { return a + b; });
  token.reset();
  EXPECT_EQ(cb.destroy, nullptr);
  EXPECT_EQ(cb.function(2, 3, cb.data), 5);
  EXPECT_TRUE(watch.expired());
}

TEST(Callback, AHandlerReturnsItsValueToC) {
  auto cb = shell::callback("a test source", []() -> gboolean { return G_SOURCE_CONTINUE; });
  EXPECT_EQ(cb.function(cb.data), G_SOURCE_CONTINUE);
  // Nothing in GLib owns this pair, so its destroy function is called by hand to free the closure.
  cb.destroy(cb.data);
}

TEST_F(CallbackDeath, AThrowingSignalHandlerEndsTheProgramNamingTheSignal) {
  // The message names the signal, "cancelled", before the exception's what() text, and the pattern
  // is anchored on both the start and the trailing newline.
  EXPECT_DEATH(
      {
        GCancellable* cancellable = g_cancellable_new();
        shell::connect(cancellable, "cancelled", [](GCancellable*) { throw std::runtime_error("no disk left"); });
        g_cancellable_cancel(cancellable);
      },
      "^error in the handler of cancelled: no disk left\n");
}

TEST_F(CallbackDeath, AThrowingSourceEndsTheProgramNamingTheSource) {
  EXPECT_DEATH(
      {
        shell::idle_add("the setup", []() -> gboolean { throw std::logic_error("bad state"); });
        drain();
      },
      "^error in the handler of the setup: bad state\n");
}

TEST_F(CallbackDeath, AnythingThrownIsCaught) {
  // An int is not a std::exception, so there is no what() text and the fixed wording is printed
  // after the handler's name instead.
  EXPECT_DEATH(
      {
        auto cb = shell::callback("SettingChanged", [](int) { throw 42; });
        cb.function(1, cb.data);
      },
      "^error in the handler of SettingChanged: an exception that is not a std::exception\n");
}

}  // namespace
