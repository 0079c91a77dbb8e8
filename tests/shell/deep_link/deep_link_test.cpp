// Links of the program's own schemes: configuration, the one-argument rule,
// second launches and the desktop entry that makes the program their handler.
#include "shell/deep_link.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "odd_files.h"
#include "shell/single_instance.h"

namespace {

using shell::DeepLinkConfig;
using shell::DeepLinkState;

// One configured scheme, shared by the rule, launch and entry tests.
std::optional<DeepLinkConfig> sorvanta_config() { return DeepLinkConfig{{"sorvanta"}}; }

// A missing or unreadable file leaves the stream empty, so the result is "" rather than an error;
// later tests use that to compare the outside file before and after.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is set after the write, so mode 0 produces a file with content that only root can read;
// a failed ASSERT returns from this helper alone, not from the calling test.
void write_file(const std::string& path, const std::string& text, int mode = 0644) {
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.data(), gssize(text.size()), nullptr));
  ASSERT_EQ(g_chmod(path.c_str(), mode), 0);
}

// Spawns with a PATH search and captures stdout with its trailing newlines removed, so a query's
// output compares as a bare name; the exit status is not checked, and "<failed>" means the spawn
// itself did not start.
std::string run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  g_autofree char* out = nullptr;
  int status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, &status,
                    nullptr))
    return "<failed>";
  std::string s = out ? out : "";
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(DeepLinkConfig, ReadsTheSchemeList) {
  // Schemes are lowercased as they are read: "Other+x" becomes "other+x", and '+' is accepted.
  shell::Json settings = shell::Json::parse(R"({"desktop":{"schemes":["sorvanta","Other+x"]}})");
  auto config = shell::deep_link_config_parse(&settings);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->schemes, (std::vector<std::string>{"sorvanta", "other+x"}));
}

TEST(DeepLinkConfig, AbsentOrIllFormedHoldsNone) {
  EXPECT_FALSE(shell::deep_link_config_parse(nullptr));
  // One bad element rejects the whole configuration rather than being skipped: ["sorvanta", null]
  // holds nothing, though its first name is valid. A name must be non-empty, start with a letter
  // and hold no space or slash.
  for (const char* text :
       {R"(null)", R"([])", R"({})", R"({"desktop":[]})", R"({"desktop":{}})", R"({"desktop":{"schemes":"sorvanta"}})",
        R"({"desktop":{"schemes":[1]}})", R"({"desktop":{"schemes":["sorvanta", null]}})",
        R"({"desktop":{"schemes":[""]}})", R"({"desktop":{"schemes":["1abc"]}})", R"({"desktop":{"schemes":["a b"]}})",
        R"({"desktop":{"schemes":["a/b"]}})"}) {
    shell::Json settings = shell::Json::parse(text);
    EXPECT_FALSE(shell::deep_link_config_parse(&settings)) << text;
  }
}

struct RuleCase {
  std::vector<std::string> args;
  std::optional<std::string> href;
};

TEST(DeepLinkRule, OneArgumentOfAConfiguredScheme) {
  const std::vector<RuleCase> cases = {
      {{}, std::nullopt},
      {{"/usr/bin/sorvanta"}, std::nullopt},
      {{"/usr/bin/sorvanta", "sorvanta://chat/1"}, "sorvanta://chat/1"},
      {{"/usr/bin/sorvanta", "sorvanta://chat/1", "sorvanta://chat/2"}, std::nullopt},
      {{"/usr/bin/sorvanta", "--flag", "sorvanta://chat/1"}, std::nullopt},
      {{"/usr/bin/sorvanta", "https://app.sorvanta.example/chat/1"}, std::nullopt},
      {{"/usr/bin/sorvanta", "not a url"}, std::nullopt},
      {{"/usr/bin/sorvanta", ""}, std::nullopt},
      {{"/usr/bin/sorvanta", "SORVANTA://chat/1"}, "sorvanta://chat/1"},
      {{"/usr/bin/sorvanta", "sorvanta:chat"}, "sorvanta:chat"},
      {{"/usr/bin/sorvanta", "sorvantax://chat/1"}, std::nullopt},
      {{"/usr/bin/sorvanta", " \x01sorvanta://chat/\x02\x7f?q=\t1\n"}, "sorvanta://chat/%02%7F?q=1"},
  };
  for (const RuleCase& c : cases) {
    auto link = shell::deep_link_from_args(sorvanta_config(), c.args);
    // A label for failure messages: the argument itself, or the argument count when there is none.
    std::string shown = c.args.size() > 1 ? c.args[1] : "(" + std::to_string(c.args.size()) + " arguments)";
    if (!c.href) {
      EXPECT_FALSE(link) << shown;
    } else {
      ASSERT_TRUE(link) << shown;
      EXPECT_EQ(link->href(), *c.href) << shown;
    }
  }
  // Without a configuration no argument is a link, even one of the right scheme.
  EXPECT_FALSE(shell::deep_link_from_args(std::nullopt, {"/usr/bin/sorvanta", "sorvanta://chat/1"}));
}

