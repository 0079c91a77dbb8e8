/*
 * Finds the Downloads folder from the desktop's user-directory settings and installs the main
 * webview's download hook. The hook puts the folder lookup, home folder, existence check,
 * notification and standard-error printing into a DownloadServices bundle for the other
 * handle_download overload.
 */
#include "lib/downloads.h"

#include <glib.h>

#include "linux_notifications/notifications.h"
#include "shell/file.h"

namespace sorvanta_lib {

shell::Result<std::string> downloads_dir() {
  const char* dir = shell::user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return shell::make_error("no Downloads folder in the user-directory settings");
  const char* home = g_get_home_dir();
  if (home) {
    std::string d(dir), h(home);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // Trailing slashes are trimmed but a lone "/" is kept, so "/home/u/" and "/home/u" both become
    // "/home/u" and count as switched off.
    if (d == h) return shell::make_error("the Downloads folder is switched off in the user-directory settings");
  }
  return std::string(dir);
}

bool handle_download(const shell::App& app, shell::DownloadEvent& event) {
  DownloadServices services{
      [] { return downloads_dir(); },
      [] {
        const char* home = g_get_home_dir();
        // An unknown home folder gives an empty string.
        return std::string(home ? home : "");
      },
      [](const std::string& path) { return path_exists(path); },
      [&app](const DownloadNotice& notice) {
        // The service path prints its own line on failure; nothing more to say here.
        sorvanta_notifications::send_notification_async(app, {.title = notice.title, .body = notice.body}, {});
      },
      [](const std::string& line) { shell::stderr_print(line); },
  };
  return handle_download(services, event);
}

}  // namespace sorvanta_lib
