// Which folder the user-directory settings name for downloads.
#include "lib/downloads.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

// GLib reads the user-directory settings once per process (a reload keeps a
// folder that vanished), so each case runs in a child of its own.
std::optional<std::string> downloads_dir_with(const std::string& home, const char* user_dirs) {
  std::string config = home + "/.config";
  g_mkdir_with_parents(config.c_str(), 0700);
  std::string file = config + "/user-dirs.dirs";
  if (user_dirs)
    std::ofstream(file) << user_dirs;
  else
    std::remove(file.c_str());
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto dir = sorvanta_lib::downloads_dir();
    std::string out = dir ? "+" + *dir : "-";
    (void)!write(pipe_fds[1], out.data(), out.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  std::remove(file.c_str());
  g_rmdir(config.c_str());
  if (got.empty() || got[0] != '+') return std::nullopt;
  return got.substr(1);
}

TEST(DownloadsDir, OnlyWhatTheUserDirectorySettingsName) {
  g_autofree char* dir = g_dir_make_tmp("downloads-home-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  std::string home(dir);
  EXPECT_EQ(downloads_dir_with(home, "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"), home + "/Downloads");
  EXPECT_EQ(downloads_dir_with(home, "XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n"), "/srv/incoming");
  EXPECT_EQ(downloads_dir_with(home, "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"), std::nullopt);
  EXPECT_EQ(downloads_dir_with(home, "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"), std::nullopt);
  EXPECT_EQ(downloads_dir_with(home, nullptr), std::nullopt);
  g_rmdir(dir);
}

}  // namespace
