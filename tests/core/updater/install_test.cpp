#include "core/updater/install.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

using namespace test_support;
using shell::updater::install_appimage;
using shell::updater::installed_mode;
using shell::updater::remove_stale_updates;
namespace fs = std::filesystem;

namespace {

const std::string OLD = "#!/bin/sh\necho old \"$@\"\n";
const std::string NEW = "#!/bin/sh\necho new \"$@\"\n";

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
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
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

  mode_t old_umask = umask(077);
  auto s = install_appimage(target, bytes_of(NEW));
  umask(old_umask);
  ASSERT_TRUE(s.ok()) << s.error().text;

  EXPECT_EQ(read_file(target), NEW);
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"Sorvanta.AppImage"});
  EXPECT_EQ(output_of(quote(target) + " a 'b c'"), "new a b c\n");

  char buf[64] = {};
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

TEST(Install, KeepsTheModeOfTheReplacedFile) {
  struct Row {
    mode_t before, after;
  };
  const std::vector<Row> rows = {
      {0755, 0755},
      {0750, 0750},
      {0700, 0700},
      {0775, 0775},
      {0777, 0777},
      {0711, 0711},
      {0500, 0500},  // read-only for its owner: replaced all the same, by rename
      // Not executable by its owner: u+x is added, nothing else.
      {0644, 0744},
      {0600, 0700},
      {0640, 0740},
      {0055, 0155},
      // Set-id and sticky bits are not carried over to a file of a new owner.
      {04755, 0755},
      {02750, 0750},
      {01700, 0700},
  };
  std::string dir = temp_dir("install-mode");
  // A umask that would take bits the old file has must not take them.
  mode_t old_umask = umask(077);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.before));
    EXPECT_EQ(installed_mode(row.before | S_IFREG), row.after);
    std::string target = make_old(dir);
    ASSERT_EQ(chmod(target.c_str(), row.before), 0);
    auto s = install_appimage(target, bytes_of(NEW));
    ASSERT_TRUE(s.ok()) << s.error().text;
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.after);
    // Some modes (0155, 0500) keep even its owner from reading or writing it; only root may.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    EXPECT_EQ(read_file(target), NEW);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"Sorvanta.AppImage"});
  }
  umask(old_umask);
  // And the result runs, kept private to its owner.
  std::string target = make_old(dir);
  ASSERT_EQ(chmod(target.c_str(), 0700), 0);
  ASSERT_TRUE(install_appimage(target, bytes_of(NEW)).ok());
  EXPECT_EQ(output_of(quote(target) + " x"), "new x\n");
  fs::remove_all(dir);
}