TEST(DeepLinkRule, ArgumentsOfAnyLengthAndContent) {
  // A 4 MiB path is accepted whole, so the rule places no length limit on the link.
  std::string huge = "sorvanta://chat/" + std::string(4 << 20, 'a');
  auto link = shell::deep_link_from_args(sorvanta_config(), {"p", huge});
  ASSERT_TRUE(link);
  EXPECT_EQ(link->href().size(), huge.size());
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
  // Each rotation of all 256 byte values follows the scheme; whatever parses must keep the scheme
  // "sorvanta", and a text starting with "x" is never a configured scheme, whatever follows.
  for (int i = 0; i < 256; ++i) {
    std::string arg = "sorvanta://" + bytes.substr(size_t(i)) + bytes.substr(0, size_t(i));
    auto l = shell::deep_link_from_args(sorvanta_config(), {"p", arg});
    if (l) {
      EXPECT_EQ(l->scheme(), "sorvanta");
    }
    EXPECT_FALSE(shell::deep_link_from_args(sorvanta_config(), {"p", "x" + bytes.substr(size_t(i))}));
  }
}

shell::DeepLinkLaunch launch_with(std::vector<std::string> args, std::optional<std::string> appimage = {}) {
  // The fields are the entry's Name, the executable, an optional AppImage path and the launch
  // arguments, in that order.
  return shell::DeepLinkLaunch{"Sorvanta", "/opt/sorvanta/bin/sorvanta", std::move(appimage), std::move(args)};
}

TEST(DeepLinkLaunch, TheLinkTheProgramWasStartedWith) {
  DeepLinkState state;
  shell::deep_link_state_init(state, launch_with({"/opt/sorvanta/bin/sorvanta", "SORVANTA://chat/123?x=1"}),
                              sorvanta_config());
  // The result nests two layers: the outer one is empty only without a configuration, and the
  // inner one says whether the launch carried a link.
  auto urls = shell::deep_link_launch_urls(state);
  ASSERT_TRUE(urls);
  ASSERT_TRUE(urls.value());
  ASSERT_EQ(urls.value()->size(), 1u);
  EXPECT_EQ((*urls.value())[0].href(), "sorvanta://chat/123?x=1");
  ASSERT_TRUE(state.current());
  EXPECT_EQ(state.current()->href(), "sorvanta://chat/123?x=1");

  DeepLinkState plain;
  shell::deep_link_state_init(plain, launch_with({"/opt/sorvanta/bin/sorvanta"}), sorvanta_config());
  auto none = shell::deep_link_launch_urls(plain);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.value());
  EXPECT_FALSE(plain.current());

  DeepLinkState unconfigured;
  shell::deep_link_state_init(unconfigured, launch_with({"/opt/sorvanta/bin/sorvanta", "sorvanta://chat/1"}),
                              std::nullopt);
  // Unconfigured gives an empty outer layer, not an outer layer holding "no link".
  EXPECT_FALSE(shell::deep_link_launch_urls(unconfigured));
}

TEST(DeepLinkSecondLaunch, BecomesCurrentAndIsEmitted) {
  shell::App app = shell::App::headless();
  DeepLinkState state;
  shell::deep_link_state_init(state, launch_with({"/opt/sorvanta/bin/sorvanta"}), sorvanta_config());
  std::vector<std::string> payloads;
  app.listen(shell::DEEP_LINK_NEW_URL_EVENT, [&](const shell::App&, const std::string& p) { payloads.push_back(p); });

  // Only this call and the last one below carry a valid link; each argument list in the loop
  // either has the wrong count, the wrong scheme or no URL, so it neither emits nor changes
  // current().
  shell::deep_link_second_launch(app, state, {"/opt/sorvanta/bin/sorvanta", "sorvanta://chat/1"});
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"p"}, {"p", "https://example.org/"}, {"p", "sorvanta://a", "sorvanta://b"}, {"p", "::"}}) {
    shell::deep_link_second_launch(app, state, args);
  }
  // The capital S is lowered and each '"' becomes %22, but the backslash is kept.
  shell::deep_link_second_launch(app, state, {"p", "Sorvanta://chat/\"2\\"});
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], R"(["sorvanta://chat/1"])");
  // A backslash stays in a link of a non-special scheme, so the payload must escape it.
  EXPECT_EQ(payloads[1], R"(["sorvanta://chat/%222\\"])");
  // Parsing the payload back yields a single backslash, so the escaping in the payload is JSON
  // escaping, not part of the link.
  EXPECT_EQ(shell::Json::parse(payloads[1])[0], R"(sorvanta://chat/%222\)");
  ASSERT_TRUE(state.current());
  EXPECT_EQ(state.current()->href(), R"(sorvanta://chat/%222\)");
}

