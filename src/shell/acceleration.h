// Whether WebKit should composite with the GPU: where GL only runs in
// software, its compositing costs memory and start-up time and buys nothing.
#pragma once

#include <string>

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

}  // namespace shell
