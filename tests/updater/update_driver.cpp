// Test driver: a real GTK application running the update loop with a key,
// endpoint and limits taken from its command line. Not the program.
//   update_driver --endpoint URL --pubkey-file FILE --version V [--first-delay-ms N]
//                 [--interval-ms N] [--idle-timeout-s N] [--download-timeout-ms N] [ARGS...]
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/app.h"
#include "shell/dialog/dialog.h"
#include "shell/updater/updater.h"
#include "updater/update_loop.h"

namespace {

// shell::fatal ends the process, which is what lets next() and main use this without returning.
[[noreturn]] void usage(const std::string& why) { shell::fatal("update_driver: " + why); }

}  // namespace

int main(int argc, char** argv) {
  std::string endpoint, pubkey_file, version = "1.2.0";
  // By default the first check comes after 100 ms, then hourly (3600 × 1000 ms).
  long first_ms = 100, interval_ms = 3600 * 1000;
  shell::updater::UpdaterOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the following argument by advancing i; a flag at the end is fatal. A non-numeric
    // value makes std::stol throw, which is not caught.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value for " + a);
      return argv[++i];
    };
    if (a == "--endpoint")
      endpoint = next();
    else if (a == "--pubkey-file")
      pubkey_file = next();
    else if (a == "--version")
      version = next();
    else if (a == "--first-delay-ms")
      first_ms = std::stol(next());
    else if (a == "--interval-ms")
      interval_ms = std::stol(next());
    else if (a == "--idle-timeout-s")
      options.idle_timeout = std::chrono::seconds(std::stol(next()));
    else if (a == "--download-timeout-ms")
      options.download_timeout = std::chrono::milliseconds(std::stol(next()));
    // Anything else is an "original argument" the restarted program must receive.
  }
  if (endpoint.empty() || pubkey_file.empty()) usage("--endpoint and --pubkey-file are required");
  std::ifstream in(pubkey_file);
  // An unreadable file leaves the key empty, and the gate table shows an empty key closes the
  // gate.
  std::string pubkey(std::istreambuf_iterator<char>(in), {});
  while (!pubkey.empty() && (pubkey.back() == '\n' || pubkey.back() == '\r')) pubkey.pop_back();

  auto parsed = shell::semver::version_parse(version);
  if (!parsed) usage(parsed.error().text);
  shell::Context context;
  context.product_name = "Sorvanta";
  context.main_binary_name = "sorvanta";
  context.version = version;
  context.package.name = "sorvanta";
  context.package.version = *parsed;
  // The same shape the updater plugin takes: an endpoints array and a pubkey.
  context.plugin_settings["updater"] = shell::Json{{"endpoints", {endpoint}}, {"pubkey", pubkey}};

  shell::AppBuilder builder;
  builder.plugin(std::make_unique<shell::updater::UpdaterPlugin>())
      .plugin(std::make_unique<shell::dialog::DialogPlugin>())
      .setup([=](shell::App& app) -> shell::Status {
        // A closed gate skips the loop but still returns success, so the app runs; the stderr
        // lines are markers for whoever watches the output.
        if (!sorvanta_updater::updater_gate(app.context().plugin_config("updater"), app.env().appimage)) {
          shell::stderr_print("update_driver: gate closed");
          return {};
        }
        sorvanta_updater::start_update_loop(app, std::chrono::milliseconds(first_ms),
                                            std::chrono::milliseconds(interval_ms), options);
        shell::stderr_print("update_driver: loop started");
        return {};
      });
  // argc and argv go to the builder as well, so every argument, flags included, reaches the app.
  auto app = builder.build(std::move(context), argc, argv);
  if (!app) shell::fatal("update_driver: " + app.error().text);
  app->run();
}
