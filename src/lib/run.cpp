/*
 * Assembles and starts the window shell. run registers plugins, shared states and hooks on the
 * builder, builds the configuration record on a helper thread, then builds and runs the app. The
 * process stops with a message if the thread cannot start or the build fails.
 */
#include "lib/run.h"

#include <pthread.h>

#include <memory>

#include "lib/commands.h"
#include "lib/config.h"
#include "lib/links.h"
#include "lib/menu.h"
#include "lib/setup.h"
#include "rules/state.h"
#include "shell/callback.h"
#include "shell/deep_link.h"
#include "shell/dialog/dialog.h"
#include "shell/notification/notification.h"
#include "shell/opener.h"
#include "shell/single_instance.h"
#include "shell/updater/updater.h"
#include "shell/window_state.h"
#include "sorvanta/build_config.h"

namespace sorvanta_lib {

namespace {

// The configuration is built on a thread of its own with an 8 MiB stack.
shell::Context build_context_on_thread() {
  // The thread writes its result into this stack object; the join below finishes before the result
  // is moved out.
  struct Job {
    shell::Context result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8u << 20 is 8 × 1,048,576 = 8,388,608 bytes.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) noexcept -> void* {
        // A thread entry takes no closure: the guard is spelled out.
        shell::guard("the configuration", [p] { static_cast<Job*>(p)->result = build_context(embedded_assets()); });
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // The attribute is released before the check; a failed create ends the process without a join.
  if (rc != 0) shell::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace

void run(int argc, char** argv) {
  shell::AppBuilder builder;
  builder.plugin(
      std::make_unique<shell::SingleInstancePlugin>([](const shell::App& app, std::vector<std::string> args,
                                                       std::string cwd) { on_second_instance(app, args, cwd); }));
  builder.plugin(std::make_unique<shell::DeepLinkPlugin>());
  builder.plugin(std::make_unique<shell::WindowStatePlugin>());
  builder.plugin(std::make_unique<shell::notification::NotificationPlugin>());
  builder.plugin(std::make_unique<shell::OpenerPlugin>());
  builder.plugin(std::make_unique<shell::dialog::DialogPlugin>());
  builder.plugin(std::make_unique<shell::updater::UpdaterPlugin>());

  // Endpoints comes from the build's app URL and API host and is read later by setup and the
  // navigation policy through app.state.
  builder.manage(std::make_shared<Endpoints>(make_endpoints(sorvanta_build::APP_URL, sorvanta_build::API_HOST)));
  builder.manage(std::make_shared<ShellState>());
  builder.invoke_handler([](shell::Invoke& call) { return command_dispatcher(call); });
  builder.menu([](const shell::App& app) { return build_app_menu(app); });
  builder.on_menu_event(handle_menu_event);
  builder.setup([](shell::App& app) { return setup(app); });
  builder.on_window_event(handle_window_event);

  // The context is built only after the builder is configured, and it is passed into build by
  // move.
  shell::Context context = build_context_on_thread();
  auto app = builder.build(std::move(context), argc, argv);
  if (!app) shell::fatal("error while building Sorvanta: " + app.error().text);
  // The event loop runs here; run is declared [[noreturn]], so nothing follows it.
  app->run();
}

}  // namespace sorvanta_lib
