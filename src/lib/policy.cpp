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