TEST(DeepLinkSecondLaunch, ManyInARowFromAnotherThread) {
  shell::App app = shell::App::headless();
  DeepLinkState state;
  shell::deep_link_state_init(state, launch_with({"p"}), sorvanta_config());
  std::atomic<int> emitted{0};
  app.listen(shell::DEEP_LINK_NEW_URL_EVENT, [&](const shell::App&, const std::string& p) {
    auto list = shell::Json::parse(p);
    if (list.size() == 1 && list[0].get<std::string>().rfind("sorvanta:", 0) == 0) ++emitted;
  });
  // Every third i, from 0 to 4998, sends a link and the rest start with "x", so 1667 events are
  // expected; junk has i % 97 copies of one byte, including control bytes and NUL.
  std::thread t([&] {
    for (int i = 0; i < 5000; ++i) {
      std::string junk(size_t(i % 97), char(i % 256));
      shell::deep_link_second_launch(app, state, {"p", i % 3 == 0 ? "sorvanta://chat/" + junk : "x" + junk});
    }
  });
  t.join();
  EXPECT_EQ(emitted.load(), 1667);
}

// GLib's reading of an Exec line: the string escapes, the field codes, then the quoting.
std::vector<std::string> exec_argv(const std::string& entry_text, const std::string& uri) {
  // Steps in the order the desktop applies them: the key file loader undoes the string escapes,
  // then %% and %u are expanded in one pass, with the URI shell-quoted, then the result is split
  // by shell rules. Other field codes are dropped, and a final lone % is kept as written.
  g_autoptr(GKeyFile) kf = g_key_file_new();
  EXPECT_TRUE(g_key_file_load_from_data(kf, entry_text.data(), entry_text.size(), G_KEY_FILE_NONE, nullptr));
  g_autofree char* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
  EXPECT_NE(exec, nullptr);
  if (!exec) return {};
  std::string expanded;
  for (const char* p = exec; *p; ++p) {
    if (*p == '%' && p[1]) {
      ++p;
      if (*p == '%') expanded.push_back('%');
      if (*p == 'u') {
        g_autofree char* q = g_shell_quote(uri.c_str());
        expanded += q;
      }
      continue;
    }
    expanded.push_back(*p);
  }
  int argc = 0;
  g_auto(GStrv) argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) << expanded;
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

// Each test gets its own temporary XDG data and config folders, so entries and default handlers
// are written there and not in the user's home.
class DesktopEntryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* dir = g_dir_make_tmp("deep-link-test-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    base_ = dir;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "HOME"}) {
      const char* v = g_getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    g_setenv("XDG_DATA_HOME", (base_ + "/data").c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (base_ + "/config").c_str(), TRUE);
    g_mkdir_with_parents((base_ + "/config").c_str(), 0755);
    apps_ = base_ + "/data/applications";
  }
  void TearDown() override {
    for (auto& [name, v] : saved_) {
      if (v)
        g_setenv(name.c_str(), v->c_str(), TRUE);
      else
        g_unsetenv(name.c_str());
    }
    run({"rm", "-rf", base_});
  }

  // Reinitializes state_ on each call, so each registration sees only the launch given here; the
  // arguments hold no link.
  DeepLinkState& state(std::optional<std::string> appimage = {}, std::string exe = "/opt/sorvanta/bin/sorvanta") {
    shell::deep_link_state_init(state_, shell::DeepLinkLaunch{"Sorvanta", std::move(exe), std::move(appimage), {"p"}},
                                sorvanta_config());
    return state_;
  }

  std::string base_, apps_;
  DeepLinkState state_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// This test uses the host's real update-desktop-database and xdg-mime: the cache file and the
