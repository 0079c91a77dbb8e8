// The files of the GTK layer that hold a pure function under test also hold
// code that reaches the rest of the shell. Coverage instrumentation keeps that
// code linked though no target runs it; these definitions answer its
// references, and a call to any of them would end the run as a fault.
#include <cstdio>
#include <cstdlib>

#include "shell/app.h"
#include "shell/window.h"

namespace {

[[noreturn]] void unreachable(const char* what) {
  std::fprintf(stderr, "fuzz target reached %s, which it must not run\n", what);
  std::abort();
}

}  // namespace

namespace shell {

const Context& App::context() const { unreachable("App::context"); }
const EnvSnapshot& App::env() const { unreachable("App::env"); }
const std::string& App::invoke_key() const { unreachable("App::invoke_key"); }
StateRegistry& App::registry() const { unreachable("App::registry"); }
void App::emit(const std::string&, const std::string&) const { unreachable("App::emit"); }
std::string WebviewWindow::committed_url() const { unreachable("WebviewWindow::committed_url"); }
GtkWindow* WebviewWindow::gtk_window() const { unreachable("WebviewWindow::gtk_window"); }

}  // namespace shell
