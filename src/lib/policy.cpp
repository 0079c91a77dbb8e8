#include "lib/policy.h"

#include "lib/state.h"

namespace sorvanta_lib {

void reset_ready_on_page_load(const shell::App& app, const shell::PageLoadEvent& event) {
  if (event.kind == shell::PageLoadEvent::Kind::Started) app.state<ShellState>().ready.set(false);
}

// The navigation rules come with their own change; until then every
// navigation stays in the window.
bool navigation_policy(const shell::App&, const std::string&) { return true; }

// The shell never opens a second window.
void new_window_policy(const shell::App&, const std::string&) {}

}  // namespace sorvanta_lib

#include "shell/opener.h"

namespace sorvanta_lib {

void open_in_browser(const shell::App& app, const std::string& url) {
  (void)app.state<shell::OpenerState>();
  shell::Status opened = shell::open_with_default_handler(url);
  if (!opened) shell::stderr_print("sorvanta: could not open " + url + ": " + opened.error().text);
}

}  // namespace sorvanta_lib