// default handler query show that both ran.
TEST_F(DesktopEntryFolder, NewEntryHasTheTemplateAndIsTheDefault) {
  ASSERT_FALSE(g_file_test(apps_.c_str(), G_FILE_TEST_EXISTS));
  shell::Status s = shell::deep_link_register_scheme(state(), "sorvanta");
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(read_file(apps_ + "/sorvanta-handler.desktop"),
            "[Desktop Entry]\nType=Application\nName=Sorvanta\nExec=\"/opt/sorvanta/bin/sorvanta\" %u\n"
            "Terminal=false\nMimeType=x-scheme-handler/sorvanta\nNoDisplay=true\n");
  EXPECT_TRUE(g_file_test((apps_ + "/mimeinfo.cache").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/sorvanta"}), "sorvanta-handler.desktop");
}

TEST_F(DesktopEntryFolder, AppImageIsLaunchedAndTheExecutableNamesTheEntry) {
  // When an AppImage path is given, Exec launches it, but the entry's name still comes from the
  // executable's base name, "sorvanta".
  ASSERT_TRUE(shell::deep_link_register_scheme(
      state("/home/u/Apps/Sorvanta 1.AppImage", "/tmp/.mount_x/usr/bin/sorvanta"), "sorvanta"));
  std::string text = read_file(apps_ + "/sorvanta-handler.desktop");
  EXPECT_NE(text.find("\nExec=\"/home/u/Apps/Sorvanta 1.AppImage\" %u\n"), std::string::npos) << text;

  // An empty AppImage path counts as none: Exec falls back to the executable, and the entry is
  // named viewer-handler.desktop after it.
  ASSERT_TRUE(shell::deep_link_register_scheme(state("", "/opt/other/viewer"), "sorvanta"));
  EXPECT_NE(read_file(apps_ + "/viewer-handler.desktop").find("\nExec=\"/opt/other/viewer\" %u\n"), std::string::npos);
}

TEST_F(DesktopEntryFolder, ExistingEntryKeepsItsOtherLines) {
  g_mkdir_with_parents(apps_.c_str(), 0755);
  const std::string old =
      "# kept comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Old name\n"
      "Exec=/old/path %U\n"
      "Icon=sorvanta\n"
      "MimeType=x-scheme-handler/old;\n"
      "Name[de]=Alt\n"
      "\n"
      "[Desktop Action new]\n"
      "Name=New\n"
      "Exec=/old/path --new\n";
  write_file(apps_ + "/sorvanta-handler.desktop", old);
  ASSERT_TRUE(shell::deep_link_register_scheme(state(), "sorvanta"));
  // Only Exec and MimeType in the [Desktop Entry] group are rewritten; the old scheme is dropped
  // from MimeType, the comment and the other group's Exec stay, and the Terminal and NoDisplay
  // lines of a new entry are not added.
  EXPECT_EQ(read_file(apps_ + "/sorvanta-handler.desktop"),
            "# kept comment\n"
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Old name\n"
            "Exec=\"/opt/sorvanta/bin/sorvanta\" %u\n"
            "Icon=sorvanta\n"
            "MimeType=x-scheme-handler/sorvanta\n"
            "Name[de]=Alt\n"
            "\n"
            "[Desktop Action new]\n"
            "Name=New\n"
            "Exec=/old/path --new\n");
  EXPECT_EQ(run({"xdg-mime", "query", "default", "x-scheme-handler/sorvanta"}), "sorvanta-handler.desktop");
}

// Folder names no shell should get to interpret.
const char* const HOSTILE = "dir with \"quotes\" $(touch PWNED) `touch PWNED2` \\back 'single'";
// Sequences that field-code expansion would otherwise read as %u and %% if they were written into
// Exec unescaped.
const char* const PERCENT = "100% done %u %%";

// A shell script that writes $0, the argument count and each argument on its own line; it is named
// sorvanta so that the entry's name stays sorvanta-handler.desktop.
std::string make_recorder(const std::string& dir, const std::string& out) {
  EXPECT_EQ(g_mkdir_with_parents(dir.c_str(), 0755), 0);
  std::string exe = dir + "/sorvanta";
  g_autofree char* quoted_out = g_shell_quote(out.c_str());
  write_file(exe, std::string("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$@\" > ") + quoted_out + "\n", 0755);
  return exe;
}

// A shell that interpreted the folder name would create these files in its working directory,
// which could be either the test's current folder or base.
void expect_nothing_ran(const std::string& base) {
  g_autofree char* cwd = g_get_current_dir();
  for (const char* name : {"PWNED", "PWNED2"}) {
    EXPECT_FALSE(g_file_test((std::string(cwd) + "/" + name).c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test((base + "/" + name).c_str(), G_FILE_TEST_EXISTS));
  }
}

TEST_F(DesktopEntryFolder, HostilePathStaysOneArgument) {
  std::string out = base_ + "/argv.txt";
  std::string exe = make_recorder(base_ + "/" + HOSTILE, out);
  ASSERT_TRUE(shell::deep_link_register_scheme(state({}, exe), "sorvanta"));
  std::string entry = apps_ + "/sorvanta-handler.desktop";
  std::string text = read_file(entry);
  // The whole hostile path must come back as one argument, followed by the link as the second.
  EXPECT_EQ(exec_argv(text, "sorvanta://chat/1"), (std::vector<std::string>{exe, "sorvanta://chat/1"}));

  // And as the desktop itself launches it.
  g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << text;
  // A one-element GList built in place, whose data is the URI, for g_app_info_launch_uris.
  GList uris = {const_cast<char*>("sorvanta://chat/1"), nullptr, nullptr};
  g_autoptr(GError) error = nullptr;
  ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error)) << error->message;
  // The launch does not wait for the child, so this polls for the recorder's output, up to 200 ×
  // 25 ms, five seconds.
  for (int i = 0; i < 200 && read_file(out).find("sorvanta://") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The "1" is $#, the child's argument count: the path did not split into more arguments.
  EXPECT_EQ(read_file(out), exe + "\n1\nsorvanta://chat/1\n");
  expect_nothing_ran(base_);
}

// GLib's loader looks for the program before it expands %%, so an entry whose
// path holds % is read back the way launchers read it, without GDesktopAppInfo.
TEST_F(DesktopEntryFolder, PercentInThePathStaysOneArgument) {
  std::string exe = make_recorder(base_ + "/" + HOSTILE + "/" + PERCENT, base_ + "/argv.txt");
  ASSERT_TRUE(shell::deep_link_register_scheme(state({}, exe), "sorvanta"));
  std::string text = read_file(apps_ + "/sorvanta-handler.desktop");
  // Each % of the path is doubled in Exec: "100% done %u %%" is written as "100%% done %%u %%%%".
  EXPECT_NE(text.find("100%% done %%u %%%%/sorvanta\" %u\n"), std::string::npos) << text;
  // The %20 in the URI stays literal because the expansion is a single pass over Exec, and the
  // quoted URI is not scanned again.
  EXPECT_EQ(exec_argv(text, "sorvanta://chat/1?a=%20"), (std::vector<std::string>{exe, "sorvanta://chat/1?a=%20"}));
  expect_nothing_ran(base_);
}

// Each tool stands in missing, failing or working; xdg-mime runs whatever
// became of update-desktop-database, and every failed step is in the one error.
// A tool that never ends is stopped at its time limit.
TEST_F(DesktopEntryFolder, EachToolRunsAndEachFailureIsReported) {
  const std::string bin = base_ + "/bin";
  const std::string ran = base_ + "/xdg-mime-ran";
  const std::string missing = "<missing>";
  const std::string broken = "#!/bin/sh\necho 'broken\ncache' >&2\nexit 1\n";
  const std::string ok = "#!/bin/sh\nexit 0\n";
  const std::string mime_ok = "#!/bin/sh\necho \"$@\" > '" + ran + "'\n";
  const std::string mime_fails = "#!/bin/sh\necho \"$@\" > '" + ran + "'\nexit 4\n";
  // As xdg-mime does when the user's mimeapps.list is a FIFO: it waits for a writer forever.
  const std::string fifo = base_ + "/mimeapps.list";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string mime_hangs = "#!/bin/sh\necho \"$@\" > '" + ran + "'\nread line < '" + fifo + "'\n";
  // The tool's stderr "broken\ncache\n" appears as "broken cache": the inner newline becomes a
  // space and the trailing one is dropped.
  const std::string udd_failed = "update-desktop-database failed: Child process exited with code 1: broken cache";
  const std::string xdg_failed = "xdg-mime failed: Child process exited with code 4";
  struct Case {
    std::string update_desktop_database, xdg_mime;
    std::vector<std::string> failures;  // "could not run " is matched as a prefix
  };
  // Each case pairs update-desktop-database with xdg-mime and lists the failures expected, in
  // order. xdg-mime runs even after update-desktop-database is missing or fails, and the hanging
  // xdg-mime is reported as a time-out.
  const Case cases[] = {
      {missing, mime_ok, {"could not run update-desktop-database: "}},
      {broken, mime_ok, {udd_failed}},
      {ok, mime_fails, {xdg_failed}},
      {broken, mime_fails, {udd_failed, xdg_failed}},
      {missing, missing, {"could not run update-desktop-database: ", "could not run xdg-mime: "}},
      {ok, mime_ok, {}},
      {broken, mime_hangs, {udd_failed, "xdg-mime did not finish within 5 s"}},
  };
  g_setenv("PATH", bin.c_str(), TRUE);
  for (const Case& c : cases) {
    // PATH holds only the stand-ins, so no tool removes them.
    for (const std::string& f : {bin + "/update-desktop-database", bin + "/xdg-mime", ran}) g_remove(f.c_str());
    g_mkdir_with_parents(bin.c_str(), 0755);
    if (c.update_desktop_database != missing)
      write_file(bin + "/update-desktop-database", c.update_desktop_database, 0755);
    if (c.xdg_mime != missing) write_file(bin + "/xdg-mime", c.xdg_mime, 0755);
    SCOPED_TRACE(c.update_desktop_database + " / " + c.xdg_mime);
    shell::Status r = shell::deep_link_register_scheme(state(), "sorvanta");
    ASSERT_EQ(bool(r), c.failures.empty());
    if (!r) {
      // One text, the failed steps in order, each on the same line.
      std::vector<std::string> parts;
      // The error text is split on "; "; when no separator is left, next is set to the text's end,
      // so at passes the size and the loop ends after the last part.
      for (size_t at = 0, next; at <= r.error().text.size(); at = next + 2) {
        next = r.error().text.find("; ", at);
        if (next == std::string::npos) next = r.error().text.size();
        parts.push_back(r.error().text.substr(at, next - at));
      }
      EXPECT_EQ(r.error().text.find('\n'), std::string::npos);
      ASSERT_EQ(parts.size(), c.failures.size()) << r.error().text;
      for (size_t i = 0; i < c.failures.size(); ++i) {
        // "could not run" carries a reason from the system after the colon, so only the prefix is
        // compared.
        if (c.failures[i].starts_with("could not run ")) {
          EXPECT_EQ(parts[i].rfind(c.failures[i], 0), 0u) << parts[i];
        } else {
          EXPECT_EQ(parts[i], c.failures[i]);
        }
      }
    }
    if (c.xdg_mime != missing) {
      // xdg-mime gets "default", the entry's file name and the scheme's MIME type as its
      // arguments.
      EXPECT_EQ(read_file(ran), "default sorvanta-handler.desktop x-scheme-handler/sorvanta\n");
    }
  }
}

using test_support::Deadline;
using test_support::is_regular;

// Only a regular file of a bounded size is read as the existing entry, without
// waiting; whatever else has its name makes way for a new entry, and nothing
// outside the folder is written through it.
TEST_F(DesktopEntryFolder, WhatIsNoEntryMakesWayForANewOne) {
  const std::string bin = base_ + "/bin", outside = base_ + "/outside.desktop";
  g_mkdir_with_parents(bin.c_str(), 0755);
  for (const char* tool : {"update-desktop-database", "xdg-mime"})
    write_file(bin + "/" + tool, "#!/bin/sh\nexit 0\n", 0755);
  g_setenv("PATH", bin.c_str(), TRUE);
  const std::string entry = apps_ + "/sorvanta-handler.desktop";
  const std::string fresh =
      "[Desktop Entry]\nType=Application\nName=Sorvanta\nExec=\"/opt/sorvanta/bin/sorvanta\" %u\n"
      "Terminal=false\nMimeType=x-scheme-handler/sorvanta\nNoDisplay=true\n";
  const std::string mine = "[Desktop Entry]\nName=Mine\nExec=/old %U\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string entry;    // what the entry holds after
    const char* error;    // or the registration's error
    // Root can read a mode-0 file, so that case is skipped when running as root.
    bool as_root = true;  // false: root reads it anyway
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); }, fresh, nullptr},
      {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", entry.c_str()), 0); }, fresh, nullptr},
      {"a 256 MiB file",
       [&] {
         // A sparse 256 MiB file; with the next case, one byte past 1 MiB, it shows that an entry
         // over the size limit is replaced, not read.
         std::ofstream{entry};
         ASSERT_EQ(truncate(entry.c_str(), 256 << 20), 0);
       },
       fresh, nullptr},
      {"one byte over 1 MiB", [&] { write_file(entry, mine + std::string((1 << 20) + 1 - mine.size(), '#')); }, fresh,
       nullptr},
      {"a dangling link to outside", [&] { ASSERT_EQ(symlink(outside.c_str(), entry.c_str()), 0); }, fresh, nullptr},
      // Read through, and brought up to date in the folder.
      {"a link to an entry outside",
       [&] {
         write_file(outside, mine);
         // The link is read through, but the result is written as a regular file in the folder
         // (is_regular below), and the outside file keeps its content.
         ASSERT_EQ(symlink(outside.c_str(), entry.c_str()), 0);
       },
       "[Desktop Entry]\nName=Mine\nExec=\"/opt/sorvanta/bin/sorvanta\" %u\nMimeType=x-scheme-handler/sorvanta\n",
       nullptr},
      {"an unreadable entry", [&] { write_file(entry, mine, 0); }, fresh, nullptr, false},
      // Nothing can be renamed over a folder.
      {"a folder", [&] { ASSERT_EQ(g_mkdir(entry.c_str(), 0755), 0); }, "",
       "could not write the desktop entry: rename "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.as_root && geteuid() == 0) continue;
    // PATH holds only the stand-ins.
    for (const std::string& f : {entry, outside}) g_remove(f.c_str());
    g_mkdir_with_parents(apps_.c_str(), 0755);
    c.make();
    const std::string before = read_file(outside);
    const bool had_outside = g_file_test(outside.c_str(), G_FILE_TEST_EXISTS);
    Deadline deadline(c.what);
    shell::Status s = shell::deep_link_register_scheme(state(), "sorvanta");
    // Whatever the case, the file outside the folder is neither created nor changed.
    EXPECT_EQ(g_file_test(outside.c_str(), G_FILE_TEST_EXISTS), had_outside);
    EXPECT_EQ(read_file(outside), before);
    if (c.error) {
      ASSERT_FALSE(s);
      // The folder case must fail at the rename, and only the prefix is compared because the
      // system's reason follows.
      EXPECT_EQ(s.error().text.rfind(c.error, 0), 0u) << s.error().text;
      continue;
    }
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_TRUE(is_regular(entry));
    EXPECT_EQ(read_file(entry), c.entry);
  }
}

