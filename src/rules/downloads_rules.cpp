#include "rules/downloads_rules.h"

#include <sys/stat.h>

#include <vector>

#include "core/url/url.h"
#include "core/utf8.h"

namespace sorvanta_lib {

std::string download_file_name(std::string_view url) {
  std::string raw;
  if (auto parsed = shell::url::url_parse(url)) {
    if (auto segments = parsed->path_segments(); segments && !segments->empty()) raw = segments->back();
  }
  if (raw.empty()) raw = "download";
  std::string name = shell::utf8_make_valid(shell::url::percent_decode(raw));
  // Bytes of multi-byte characters are all 0x80 or above, so this sees only
  // the characters themselves. A NUL would cut every path built from the name.
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

namespace {

// The longest prefix of `s` of at most `n` bytes that ends between characters.
std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view ext) {
  if (stem.size() + suffix.size() + ext.size() <= MAX_NAME_BYTES) {
    return std::string(stem) + std::string(suffix) + std::string(ext);
  }
  const std::size_t fixed = suffix.size() + ext.size();
  if (fixed < MAX_NAME_BYTES) {
    if (auto kept = utf8_prefix(stem, MAX_NAME_BYTES - fixed); !kept.empty()) {
      return std::string(kept) + std::string(suffix) + std::string(ext);
    }
  }
  const std::string whole = std::string(stem) + std::string(ext);
  return std::string(utf8_prefix(whole, MAX_NAME_BYTES - suffix.size())) + std::string(suffix);
}

std::string path_join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool path_exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return true;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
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

shell::Result<std::string> free_destination(const std::string& folder, const std::string& name,
                                            const ExistsFn& exists) {
  if (folder.find('\0') != std::string::npos || name.find('\0') != std::string::npos) {
    return shell::make_error("the path holds a NUL byte");
  }
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (unsigned n = 0; n <= MAX_NUMBERED_NAMES; ++n) {
    const std::string suffix = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
    std::string candidate = path_join(folder, fit_name(stem, suffix, ext));
    if (!exists(candidate) && !exists(candidate + std::string(PARTIAL_SUFFIX))) return candidate;
  }
  return shell::make_error("no free name for " + name + " in " + folder);
}

DownloadNotice download_notice(bool success, const std::optional<std::string>& file_name) {
  if (success) return {"Download complete", file_name ? *file_name : "Saved to Downloads"};
  return {"Download failed", file_name ? *file_name : ""};
}

bool handle_download(const DownloadServices& services, shell::DownloadEvent& event) {
  switch (event.kind) {
    case shell::DownloadEvent::Kind::Requested: {
      // Without the folder (switched off or never named) files go to the home
      // folder, as the desktop's convention has it, but still under the URL's
      // name and never over a file: the server's own choice of name could
      // otherwise be ".bashrc" or ".profile".
      std::string folder;
      std::string name = download_file_name(event.url);
      if (auto dir = services.downloads_dir()) {
        folder = std::move(*dir);
      } else {
        folder = services.fallback_dir();
        // In the home folder a leading dot would make a page's file a hidden
        // one that shells and sessions read at start (.bash_profile, .xsession).
        if (name.front() == '.') name.front() = '_';
      }
      // Existence tests alone, nothing reserved: WebKit is told never to
      // overwrite, so two downloads that race for one name end with the second
      // failing rather than replacing the first.
      auto chosen = folder.empty() ? shell::Result<std::string>(shell::make_error("no home folder"))
                                   : free_destination(folder, name, services.exists);
      if (!chosen) {
        services.print_line("sorvanta: could not save download: " + chosen.error().text);
        return false;
      }
      event.destination = std::move(*chosen);
      return true;
    }
    case shell::DownloadEvent::Kind::Finished: {
      std::optional<std::string> file_name;
      if (event.path) {
        if (auto last = path_file_name(*event.path)) file_name = shell::utf8_make_valid(*last);
      }
      services.notify(download_notice(event.success, file_name));
      return true;
    }
  }
  return true;
}

}  // namespace sorvanta_lib
