#include "shell/file.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace shell {

namespace {

// Closes the descriptor unless it was closed (and checked) by hand.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// The settings file holds a line for each of eight folders.
constexpr std::size_t kMaxUserDirsBytes = 64 << 10;

}  // namespace

Result<std::optional<std::string>> read_regular_file(const std::string& path, std::size_t max_bytes) {
  auto failed = [&path](const std::string& why) { return make_error(path + ": " + why); };
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return failed(g_strerror(errno));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return failed(g_strerror(errno));
  if (!S_ISREG(st.st_mode)) return failed("not a regular file");
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > max_bytes) return failed(too_large);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(g_strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_bytes) return failed(too_large);
  }
  return std::optional<std::string>(std::move(text));
}

Status replace_file(const std::string& path, std::string_view content) {
  const std::string tmp = path + ".tmp";
  auto failed = [&tmp](const char* step, int err, bool created) {
    if (created) g_unlink(tmp.c_str());
    return make_error(std::string(step) + " " + tmp + ": " + g_strerror(err));
  };
  // Made anew: whatever has that name (a FIFO, a link elsewhere, an empty folder) is never opened.
  g_remove(tmp.c_str());
  FileDescriptor file{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (file.fd < 0) return failed("create", errno, false);
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(file.fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("write", n < 0 ? errno : EIO, true);
    done += static_cast<std::size_t>(n);
  }
  // Without the sync a crash after the rename could leave an empty file in place of the old one.
  if (::fsync(file.fd) != 0) return failed("sync", errno, true);
  if (::close(file.release()) != 0) return failed("close", errno, true);
  if (g_rename(tmp.c_str(), path.c_str()) != 0) return failed("rename", errno, true);
  return {};
}

const char* user_special_dir(GUserDirectory directory) {
  // The file GLib reads: the same folder as its own, which it also fixes at its first use.
  static const bool settings_safe = [] {
    g_autofree char* settings = g_build_filename(g_get_user_config_dir(), "user-dirs.dirs", nullptr);
    return read_regular_file(settings, kMaxUserDirsBytes).ok();
  }();
  return settings_safe ? g_get_user_special_dir(directory) : nullptr;
}

}  // namespace shell
