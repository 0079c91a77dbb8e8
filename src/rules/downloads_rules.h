// Where a download goes and what its end notification says, decided over
// plain values; lib/downloads.h asks the desktop for the folder and sends the notice.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/webview_events.h"

namespace sorvanta_lib {

// The file name for a download of `url`: its last path segment,
// percent-decoded and read as UTF-8, slashes, backslashes and control
// characters (NUL included) as "_"; "download" when the URL has no path
// segments, the last one is empty, or it would name the folder or its parent.
std::string download_file_name(std::string_view url);

// WebKit writes a download under its name with this added until it is
// complete, and follows a link that has that name.
constexpr std::string_view PARTIAL_SUFFIX = ".wkdownload";
// The longest name a download gets, in bytes: file systems take 255, and
// the partial file's name must fit too.
constexpr std::size_t MAX_NAME_BYTES = 255 - PARTIAL_SUFFIX.size();
// How many numbered names the free-name search tries before it gives up.
constexpr unsigned MAX_NUMBERED_NAMES = 9999;

// `stem` + `suffix` + `ext` cut to MAX_NAME_BYTES: the stem loses its end
// first, at a character boundary; when the extension leaves no room, stem and
// extension are cut as one.
std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view ext);

using ExistsFn = std::function<bool(const std::string& path)>;

// The folder joined with the name, or with "stem (n).ext" for the first n from 1
// that is free, each cut to fit: a path is free when `exists` says that neither
// it nor it with PARTIAL_SUFFIX exists. Only the last dot splits the name. An
// error when no name up to MAX_NUMBERED_NAMES is free, or when folder or name
// holds a NUL byte (no system call could name that path).
shell::Result<std::string> free_destination(const std::string& folder, const std::string& name, const ExistsFn& exists);

std::string path_join(const std::string& folder, const std::string& name);
// Whether anything has that name, a link included (dangling or not: the
// webview would write through it). Anything whose status cannot be read counts
// as free, except a path with a NUL byte, which would be cut and so never is.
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
  // Where files go when the settings name no Downloads folder: the home
  // folder, where a name's leading dot becomes "_".
  std::function<std::string()> fallback_dir;
  ExistsFn exists;
  std::function<void(const DownloadNotice&)> notify;
  std::function<void(const std::string& line)> print_line;
};

// False only when no destination can be chosen (no free name); the download is
// then cancelled and reported failed, after one line on standard error.
bool handle_download(const DownloadServices& services, shell::DownloadEvent& event);

}  // namespace sorvanta_lib
