// The files of the user's folders, read and written through shell/file.h: the
// window-state file and the tray's icon. A file is replaced whole or not at
// all: on a full disk or in a read-only folder the old file stays as it was.
// Only a regular file is read, and whatever has the file's or its temporary
// file's name is never written through.
#include "shell/window_state.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "shell/file.h"
#include "shell/tray.h"

#include "odd_files.h"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// A private mount namespace for this process, so that a small tmpfs is an
// honest full disk and a read-only bind mount an honest read-only folder (root
// cannot write through either). Needs root; skipped otherwise.
bool private_mounts() {
  static const bool done = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return done;
}

struct Folder {
  std::string path;
  Folder() {
    g_autofree char* dir = g_dir_make_tmp("window-state-XXXXXX", nullptr);
    path = dir ? dir : "";
  }
  ~Folder() {
    while (umount(path.c_str()) == 0) {
    }
    for (const char* f : {"/.window-state.json", "/.window-state.json.tmp", "/filler", "/victim"})
      g_unlink((path + f).c_str());
    g_rmdir((path + "/folder").c_str());
    g_rmdir(path.c_str());
  }
};

const std::string OLD = R"({"main":{"width":900,"height":700}})";
const std::string NEW = "{\n  \"main\": {\n    \"width\": 1000,\n    \"height\": 760\n  }\n}";

