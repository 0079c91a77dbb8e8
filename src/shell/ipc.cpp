#include "shell/ipc.h"

namespace shell {

void attach_ipc(WebviewWindow&, WebKitUserContentManager*) {}

}  // namespace shell
