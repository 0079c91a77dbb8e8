// Files in the user's folders, which may hold anything under an expected name:
// a FIFO, a link to a device or to a file elsewhere, a folder, a file of any size.
// Reading such a file must not wait or grow without end, and writing one must
// not go through whatever already has its name.
#pragma once

#include <glib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell {

// The content of the regular file at `path` (a link to one is followed); none
// when nothing has that name, a dangling link included. Anything else is an
// error that says why: no regular file (a FIFO, a device, a folder), more than
// `max_bytes`, or unreadable. Never waits: on a FIFO a blocking open would, for
// a writer that never comes; and the read stops at the bound, since some
// regular files never end (/proc/self/pagemap).
Result<std::optional<std::string>> read_regular_file(const std::string& path, std::size_t max_bytes);

// Puts `content` in place of the file at `path` through a temporary file that
// is written, synced and closed before the rename, so that a full disk or a
// read-only folder leaves the old file whole. Whatever had the temporary
// file's name (`path` + ".tmp") is removed first, and whatever has `path` (a
// link included) is replaced, never written through; only a folder there stays.
// The error names the failed step.
Status replace_file(const std::string& path, std::string_view content);

// The desktop's folder of that kind, as g_get_user_special_dir has it, or null.
// GLib reads $XDG_CONFIG_HOME/user-dirs.dirs whole, following links and waiting
// on a FIFO; it is asked only when that file is absent or a regular file of a
// bounded size, and otherwise every folder counts as not named. Decided once
// per process, since GLib keeps its first answer.
const char* user_special_dir(GUserDirectory directory);

}  // namespace shell