// A signal that ends the program ends the wait for a tool at once: the tool is
// stopped, the next one not started, and the application's own handler of the
// signal, on the default context, still gets it.
TEST_F(DesktopEntryFolder, ASignalThatEndsTheProgramEndsTheWaitForATool) {
  const std::string bin = base_ + "/bin", log = base_ + "/tools-started", fifo = base_ + "/never-written";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Each tool says that it started; the one that hangs then waits for a writer that never comes.
  auto tool = [&](const char* name, bool hangs) {
    // The script appends its own name to the log, and the tool chosen to hang then blocks opening
    // a FIFO that no one writes.
    write_file(
        bin + "/" + name,
        std::string("#!/bin/sh\necho ") + name + " >> '" + log + "'\n" + (hangs ? "read line < '" + fifo + "'\n" : ""),
        0755);
  };
  struct Case {
    const char* hangs;
    int signal;
    const char* error;
    const char* started;
  } cases[] = {
      {"update-desktop-database", SIGTERM, "update-desktop-database was stopped: the program received SIGTERM",
       "update-desktop-database\n"},
      {"xdg-mime", SIGTERM, "xdg-mime was stopped: the program received SIGTERM",
       "update-desktop-database\nxdg-mime\n"},
      {"update-desktop-database", SIGINT, "update-desktop-database was stopped: the program received SIGINT",
       "update-desktop-database\n"},
  };
  g_setenv("PATH", bin.c_str(), TRUE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // PATH holds only the stand-ins.
    for (const std::string& f : {bin + "/update-desktop-database", bin + "/xdg-mime", log}) g_remove(f.c_str());
    g_mkdir_with_parents(bin.c_str(), 0755);
    for (const char* name : {"update-desktop-database", "xdg-mime"}) tool(name, std::strcmp(name, c.hangs) == 0);
    bool handled = false;
    // The application's own handler for the same signal on the default context; the case checks
    // that it still receives the signal after the registration stops waiting.
    const guint own = g_unix_signal_add(
        c.signal,
        +[](gpointer seen) -> gboolean {
          *static_cast<bool*>(seen) = true;
          return G_SOURCE_CONTINUE;
        },
        &handled);
    // Sent once the hanging tool has started.
    std::thread sender([&] {
      // Polls up to 3000 × 10 ms for the hanging tool's line, then sends the signal either way, so
      // the test cannot wait forever.
      for (int i = 0; i < 3000 && read_file(log).find(c.hangs) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      kill(getpid(), c.signal);
    });
    shell::Status s = [&] {
      Deadline deadline(c.error);
      return shell::deep_link_register_scheme(state(), "sorvanta");
    }();
    sender.join();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, c.error);
    // When update-desktop-database hangs, the log holds only its name, so xdg-mime was never
    // started.
    EXPECT_EQ(read_file(log), c.started);
    {
      Deadline deadline("the application's own handler");
      while (!handled) g_main_context_iteration(nullptr, TRUE);
    }
    // Removed after each case, so the next case installs its own handler with a fresh flag.
    g_source_remove(own);
  }
}

