/*
 * Tests install_appimage, which puts new bytes in place of an executable. The file gets a new
 * inode with mode 0755 even under umask 077, no extra file is left in the folder, and a descriptor
 * opened before still reads the old bytes. A symlinked target has its real file replaced. A
 * missing target, a folder or empty bytes are refused with the old file kept. Two tests work in a
 * forked child with a private mount namespace, where a read-only bind mount or a 64 KiB tmpfs
 * makes writes fail even for root; exit status 77 there means skip.
 */
#include "shell/updater/install.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

using namespace test_support;
using shell::updater::install_appimage;
namespace fs = std::filesystem;

namespace {

// Each script echoes its own version word and then its arguments, so running the installed file
// shows which one is in place.
const std::string OLD = "#!/bin/sh\necho old \"$@\"\n";
const std::string NEW = "#!/bin/sh\necho new \"$@\"\n";

// Sorted, so comparisons do not depend on directory order; used to show no temporary file is left
// behind.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string make_old(const std::string& dir) {
  std::string path = dir + "/Sorvanta.AppImage";
  write_file(path, OLD);
  chmod(path.c_str(), 0755);
  return path;
}

// Returns what was read so far if popen fails, so the comparing expectation fails rather than the
// test crashing.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// Runs body in a child process with a private mount namespace; the child's
// exit status is the result: 0 passed, 77 no namespace here, else failed.
int in_private_mounts(const std::function<int()>& body) {
  // Flushed before fork so buffered output is not written twice, once by each process.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // A private recursive remount of / keeps the child's mounts out of the parent's namespace;
    // _exit skips the exit handlers the child inherited.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 100, which counts as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

}  // namespace

TEST(Install, ReplacesAtomicallyAndResultRuns) {
  std::string dir = temp_dir("install");
  std::string target = make_old(dir);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  // A process running the old file keeps reading the old bytes.
  int old_fd = open(target.c_str(), O_RDONLY);
  ASSERT_GE(old_fd, 0);

  // Under umask 077 a plainly created file would be 0700, so the later 0755 check shows the mode
  // does not come from the umask; restored at once for other tests.
  mode_t old_umask = umask(077);
  auto s = install_appimage(target, bytes_of(NEW));
  umask(old_umask);
  ASSERT_TRUE(s.ok()) << s.error().text;

  EXPECT_EQ(read_file(target), NEW);
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  // A new inode means the file was swapped, not rewritten in place, which is why old_fd still sees
  // OLD.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"Sorvanta.AppImage"});
  EXPECT_EQ(output_of(quote(target) + " a 'b c'"), "new a b c\n");

  char buf[64] = {};
  // The 64-byte buffer is larger than OLD, so a count equal to OLD's size shows the old content is
  // whole and unchanged.
  ASSERT_EQ(pread(old_fd, buf, sizeof buf, 0), static_cast<ssize_t>(OLD.size()));
  EXPECT_EQ(std::string(buf, OLD.size()), OLD);
  close(old_fd);
  fs::remove_all(dir);
}

TEST(Install, ReplacesTheFileASymlinkNames) {
  std::string dir = temp_dir("install-link");
  fs::create_directory(dir + "/real");
  std::string target = make_old(dir + "/real");
  fs::create_symlink(target, dir + "/link.AppImage");
  ASSERT_TRUE(install_appimage(dir + "/link.AppImage", bytes_of(NEW)).ok());
  EXPECT_TRUE(fs::is_symlink(dir + "/link.AppImage"));
  EXPECT_EQ(read_file(target), NEW);
  EXPECT_EQ(entries(dir + "/real"), std::vector<std::string>{"Sorvanta.AppImage"});
  fs::remove_all(dir);
}

TEST(Install, RefusesUnusableTargets) {
  std::string dir = temp_dir("install-bad");
  std::string target = make_old(dir);
  // A missing file, then a folder, then empty bytes.
  EXPECT_FALSE(install_appimage(dir + "/missing.AppImage", bytes_of(NEW)).ok());
  EXPECT_FALSE(install_appimage(dir, bytes_of(NEW)).ok());
  auto empty = install_appimage(target, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().text.find("empty"), std::string::npos);
  EXPECT_EQ(read_file(target), OLD);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"Sorvanta.AppImage"});
  fs::remove_all(dir);
}

// As root, mode bits do not stop writes; a read-only bind mount does.
TEST(Install, ReadOnlyFolderLeavesOldFileIntact) {
  std::string dir = temp_dir("install-ro");
  std::string target = make_old(dir);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  int rc = in_private_mounts([&] {
    // Linux ignores MS_RDONLY on the first bind mount, so the folder is bound onto itself and then
    // remounted read-only.
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return 77;
    auto s = install_appimage(target, bytes_of(NEW));
    if (s.ok()) return 1;
    if (s.error().text.find("Read-only file system") == std::string::npos) return 2;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(read_file(target), OLD);
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  // Same inode: the file was never swapped.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"Sorvanta.AppImage"});
  EXPECT_EQ(output_of(quote(target) + " x"), "old x\n");
  fs::remove_all(dir);
}

// A full disk fails half-way through the write: the partial file must go.
TEST(Install, FullDiskRemovesTheTemporaryFile) {
  std::string dir = temp_dir("install-full");
  int rc = in_private_mounts([&] {
    // The tmpfs hides the folder's contents in the child, so the old file is made after the mount;
    // the 1 MiB payload cannot fit in 64 KiB.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    std::string target = make_old(dir);
    std::string big(1024 * 1024, 'x');
    auto s = install_appimage(target, bytes_of(big));
    if (s.ok()) return 1;
    if (s.error().text.find("No space left") == std::string::npos) return 2;
    if (read_file(target) != OLD) return 3;
    if (entries(dir) != std::vector<std::string>{"Sorvanta.AppImage"}) return 4;
    // And with the space back, the same install goes through.
    if (!install_appimage(target, bytes_of(NEW)).ok() || read_file(target) != NEW) return 5;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
  EXPECT_EQ(rc, 0);
  fs::remove_all(dir);
}
