#include "core/updater/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/hex.h"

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

Error sys_error(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

constexpr std::string_view TEMP_INFIX = ".update-";
constexpr size_t SUFFIX_BYTES = 6;

std::string random_suffix() {
  unsigned char bytes[SUFFIX_BYTES];
  randombytes_buf(bytes, sizeof bytes);
  return hex_encode(bytes);
}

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

struct Place {
  std::string path, dir, base;
  struct stat st {};
};

// A symlinked AppImage: the file it names is the one replaced, not the link.
Result<Place> place_of(const std::string& target) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(target.c_str(), nullptr), std::free);
  if (!real) return sys_error("cannot resolve the AppImage path " + target);
  Place p;
  p.path = real.get();
  if (::stat(p.path.c_str(), &p.st) != 0) return sys_error("cannot read the AppImage " + p.path);
  if (!S_ISREG(p.st.st_mode)) return make_error("the AppImage " + p.path + " is not a regular file");
  size_t slash = p.path.rfind('/');
  p.dir = slash == 0 ? "/" : p.path.substr(0, slash);
  p.base = p.path.substr(slash + 1);
  return p;
}

bool is_temp_name(std::string_view name, std::string_view base) {
  if (name.size() != 1 + base.size() + TEMP_INFIX.size() + 2 * SUFFIX_BYTES || name[0] != '.') return false;
  name.remove_prefix(1);
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (!name.starts_with(TEMP_INFIX)) return false;
  name.remove_prefix(TEMP_INFIX.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> remove_stale(const Place& place) {
  std::vector<std::string> removed;
  UniqueFd dfd(::open(place.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return removed;
  std::vector<std::string> names;
  {
    // fdopendir takes its own descriptor: the listing must not close ours.
    int listing = ::dup(dfd.get());
    if (listing < 0) return removed;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
      ::close(listing);
      return removed;
    }
    while (const dirent* e = ::readdir(dir.get()))
      if (is_temp_name(e->d_name, place.base)) names.emplace_back(e->d_name);
  }
  for (const auto& name : names) {
    // No links followed, no FIFO waited on; a running install holds its lock.
    UniqueFd fd(::openat(dfd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::unlinkat(dfd.get(), name.c_str(), 0) == 0) removed.push_back(name);
  }
  return removed;
}

}  // namespace

mode_t installed_mode(mode_t replaced) {
  // Set-id bits stay behind: the new file is ours, whoever owned the old one.
  return (replaced & 0777) | S_IXUSR;
}

std::vector<std::string> remove_stale_updates(const std::string& target) {
  auto place = place_of(target);
  return place ? remove_stale(*place) : std::vector<std::string>{};
}

Status install_appimage(const std::string& target, std::span<const uint8_t> bytes) {
  if (sodium_init() < 0) return make_error("libsodium could not be initialised");
  if (bytes.empty()) return make_error("the update is empty");
  auto place = place_of(target);
  if (!place) return place.error();
  const std::string& path = place->path;
  const std::string& dir = place->dir;
  remove_stale(*place);

  std::string temp;
  UniqueFd fd;
  for (int tries = 0; tries < 8 && fd.get() < 0; ++tries) {
    temp = dir + (dir == "/" ? "" : "/") + "." + place->base + std::string(TEMP_INFIX) + random_suffix();
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (fd.get() < 0 && errno != EEXIST) return sys_error("cannot create a file in " + dir);
  }
  if (fd.get() < 0) return make_error("cannot create a unique temporary file in " + dir);
  TempGuard guard(temp);
  // Held until the rename, through a second descriptor so that the checked
  // close below does not end it: a clean-up running meanwhile leaves this file
  // alone. Where the file system has no such locks the install goes on without.
  UniqueFd held(::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0) : -1);

  if (auto s = write_all(fd.get(), bytes); !s) return s;
  // The umask may have taken bits from the creation mode.
  if (::fchmod(fd.get(), installed_mode(place->st.st_mode)) != 0)
    return sys_error("cannot give the new AppImage the mode of the old one");
  if (::fsync(fd.get()) != 0) return sys_error("cannot flush the new AppImage to disk");
  if (fd.close() != 0) return sys_error("cannot close the new AppImage");
  if (::rename(temp.c_str(), path.c_str()) != 0) return sys_error("cannot replace " + path);
  guard.release();

  // The rename is durable only once the folder is; by now the new file is in place either way.
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0 || ::fsync(dfd.get()) != 0)
    return sys_error("the new AppImage is in place but its folder could not be flushed");
  return {};
}

}  // namespace shell::updater
