#include "lib/downloads.h"

#include <glib.h>
#include <sys/stat.h>

#include <vector>

#include "linux_notifications/notifications.h"
#include "shell/url/url.h"

namespace sorvanta_lib {

shell::Result<std::string> downloads_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return shell::make_error("no Downloads folder in the user-directory settings");
  const char* home = g_get_home_dir();
  if (home) {
    std::string d(dir), h(home);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (d == h) return shell::make_error("the Downloads folder is switched off in the user-directory settings");
  }
  return std::string(dir);
}

std::string download_file_name(std::string_view url) {
  std::string raw;
  if (auto parsed = shell::url::url_parse(url)) {
    if (auto segments = parsed->path_segments(); segments && !segments->empty()) raw = segments->back();
  }
  if (raw.empty()) raw = "download";
  std::string name = shell::url::utf8_decode_lossy(shell::url::percent_decode(raw));
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

std::string path_join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> path_file_name(const std::string& path) {
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

std::string free_destination(const std::string& folder, const std::string& name, const ExistsFn& exists) {
  std::string first = path_join(folder, name);
  if (!exists(first)) return first;
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (unsigned long long n = 1;; ++n) {
    std::string candidate = path_join(folder, stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists(candidate)) return candidate;
  }
}

DownloadNotice download_notice(bool success, const std::optional<std::string>& file_name) {
  if (success) return {"Download complete", file_name ? *file_name : "Saved to Downloads"};
  return {"Download failed", file_name ? *file_name : ""};
}

bool handle_download(const DownloadServices& services, shell::DownloadEvent& event) {
  switch (event.kind) {
    case shell::DownloadEvent::Kind::Requested: {
      // Without the folder the shell's own proposal stands and the download still goes on.
      auto folder = services.downloads_dir();
      if (!folder) return true;
      // Existence tests alone, nothing reserved: WebKit is told never to
      // overwrite, so two downloads that race for one name end with the second
      // failing rather than replacing the first.
      event.destination = free_destination(*folder, download_file_name(event.url), services.exists);
      return true;
    }
    case shell::DownloadEvent::Kind::Finished: {
      std::optional<std::string> file_name;
      if (event.path) {
        if (auto last = path_file_name(*event.path)) file_name = shell::url::utf8_decode_lossy(*last);
      }
      services.notify(download_notice(event.success, file_name));
      return true;
    }
  }
  return true;
}

bool handle_download(const shell::App& app, shell::DownloadEvent& event) {
  DownloadServices services{
      [] { return downloads_dir(); },
      [](const std::string& path) { return path_exists(path); },
      [&app](const DownloadNotice& notice) {
        // The service path prints its own line on failure; nothing more to say here.
        sorvanta_notifications::send_notification_async(app, notice.title, notice.body, std::nullopt, std::nullopt,
                                                        std::nullopt, {});
      },
  };
  return handle_download(services, event);
}

}  // namespace sorvanta_lib