// The schemes are registered in their order, and the first that fails ends the list.
TEST_F(DesktopEntryFolder, TheFirstFailingSchemeEndsTheRegistration) {
  const std::string bin = base_ + "/bin";
  const std::string log = base_ + "/xdg-mime-log";
  g_mkdir_with_parents(bin.c_str(), 0755);
  write_file(bin + "/update-desktop-database", "#!/bin/sh\nexit 0\n", 0755);
  write_file(bin + "/xdg-mime", "#!/bin/sh\necho \"$3\" >> '" + log + "'\n[ \"$3\" != x-scheme-handler/second ]\n",
             0755);
  g_setenv("PATH", bin.c_str(), TRUE);
  shell::deep_link_state_init(state_, shell::DeepLinkLaunch{"Sorvanta", "/opt/sorvanta/bin/sorvanta", {}, {"p"}},
                              DeepLinkConfig{{"first", "second", "third"}});
  shell::Status r = shell::deep_link_register_schemes(state_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "xdg-mime failed: Child process exited with code 1");
  EXPECT_EQ(read_file(log), "x-scheme-handler/first\nx-scheme-handler/second\n");

  shell::deep_link_state_init(state_, shell::DeepLinkLaunch{"Sorvanta", "/opt/sorvanta/bin/sorvanta", {}, {"p"}},
                              std::nullopt);
  // Without a configuration there is nothing to register, and the call succeeds without running
  // any tool.
  EXPECT_TRUE(shell::deep_link_register_schemes(state_));
}

