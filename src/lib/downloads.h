// The download hook of the main webview: every file goes into the Downloads
// folder under a free name taken from its URL, and its end is told to the
// user with a desktop notification.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/result.h"
#include "shell/window.h"

namespace sorvanta_lib {

// The folder that the desktop's user-directory settings name for downloads.
// An error when they name none: no fallback folder. xdg-user-dirs writes
// "$HOME/" for a folder the user switched off, so the home folder itself counts as none.
shell::Result<std::string> downloads_dir();

// The file name for a download of `url`: its last path segment,
// percent-decoded and read as UTF-8, slashes and backslashes as "_"; "download"
// when the URL has no path segments or the last one is empty.
std::string download_file_name(std::string_view url);

using ExistsFn = std::function<bool(const std::string& path)>;

// The folder joined with the name, or with "stem (n).ext" for the first n from 1
// whose path `exists` says is free. Only the last dot splits the name.
std::string free_destination(const std::string& folder, const std::string& name, const ExistsFn& exists);

std::string path_join(const std::string& folder, const std::string& name);
// Symbolic links followed; anything whose status cannot be read counts as free.
bool path_exists(const std::string& path);
// The last normal component; none for "", "/" or a path ending in "..".
std::optional<std::string> path_file_name(const std::string& path);

struct DownloadNotice {
  std::string title;
  std::string body;
};

// The end notification's texts; `file_name` is what the webview reported.
DownloadNotice download_notice(bool success, const std::optional<std::string>& file_name);

// What the hook touches outside itself, so its two steps can be tested alone.
struct DownloadServices {
  std::function<shell::Result<std::string>()> downloads_dir;
  ExistsFn exists;
  std::function<void(const DownloadNotice&)> notify;
};

bool handle_download(const DownloadServices& services, shell::DownloadEvent& event);

// The hook as installed on the main webview; always true, no download is cancelled.
bool handle_download(const shell::App& app, shell::DownloadEvent& event);

}  // namespace sorvanta_lib
