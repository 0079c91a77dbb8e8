// The page's way to the program: an entry point object with invoke(command, args).
#pragma once

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell {

class WebviewWindow;

void attach_ipc(WebviewWindow& window, WebKitUserContentManager* content);

}  // namespace shell