struct LaunchCase {
  const char* name;
  std::vector<std::string> args;
  std::string cwd;
  bool fits;
};

// Small limits, so that the table shows the rule: 8 bytes a text with its NUL,
// 40 for the arguments with their NULs and pointers.
TEST(SecondLaunchLimits, WhatACommandLineCanHold) {
  // The text limit counts the NUL: seven bytes fit in 8 and eight do not, and the working
  // directory is held to the same limit.
  const shell::CommandLineLimits limits{8, 40};
  const std::string fffd = "\xEF\xBF\xBD";
  // Each U+FFFD counts as one byte against the text limit, so seven fit and eight do not. For the
  // total: 6+4+3 bytes, 3 NULs and 3 pointers of 8 bytes give 40, which fits; five empty arguments
  // cost 5 × 9 = 45, four cost 36.
  const std::vector<LaunchCase> cases = {
      {"nothing", {}, "", true},
      {"a text of seven bytes", {"p", "1234567"}, "/", true},
      {"a text of eight bytes", {"p", "12345678"}, "/", false},
      {"a working directory of seven bytes", {"p"}, "/234567", true},
      {"a working directory of eight bytes", {"p"}, "/2345678", false},
      {"seven repaired bytes", {"p", fffd + fffd + fffd + fffd + fffd + fffd + fffd}, "/", true},
      {"eight repaired bytes", {"p", fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd}, "/", false},
      {"a repaired byte beside others", {"p", "ab" + fffd + "cdef"}, "/", true},
      // Each argument costs its bytes, its NUL and a pointer.
      {"arguments of 40 bytes", {"123456", "1234", "123"}, "/", true},
      {"arguments of 41 bytes", {"123456", "12345", "123"}, "/", false},
      {"many empty arguments", std::vector<std::string>(5, ""), "/", false},
      {"four empty arguments", std::vector<std::string>(4, ""), "/", true},
  };
  for (const LaunchCase& c : cases) {
    std::vector<std::string_view> views(c.args.begin(), c.args.end());
    EXPECT_EQ(shell::launch_fits_command_line(views, c.cwd, limits), c.fits) << c.name;
  }
}

