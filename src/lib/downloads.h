// The download hook of the main webview: every file goes into the Downloads
// folder under a free name taken from its URL, and its end is told to the
// user with a desktop notification.
#pragma once

#include <string>

#include "core/result.h"
#include "rules/downloads_rules.h"
#include "shell/app.h"
#include "shell/window.h"

namespace sorvanta_lib {

// The folder that the desktop's user-directory settings name for downloads.
// An error when they name none: no fallback folder. xdg-user-dirs writes
// "$HOME/" for a folder the user switched off, so the home folder itself counts as none;
// settings that are no small regular file (a FIFO, a link to a device) name none either.
shell::Result<std::string> downloads_dir();

// The hook as installed on the main webview.
bool handle_download(const shell::App& app, shell::DownloadEvent& event);

}  // namespace sorvanta_lib
