/*
 * Replaces an AppImage with new bytes so that its path names either the old file or the whole new
 * one. install_appimage resolves the real file, writes a uniquely named hidden file beside it,
 * makes it executable, flushes it, renames it over the target and then flushes the folder.
 * UniqueFd and TempGuard tie the descriptor and the temporary file to scope, so an early return
 * closes one and removes the other until the rename succeeds.
 */
#include "shell/updater/install.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace shell::updater {

namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // close(2) reports deferred write errors on some file systems: it must be checked.
  int close() {
    // Cleared before closing, so the destructor never closes the same descriptor a second time,
    // whatever close returns.
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the rename consumed it.
class TempGuard {
 public:
  explicit TempGuard(std::string path) : path_(std::move(path)) {}
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  ~TempGuard() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
Error sys_error(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

// Six random bytes become twelve lowercase hex digits; libsodium must be initialised before
// randombytes_buf is used.
std::string random_suffix() {
  unsigned char bytes[6];
  randombytes_buf(bytes, sizeof bytes);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s.push_back(hex[b >> 4]);
    s.push_back(hex[b & 15]);
  }
  return s;
}

// write may take fewer bytes than asked; the loop resumes at the remainder and retries a call
// interrupted by a signal.
Status write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("cannot write the new AppImage");
    }
    if (n == 0) return make_error("cannot write the new AppImage: no progress");
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status install_appimage(const std::string& target, std::span<const uint8_t> bytes) {
  if (sodium_init() < 0) return make_error("libsodium could not be initialised");
  if (bytes.empty()) return make_error("the update is empty");
  // A symlinked AppImage: replace the file it names, not the link.
  std::unique_ptr<char, void (*)(void*)> real(::realpath(target.c_str(), nullptr), std::free);
  if (!real) return sys_error("cannot resolve the AppImage path " + target);
  std::string path(real.get());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sys_error("cannot read the AppImage " + path);
  if (!S_ISREG(st.st_mode)) return make_error("the AppImage " + path + " is not a regular file");

  // realpath returns an absolute path, so a slash is always found: "/opt/App.AppImage" splits into
  // "/opt" and "App.AppImage", while "/App.AppImage" has its slash at 0 and keeps "/" as its
  // folder.
  size_t slash = path.rfind('/');
  std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  std::string base = path.substr(slash + 1);

  std::string temp;
  UniqueFd fd;
  // Beside the target, the rename stays on one file system; O_EXCL refuses an existing name, and
  // only that case is retried with a new suffix, up to 8 times.
  for (int tries = 0; tries < 8 && fd.get() < 0; ++tries) {
    temp = dir + (dir == "/" ? "" : "/") + "." + base + ".update-" + random_suffix();
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
    if (fd.get() < 0 && errno != EEXIST) return sys_error("cannot create a file in " + dir);
  }
  if (fd.get() < 0) return make_error("cannot create a unique temporary file in " + dir);
  TempGuard guard(temp);

  if (auto s = write_all(fd.get(), bytes); !s) return s;
  // The umask may have taken bits from the creation mode.
  if (::fchmod(fd.get(), 0755) != 0) return sys_error("cannot make the new AppImage executable");
  // Flushed before the rename, so the target's name never comes to point at data still unwritten.
  if (::fsync(fd.get()) != 0) return sys_error("cannot flush the new AppImage to disk");
  if (fd.close() != 0) return sys_error("cannot close the new AppImage");
  if (::rename(temp.c_str(), path.c_str()) != 0) return sys_error("cannot replace " + path);
  // The temporary name is gone after the rename, so the guard must not unlink anything.
  guard.release();

  // The rename is durable only once the folder is; by now the new file is in place either way.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0 || ::fsync(dfd.get()) != 0)
    return sys_error("the new AppImage is in place but its folder could not be flushed");
  return {};
}

}  // namespace shell::updater