// The limits are those the kernel sets: one byte less than a text it refuses
// starts a program, and so does a forwarded launch that carries it.
TEST(SecondLaunchLimits, TheKernelsOwn) {
  const shell::CommandLineLimits limits = shell::command_line_limits();
  // The expected kernel limits are 32 pages for a single text and 6 MiB for all arguments
  // together.
  EXPECT_EQ(limits.text_bytes, 32 * size_t(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(limits.total_bytes, size_t(6) << 20);
  auto starts = [](const std::string& arg) {
    std::vector<char*> argv = {const_cast<char*>("/bin/true"), const_cast<char*>(arg.c_str()), nullptr};
    g_autoptr(GError) error = nullptr;
    int status = -1;
    bool spawned = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                                &status, &error);
    return spawned && status == 0;
  };
  // With its NUL, longest reaches the limit exactly, and over is one byte past it.
  const std::string longest(limits.text_bytes - 1, 'x');
  const std::string over(limits.text_bytes, 'x');
  EXPECT_TRUE(starts(longest));
  EXPECT_FALSE(starts(over));
  EXPECT_TRUE(shell::launch_fits_command_line({"/bin/true", longest}, "/"));
  EXPECT_FALSE(shell::launch_fits_command_line({"/bin/true", over}, "/"));
  EXPECT_FALSE(shell::launch_fits_command_line({"/bin/true"}, "/" + over));
  // Fifty of the longest would be more than a command line holds in all.
  EXPECT_TRUE(shell::launch_fits_command_line(std::vector<std::string_view>(40, longest), "/"));
  // With 4 KiB pages each longest is about 128 KiB: forty come to about 5 MiB, fifty to about 6.25
  // MiB, which is past the 6 MiB total.
  EXPECT_FALSE(shell::launch_fits_command_line(std::vector<std::string_view>(50, longest), "/"));
}

TEST(DeepLinkPlugin, ManagesItsStateWithOrWithoutConfiguration) {
  shell::App app = shell::App::headless();
  shell::DeepLinkPlugin plugin;
  EXPECT_EQ(plugin.name(), "deep-link");
  shell::Json settings = shell::Json::parse(R"({"desktop":{"schemes":["sorvanta"]}})");
  // Initializing stores a DeepLinkState in the app, and the settings given here produce its
  // configuration.
  ASSERT_TRUE(plugin.initialize(app, &settings));
  auto* state = app.try_state<DeepLinkState>();
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(state->config);
  EXPECT_FALSE(state->launch_urls);
  // Named after the running program's file.
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(exe, nullptr);
  g_autofree char* base = g_path_get_basename(exe);
  EXPECT_EQ(shell::deep_link_entry_name(*state), std::string(base) + "-handler.desktop");

  shell::App bare = shell::App::headless();
  // Absent settings still succeed and create the state, which then has no configuration.
  ASSERT_TRUE(shell::DeepLinkPlugin().initialize(bare, nullptr));
  EXPECT_FALSE(bare.state<DeepLinkState>().config);
}

}  // namespace
