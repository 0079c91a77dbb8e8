// A headless application with the shell's notification facility, as the
// notification tests need it.
#pragma once

#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/notification/notification.h"

namespace test_bus {

inline shell::App notifier_app() {
  shell::Context context;
  context.product_name = "Sorvanta";
  shell::App app = shell::App::headless(context);
  shell::notification::NotificationPlugin plugin;
  EXPECT_TRUE(plugin.initialize(app, nullptr).ok());
  return app;
}

}  // namespace test_bus
