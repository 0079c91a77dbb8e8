// Runs on a real X display (tests/harness/desktop-run), with a real webview.
#include "shell/window.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "shell/app_inner.h"

namespace {

// Runs what the default context has ready, without waiting for more.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    app_inner(app_).window_handlers.push_back([this](shell::WebviewWindow&, shell::WindowEvent& event) {
      if (event.kind == shell::WindowEventKind::Destroyed) ++destroyed_;
    });
  }

  std::shared_ptr<shell::WebviewWindow> make() {
    shell::WindowRequest request;
    request.label = "main";
    request.start_page = "app://localhost/none";
    auto made = app_.create_window(request);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text);
    return made.ok() ? made.value() : nullptr;
  }

  shell::App app_ = shell::App::headless();
  int destroyed_ = 0;
};

TEST_F(Window, ADestroyedWindowLeavesTheAppAndItsWidgets) {
  auto window = make();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(app_.find_window("main"), window);
  gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  EXPECT_EQ(destroyed_, 1);
  EXPECT_EQ(app_.find_window("main"), nullptr);
  EXPECT_EQ(window->gtk_window(), nullptr);
  EXPECT_EQ(window->webview(), nullptr);
  // Work posted to it now finds no window: it once ran on the freed widget.
  EXPECT_TRUE(window->show().ok());
  EXPECT_TRUE(window->navigate("app://localhost/other").ok());
  drain();
  // The label is free again.
  EXPECT_NE(make(), nullptr);
}

TEST_F(Window, TheAppsReferenceGoesWithTheWidgets) {
  std::weak_ptr<shell::WebviewWindow> weak = make();
  ASSERT_FALSE(weak.expired());
  gtk_widget_destroy(GTK_WIDGET(weak.lock()->gtk_window()));
  drain();
  EXPECT_EQ(destroyed_, 1);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
