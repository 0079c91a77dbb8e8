// Whether WebKit should composite with the GPU: where GL only runs in
// software, its compositing costs memory and start-up time and buys nothing.
#pragma once

#include <string>
#include <vector>

namespace shell {

struct RenderFacts {
  bool render_node = false;  // a DRM render node (/dev/dri/renderD*) exists
  std::string renderer;      // the GL renderer's name when known, else empty
  bool user_choice = false;  // WEBKIT_DISABLE_COMPOSITING_MODE or WEBKIT_FORCE_COMPOSITING_MODE is set
};

enum class AccelerationPolicy { WebKitDefault, Never };

// Never without a render node or with Mesa's software renderers (llvmpipe,
// softpipe); WebKit's default where a GPU renders or the user chose through
// WebKit's own variables.
AccelerationPolicy acceleration_policy(const RenderFacts& facts);

// This machine's facts, without making a GL context: render nodes from
// /dev/dri, the renderer from Mesa's own variables (LIBGL_ALWAYS_SOFTWARE,
// GALLIUM_DRIVER) when they name one.
RenderFacts render_facts();

// WebKit's own switch for compositing. Read when WebKit starts, it also shapes
// the start-up of WebKit and of each web process, which the per-view policy
// comes too late for.
inline constexpr const char* COMPOSITING_OFF_VARIABLE = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Applies this machine's policy: with Never, sets COMPOSITING_OFF_VARIABLE to 1.
// Call before WebKit starts and while no other thread runs (setenv).
void apply_acceleration_policy();

// Whether the variable is set by this program rather than by the user: the
// programs it starts for the desktop do not inherit it then.
bool compositing_variable_is_ours();

// The environment for a program started for the desktop (a browser, a desktop
// tool, the program itself again): this process's own, less the variable when
// the program set it; envp() as execve and g_spawn take it.
class ChildEnvironment {
 public:
  ChildEnvironment();
  ChildEnvironment(const ChildEnvironment&) = delete;
  ChildEnvironment& operator=(const ChildEnvironment&) = delete;
  char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;  // into entries_, then a null
};

}  // namespace shell