namespace {

const char* STALE_A = ".Sorvanta.AppImage.update-0123456789ab";
const char* STALE_B = ".Sorvanta.AppImage.update-ffffffffffff";

// Names that look like ours but are not, and must survive a clean-up.
std::vector<std::string> make_lookalikes(const std::string& dir) {
  std::vector<std::string> names = {
      ".Sorvanta.AppImage.update-0123456789a",    // too short
      ".Sorvanta.AppImage.update-0123456789abc",  // too long
      ".Sorvanta.AppImage.update-0123456789AB",   // not our hex
      ".Sorvanta.AppImage.update-0123456789ag",
      ".Other.AppImage.update-0123456789ab",    // another AppImage's
      "Sorvanta.AppImage.update-0123456789ab",  // no dot
      ".Sorvanta.AppImage.upgrade-0123456789",   "notes.txt",
  };
  for (const auto& n : names) write_file(dir + "/" + n, "keep");
  // Our pattern, but a folder, a link and a FIFO: never ours to remove.
  fs::create_directory(dir + "/.Sorvanta.AppImage.update-aaaaaaaaaaaa");
  write_file(dir + "/victim", "keep");
  fs::create_symlink(dir + "/victim", dir + "/.Sorvanta.AppImage.update-bbbbbbbbbbbb");
  EXPECT_EQ(mkfifo((dir + "/.Sorvanta.AppImage.update-cccccccccccc").c_str(), 0600), 0);
  names.insert(names.end(), {".Sorvanta.AppImage.update-aaaaaaaaaaaa", "victim",
                             ".Sorvanta.AppImage.update-bbbbbbbbbbbb", ".Sorvanta.AppImage.update-cccccccccccc"});
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> with(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Install, RemovesOnlyItsOwnStaleTemporaryFiles) {
  std::string dir = temp_dir("install-stale");
  std::string target = make_old(dir);
  auto lookalikes = make_lookalikes(dir);
  write_file(dir + "/" + STALE_A, std::string(4096, 'x'));
  write_file(dir + "/" + STALE_B, "");
  chmod((dir + "/" + STALE_B).c_str(), 0755);
  // Another user's file of our pattern stays: only our own are removed (as root, where one can be made).
  std::vector<std::string> kept = {"Sorvanta.AppImage"};
  std::string foreign = ".Sorvanta.AppImage.update-eeeeeeeeeeee";
  write_file(dir + "/" + foreign, "theirs");
  if (chown((dir + "/" + foreign).c_str(), 4242, 4242) == 0)
    kept.push_back(foreign);
  else
    fs::remove(dir + "/" + foreign);
  // A file that a running install holds locked stays too.
  std::string busy = ".Sorvanta.AppImage.update-dddddddddddd";
  write_file(dir + "/" + busy, "in progress");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  fflush(nullptr);
  pid_t holder = fork();
  if (holder == 0) {
    // Another process: flock is per open file, so a lock of this one would not count.
    int fd = open((dir + "/" + busy).c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "l", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the lock holder failed";
  close(ready[0]);

  auto removed = remove_stale_updates(target);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{STALE_A, STALE_B}));
  EXPECT_EQ(entries(dir), with(lookalikes, with(kept, {busy})));
  EXPECT_EQ(read_file(target), OLD);
  EXPECT_EQ(read_file(dir + "/victim"), "keep");

  // Through a symlink to the AppImage, the real file's name and folder count.
  std::string links = temp_dir("install-stale-link");
  fs::create_symlink(target, links + "/Link.AppImage");
  write_file(dir + "/" + STALE_A, "again");
  write_file(links + "/.Link.AppImage.update-0123456789ab", "not ours: the link's name");
  EXPECT_EQ(remove_stale_updates(links + "/Link.AppImage"), std::vector<std::string>{STALE_A});
  EXPECT_EQ(entries(links), (std::vector<std::string>{".Link.AppImage.update-0123456789ab", "Link.AppImage"}));

  // An install removes them as well, and then the lock is gone, the busy one too.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  write_file(dir + "/" + STALE_A, "once more");
  ASSERT_TRUE(install_appimage(target, bytes_of(NEW)).ok());
  EXPECT_EQ(read_file(target), NEW);
  EXPECT_EQ(entries(dir), with(lookalikes, kept));
  EXPECT_TRUE(remove_stale_updates(dir + "/missing.AppImage").empty());
  fs::remove_all(dir);
  fs::remove_all(links);
}

// A process killed while writing the new file leaves it behind; the old file
// is intact and the next install clears the remains. The child is stopped
// deterministically: a file size limit raises SIGXFSZ part-way through the
// write, and its handler ends the process with the signal under test.
TEST(Install, KilledMidWriteLeavesOldFileAndNextInstallCleansUp) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    std::string dir = temp_dir("install-killed");
    std::string target = make_old(dir);
    ASSERT_EQ(chmod(target.c_str(), 0750), 0);
    static int signal_to_die_by;
    signal_to_die_by = sig;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, [](int) {
        signal(signal_to_die_by, SIG_DFL);
        raise(signal_to_die_by);
      });
      rlimit limit{64 * 1024, 64 * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::string big(4 * 1024 * 1024, 'x');
      (void)install_appimage(target, bytes_of(big));
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);

    auto left = entries(dir);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1], "Sorvanta.AppImage");
    EXPECT_TRUE(left[0].starts_with(".Sorvanta.AppImage.update-")) << left[0];
    EXPECT_EQ(read_file(target), OLD);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    ASSERT_TRUE(install_appimage(target, bytes_of(NEW)).ok());
    EXPECT_EQ(read_file(target), NEW);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"Sorvanta.AppImage"});
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    fs::remove_all(dir);
  }
}