void fill(const std::string& folder) {
  std::ofstream(folder + "/.window-state.json", std::ios::binary) << OLD;
  FILE* f = std::fopen((folder + "/filler").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  const std::string page(4096, 'x');
  while (std::fwrite(page.data(), 1, page.size(), f) == page.size()) {
  }
  EXPECT_EQ(errno, ENOSPC);
  std::fclose(f);
}

struct FolderCase {
  const char* what;
  std::function<void(const std::string& folder)> prepare;
  const char* error;  // the end of the error text; none for success
};

TEST(ReplaceFile, WholeOrNotAtAll) {
  if (!private_mounts()) GTEST_SKIP() << "needs root for a private mount namespace";
  const FolderCase cases[] = {
      {"healthy disk", [](const std::string& d) { std::ofstream(d + "/.window-state.json", std::ios::binary) << OLD; },
       nullptr},
      {"no old file", [](const std::string&) {}, nullptr},
      {"full disk",
       [](const std::string& d) {
         ASSERT_EQ(mount("tmpfs", d.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << g_strerror(errno);
         fill(d);
       },
       "/.window-state.json.tmp: No space left on device"},
      {"read-only folder",
       [](const std::string& d) {
         std::ofstream(d + "/.window-state.json", std::ios::binary) << OLD;
         ASSERT_EQ(mount(d.c_str(), d.c_str(), nullptr, MS_BIND, nullptr), 0) << g_strerror(errno);
         ASSERT_EQ(mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
             << g_strerror(errno);
       },
       "/.window-state.json.tmp: Read-only file system"},
      // Opening a FIFO to write waits for a reader; a link would be written through.
      {"a FIFO with the temporary name",
       [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/.window-state.json.tmp").c_str(), 0600), 0); }, nullptr},
      {"a link with the temporary name",
       [](const std::string& d) {
         std::ofstream(d + "/victim", std::ios::binary) << "keep";
         ASSERT_EQ(symlink((d + "/victim").c_str(), (d + "/.window-state.json.tmp").c_str()), 0);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    c.prepare(folder.path);
    const std::string file = folder.path + "/.window-state.json";
    const bool had_old = exists(file);
    shell::Status s = shell::replace_file(file, NEW);
    if (!c.error) {
      ASSERT_TRUE(s) << s.error().text;
      EXPECT_EQ(read(file), NEW);
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(g_str_has_suffix(s.error().text.c_str(), c.error)) << s.error().text;
      EXPECT_TRUE(had_old);
      EXPECT_EQ(read(file), OLD);
    }
    EXPECT_FALSE(exists(file + ".tmp"));
    if (exists(folder.path + "/victim")) {
      EXPECT_EQ(read(folder.path + "/victim"), "keep");
    }
  }
}

// Anything but a regular file (or a link to one) of at most 1 MiB is no saved
// state, and is found so without waiting: a FIFO would block the open until a
// writer came, and some regular files never end.
TEST(WindowStateRead, OnlyARegularFileIsRead) {
  const std::string entry = R"({"main":{"width":800,"height":600}})";
  struct OddCase {
    const char* what;
    std::function<void(const std::string& folder, const std::string& file)> prepare;
    bool read;
  } cases[] = {
      {"a regular file", [&](const std::string&, const std::string& f) { std::ofstream(f) << entry; }, true},
      {"a link to a regular file",
       [&](const std::string& d, const std::string& f) {
         std::ofstream(d + "/victim") << entry;
         ASSERT_EQ(symlink((d + "/victim").c_str(), f.c_str()), 0);
       },
       true},
      {"a FIFO", [](const std::string&, const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, false},
      {"a link to a FIFO",
       [](const std::string& d, const std::string& f) {
         ASSERT_EQ(mkfifo((d + "/victim").c_str(), 0600), 0);
         ASSERT_EQ(symlink((d + "/victim").c_str(), f.c_str()), 0);
       },
       false},
      {"a link to a device that never ends",
       [](const std::string&, const std::string& f) { ASSERT_EQ(symlink("/dev/zero", f.c_str()), 0); }, false},
      {"a folder", [](const std::string&, const std::string& f) { ASSERT_EQ(g_mkdir(f.c_str(), 0700), 0); }, false},
      {"a regular file of 1 MiB",
       [&](const std::string&, const std::string& f) {
         std::ofstream(f) << entry << std::string((1 << 20) - entry.size(), ' ');
       },
       true},
      {"one byte more",
       [&](const std::string&, const std::string& f) {
         std::ofstream(f) << entry << std::string((1 << 20) - entry.size() + 1, ' ');
       },
       false},
      {"a link to a regular file that never ends",
       [](const std::string&, const std::string& f) { ASSERT_EQ(symlink("/proc/self/pagemap", f.c_str()), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string file = folder.path + "/.window-state.json";
    c.prepare(folder.path, file);
    auto g = shell::window_state_read(file, "main");
    EXPECT_EQ(g.has_value(), c.read);
    g_rmdir(file.c_str());
  }
}

using test_support::Deadline;
using test_support::is_regular;

void make_sparse(const std::string& path, off_t size) {
  std::ofstream{path};
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// What a folder of the user's may hold under a file's name. `outside` stands
// for a file out of the user's folders. What reading it gives: `text`, nothing
// (none, with no error), or an error that ends in `read_error`.
struct OddFile {
  const char* what;
  std::function<void(const std::string& name, const std::string& outside)> make;
  std::optional<std::string> text;
  const char* read_error;
  bool as_root = true;  // false: root reads it anyway
};

constexpr std::size_t BOUND = 1024;

const OddFile ODD_FILES[] = {
    {"a FIFO", [](const std::string& n, const std::string&) { ASSERT_EQ(mkfifo(n.c_str(), 0600), 0); }, std::nullopt,
     ": not a regular file"},
    {"a link to /dev/zero",
     [](const std::string& n, const std::string&) { ASSERT_EQ(symlink("/dev/zero", n.c_str()), 0); }, std::nullopt,
     ": not a regular file"},
    // Read through: that changes nothing outside.
    {"a link to a file outside",
     [](const std::string& n, const std::string& o) {
       std::ofstream(o, std::ios::binary) << "keep";
       ASSERT_EQ(symlink(o.c_str(), n.c_str()), 0);
     },
     "keep", nullptr},
    {"a dangling link to outside",
     [](const std::string& n, const std::string& o) { ASSERT_EQ(symlink(o.c_str(), n.c_str()), 0); }, std::nullopt,
     nullptr},
    {"a folder", [](const std::string& n, const std::string&) { ASSERT_EQ(g_mkdir(n.c_str(), 0700), 0); }, std::nullopt,
     ": not a regular file"},
    {"a file one byte over the bound",
     [](const std::string& n, const std::string&) { std::ofstream(n) << std::string(BOUND + 1, 'x'); }, std::nullopt,
     ": larger than 1024 bytes"},
    {"a huge sparse file", [](const std::string& n, const std::string&) { make_sparse(n, 256 << 20); }, std::nullopt,
     ": larger than 1024 bytes"},
    // It says it is empty, and never ends.
    {"a link to a regular file that never ends",
     [](const std::string& n, const std::string&) { ASSERT_EQ(symlink("/proc/self/pagemap", n.c_str()), 0); },
     std::nullopt, ": larger than 1024 bytes"},
    {"an unreadable file",
     [](const std::string& n, const std::string&) {
       std::ofstream(n) << "text";
       ASSERT_EQ(g_chmod(n.c_str(), 0), 0);
     },
     std::nullopt, ": Permission denied", false},
};

// Read: only a regular file within the bound, found so without waiting; the
// answer tells nothing there from something that is no such file.
TEST(ReadRegularFile, OnlyARegularFileWithinTheBound) {
  std::vector<OddFile> cases = {
      {"nothing", [](const std::string&, const std::string&) {}, std::nullopt, nullptr},
      {"a regular file", [](const std::string& n, const std::string&) { std::ofstream(n) << "text"; }, "text", nullptr},
      {"an empty file", [](const std::string& n, const std::string&) { std::ofstream{n}; }, "", nullptr},
      {"a file of the bound",
       [](const std::string& n, const std::string&) { std::ofstream(n) << std::string(BOUND, 'x'); },
       std::string(BOUND, 'x'), nullptr},
  };
  cases.insert(cases.end(), std::begin(ODD_FILES), std::end(ODD_FILES));
  for (const OddFile& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.as_root && geteuid() == 0) continue;
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string file = folder.path + "/.window-state.json";
    c.make(file, folder.path + "/victim");
    Deadline deadline(c.what);
    auto got = shell::read_regular_file(file, BOUND);
    if (c.read_error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, file + c.read_error);
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, c.text);
    }
    g_rmdir(file.c_str());
  }
}

// Written: whatever had the file's name is replaced and whatever had its
// temporary file's name removed, neither written through. Only a folder in
// the file's place stays (nothing can be renamed over it), and says so.
TEST(ReplaceFile, NeverWritesThroughWhatHasTheNames) {
  for (const char* suffix : {"", ".tmp"}) {
    for (const OddFile& odd : ODD_FILES) {
      const std::string what = std::string(odd.what) + " for the file" + suffix;
      SCOPED_TRACE(what);
      Folder folder;
      ASSERT_FALSE(folder.path.empty());
      const std::string file = folder.path + "/.window-state.json", outside = folder.path + "/victim";
      odd.make(file + suffix, outside);
      const bool had_outside = exists(outside);
      Deadline deadline(what.c_str());
      shell::Status s = shell::replace_file(file, NEW);
      EXPECT_FALSE(exists(file + ".tmp"));
      EXPECT_EQ(exists(outside), had_outside);
      if (had_outside) {
        EXPECT_EQ(read(outside), "keep");
      }
      if (std::string(odd.what) == "a folder" && !*suffix) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text, "rename " + file + ".tmp: Is a directory");
        g_rmdir(file.c_str());
        continue;
      }
      ASSERT_TRUE(s) << s.error().text;
      EXPECT_TRUE(is_regular(file));
      EXPECT_EQ(read(file), NEW);
    }
  }
}

// The tray's icon goes through the same writer: neither the icon's name nor a
// temporary's (the writer's, or the one an older version wrote through) is opened.
TEST(WritePng, NeverWritesThroughWhatHasTheNames) {
  const shell::Image image{2, 2, std::vector<uint8_t>(16, 0x80)};
  for (const char* suffix : {"", ".tmp", ".partial"}) {
    for (const OddFile& odd : ODD_FILES) {
      if (std::string(odd.what) == "a folder" && !*suffix) continue;  // as for any file, above
      const std::string what = std::string(odd.what) + " for the icon" + suffix;
      SCOPED_TRACE(what);
      Folder folder;
      ASSERT_FALSE(folder.path.empty());
      const std::string icon = folder.path + "/.window-state.json", outside = folder.path + "/victim";
      odd.make(icon + suffix, outside);
      const bool had_outside = exists(outside);
      Deadline deadline(what.c_str());
      shell::Status s = shell::write_png(image, icon);
      ASSERT_TRUE(s) << s.error().text;
      EXPECT_TRUE(is_regular(icon));
      EXPECT_EQ(read(icon).substr(0, 8), "\x89PNG\r\n\x1a\n");
      EXPECT_EQ(exists(outside), had_outside);
      if (had_outside) {
        EXPECT_EQ(read(outside), "keep");
      }
      g_remove((icon + ".partial").c_str());
    }
  }
}

TEST(ReplaceFile, MissingFolderNamesTheStep) {
  shell::Status s = shell::replace_file("/nonexistent-folder/.window-state.json", NEW);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "create /nonexistent-folder/.window-state.json.tmp: No such file or directory");
}

}  // namespace

// Numbers that do not fit an int are refused, never wrapped into a plausible size or position.
TEST(WindowStateRead, NumbersOutsideIntAreRefused) {
  struct Case {
    const char* entry;
    bool read;
    int width;
    std::optional<int> x;
  } cases[] = {
      {R"({"width":800,"height":600,"x":10,"y":20})", true, 800, 10},
      {R"({"width":4294967396,"height":600})", false, 0, std::nullopt},
      {R"({"width":800,"height":-4294966696})", false, 0, std::nullopt},
      {R"({"width":800,"height":600,"x":4294967306,"y":0})", true, 800, std::nullopt},
      {R"({"width":800,"height":600,"x":-2147483648,"y":0})", true, 800, -2147483648},
      {R"({"width":800,"height":600,"x":18446744073709551615,"y":0})", true, 800, std::nullopt},
  };
  g_autofree char* dir = g_dir_make_tmp("window-state-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string path = std::string(dir) + "/.window-state.json";
  for (const Case& c : cases) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << R"({"main":)" << c.entry << "}";
    }
    auto g = shell::window_state_read(path, "main");
    ASSERT_EQ(g.has_value(), c.read) << c.entry;
    if (!g) continue;
    EXPECT_EQ(g->width, c.width) << c.entry;
    EXPECT_EQ(g->x, c.x) << c.entry;
  }
  g_unlink(path.c_str());
  g_rmdir(dir);
}
