// Which folder the user-directory settings name for downloads.
#include "lib/downloads.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

// What a child that asks for the folder answers, and what it costs.
struct ChildAnswer {
  std::optional<std::string> dir;
  bool answered = false;  // within the limit
  long grown_kib = 0;     // the child's peak resident memory over the parent's
};

// GLib reads the user-directory settings once per process (a reload keeps a
// folder that vanished), so each case runs in a child of its own. `make` puts
// what the case has in place of the settings file; a child that hangs is ended.
ChildAnswer ask_in_child(const std::string& home, const std::function<void(const std::string& file)>& make) {
  std::string config = home + "/.config";
  g_mkdir_with_parents(config.c_str(), 0700);
  std::string file = config + "/user-dirs.dirs";
  g_remove(file.c_str());
  make(file);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
#ifndef __SANITIZE_ADDRESS__
    // Should the settings be read without end, the child fails instead of taking the machine's memory.
    const rlimit memory{2ul << 30, 2ul << 30};
    setrlimit(RLIMIT_AS, &memory);
#endif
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
  // The child answers in milliseconds; the limit leaves room for a machine that is busy many times over.
  pollfd ready{pipe_fds[0], POLLIN, 0};
  while (poll(&ready, 1, 30000) > 0) {
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  close(pipe_fds[0]);
  kill(pid, SIGKILL);
  rusage child{};
  wait4(pid, nullptr, 0, &child);
  g_remove(file.c_str());
  g_rmdir(config.c_str());
  ChildAnswer answer;
  answer.answered = !got.empty();
  answer.grown_kib = child.ru_maxrss - own.ru_maxrss;
  if (!got.empty() && got[0] == '+') answer.dir = got.substr(1);
  return answer;
}

std::optional<std::string> downloads_dir_with(const std::string& home, const char* user_dirs) {
  ChildAnswer answer = ask_in_child(home, [user_dirs](const std::string& file) {
    if (user_dirs) std::ofstream(file) << user_dirs;
  });
  EXPECT_TRUE(answer.answered);
  return answer.dir;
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

// GLib reads the settings whole, waiting on a FIFO and following a link to a
// device without end: only a regular file of at most 64 KiB is left to it. Anything else
// names no folder, so the downloads go where they go without one.
TEST(DownloadsDir, SettingsThatAreNoSmallRegularFileNameNone) {
  g_autofree char* dir = g_dir_make_tmp("downloads-home-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string home(dir), line = "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> make;
    std::optional<std::string> found;
  } cases[] = {
      {"64 KiB", [&](const std::string& f) { std::ofstream(f) << line << std::string((64 << 10) - line.size(), '#'); },
       home + "/Downloads"},
      {"a link to a regular file",
       [&](const std::string& f) {
         std::ofstream(home + "/settings") << line;
         ASSERT_EQ(symlink((home + "/settings").c_str(), f.c_str()), 0);
       },
       home + "/Downloads"},
      {"a byte over 64 KiB",
       [&](const std::string& f) { std::ofstream(f) << line << std::string((64 << 10) + 1 - line.size(), '#'); },
       std::nullopt},
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, std::nullopt},
      {"a link to /dev/zero", [](const std::string& f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); },
       std::nullopt},
      {"a dangling link", [&](const std::string& f) { ASSERT_EQ(symlink((home + "/none").c_str(), f.c_str()), 0); },
       std::nullopt},
      {"a folder", [](const std::string& f) { ASSERT_EQ(g_mkdir(f.c_str(), 0700), 0); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildAnswer answer = ask_in_child(home, c.make);
    EXPECT_TRUE(answer.answered);
    EXPECT_EQ(answer.dir, c.found);
    EXPECT_LT(answer.grown_kib, 64 << 10);
    g_remove((home + "/settings").c_str());
  }
  g_rmdir(dir);
}

}  // namespace
