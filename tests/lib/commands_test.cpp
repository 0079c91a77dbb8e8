// The page commands that need no window, and their table against the files
// that name them too.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "invoke_answer.h"
#include "lib/commands.h"
#include "lib/config.h"
#include "rules/state.h"
#include "shell/opener.h"
#include "shell/tray.h"
#include "sorvanta/build_config.h"

namespace {

using shell::Json;

using test_support::Answer;
using test_support::call;

// Reads a file of the source tree whole. A file that does not open gives an empty string, not an
// error; command_constants then returns an empty map, which the first test's ASSERT_FALSE reports.
std::string source_text(const std::string& relative) {
  std::ifstream in(std::string(SORVANTA_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The *_COMMAND constants of the names header, read as the build reads them.
std::map<std::string, std::string> command_constants() {
  // Matches a line only when it is written in exactly this form from its start. A constant laid
  // out another way, or a value holding a quote or backslash, is not read, and the tests below
  // then report its value as having no constant.
  static const std::regex line(R"re(^inline constexpr const char\* ([A-Z0-9_]+_COMMAND) = "([^"\\]*)";)re");
  std::map<std::string, std::string> out;
  std::istringstream text(source_text("src/rules/bridge_names.h"));
  for (std::string l; std::getline(text, l);) {
    std::smatch m;
    // Group 1 is the constant's name and group 2 its string value; a name declared twice keeps the
    // last value read.
    if (std::regex_search(l, m, line)) out[m[1]] = m[2];
  }
  return out;
}

// A set, so two rows with one name count once; the first test compares its size with the table's
// row count to catch that.
std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const sorvanta_lib::PageCommand& row : sorvanta_lib::page_commands()) names.insert(row.name);
  return names;
}

// Example: "set_unread_count" becomes "allow-set-unread-count".
std::string allow_permission(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return "allow-" + command;
}

// Checks both directions: every row names a constant's value, and every constant's value has a
// row.
TEST(CommandTable, RowsAreTheCommandNamesOfTheNamesHeader) {
  auto constants = command_constants();
  ASSERT_FALSE(constants.empty()) << "no *_COMMAND constant read from bridge_names.h";
  std::set<std::string> values;
  for (const auto& [name, value] : constants) values.insert(value);
  // Only a duplicate name can make the set smaller than the table.
  EXPECT_EQ(table_names().size(), sorvanta_lib::page_commands().size()) << "a name has two rows";
  for (const std::string& name : table_names())
    EXPECT_TRUE(values.count(name)) << name << " is no *_COMMAND constant of bridge_names.h";
  for (const auto& [constant, value] : constants)
    EXPECT_TRUE(table_names().count(value)) << constant << " (" << value << ") has no row in the command table";
}

// A permission reaches a page only through a capability scoped to exactly the one window main.
// Every permission of every capability still goes into granted, so each of them must also belong
// to a command of the table.
TEST(CommandTable, EveryRowIsGrantedToTheLoaderAndTheWebAppAndNothingElseIs) {
  const std::string app_origin = std::string("https://") + sorvanta_build::APP_HOST + "/*";
  std::set<std::string> granted;
  std::map<std::string, std::pair<bool, bool>> reach;  // permission -> (loader, web app)
  for (const shell::acl::Capability& cap : sorvanta_lib::capabilities()) {
    for (const std::string& permission : cap.permissions) {
      granted.insert(permission);
      // A capability naming other windows, or main together with others, gives no reach.
      if (cap.windows != std::vector<std::string>{"main"}) continue;
      if (cap.local) reach[permission].first = true;
      if (std::find(cap.remote_urls.begin(), cap.remote_urls.end(), app_origin) != cap.remote_urls.end())
        reach[permission].second = true;
    }
  }
  std::set<std::string> wanted;
  for (const std::string& name : table_names()) {
    const std::string permission = allow_permission(name);
    wanted.insert(permission);
    EXPECT_TRUE(reach[permission].first) << permission << " is not granted to the loader page in window main";
    EXPECT_TRUE(reach[permission].second) << permission << " is not granted to " << app_origin << " in window main";
  }
  for (const std::string& permission : granted)
    EXPECT_TRUE(wanted.count(permission)) << "the capabilities grant " << permission << ", no command of the table";

  // What the program resolves from them: the table's commands, no other.
  auto resolved = shell::acl::resolve(sorvanta_lib::permission_registry(), sorvanta_lib::APP_MANIFEST,
                                      sorvanta_lib::capabilities());
  // A failed resolve ends this test, since the checks below need its result.
  ASSERT_TRUE(resolved) << resolved.error().text;
  std::set<std::string> allowed;
  for (const auto& [command, grants] : resolved->allowed) allowed.insert(command);
  // The resolved commands must be the table's exactly, and the resolve must deny nothing.
  EXPECT_EQ(allowed, table_names());
  EXPECT_TRUE(resolved->denied.empty());
}

TEST(CommandTable, TheManifestHasAnAllowAndADenyPermissionForEachRow) {
  auto registry = sorvanta_lib::permission_registry();
  const shell::acl::Manifest& own = registry.at(sorvanta_lib::APP_MANIFEST);
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> got;
  for (const shell::acl::Permission& p : own.permissions) got[p.identifier] = {p.allow, p.deny};
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> want;
  for (const std::string& name : table_names()) {
    // Strips the prefix again to get the dashed form, so for notify the pair is allow-notify and
    // deny-notify.
    const std::string suffix = allow_permission(name).substr(std::string("allow-").size());
    // An allow permission lists only its own command and denies nothing; its deny twin is the
    // mirror image.
    want["allow-" + suffix] = {{name}, {}};
    want["deny-" + suffix] = {{}, {name}};
  }
  EXPECT_EQ(got, want);
  // got is a map, so two permissions with one identifier would collapse into one entry and could
  // still equal want; the count catches that.
  EXPECT_EQ(own.permissions.size(), 2 * table_names().size());
}

// Every invoke(" in the script text counts as a command sent. Since the set must equal the table,
// a row the script never invokes fails just as a sent name without a row does.
TEST(CommandTable, TheBridgeSendsTheTablesCommandsOnly) {
  static const std::regex invoke_call(R"re(invoke\("([^"]*)")re");
  const std::string bridge(sorvanta_lib::bridge_script());
  std::set<std::string> sent;
  for (auto it = std::sregex_iterator(bridge.begin(), bridge.end(), invoke_call); it != std::sregex_iterator(); ++it)
    sent.insert((*it)[1]);
  EXPECT_EQ(sent, table_names());
}

// In each case later arguments are also bad, yet only the first bad one in the command's order is
// named. For example, {"title":null,"body":1} reports title, not body, and a non-object such as 7
// reports title as missing.
TEST(Commands, ArgumentsAreReadInOrderAndTheFirstFailureAnswers) {
  shell::App app = shell::App::headless();
  auto state = std::make_shared<sorvanta_lib::ShellState>();
  app.manage(state);
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"notify", "{}", "invalid args `title` for command `notify`: missing required key title"},
      {"notify", "7", "invalid args `title` for command `notify`: missing required key title"},
      {"notify", R"({"title":null,"body":1})",
       "invalid args `title` for command `notify`: expected a string, found null"},
      {"notify", R"({"title":"t","body":1,"id":2})",
       "invalid args `body` for command `notify`: expected a string, found number"},
      {"notify", R"({"title":"t","body":null,"id":2,"route":3})",
       "invalid args `id` for command `notify`: expected a string, found number"},
      {"notify", R"({"title":"t","route":[],"tag":3})",
       "invalid args `route` for command `notify`: expected a string, found array"},
      {"notify", R"({"title":"t","body":"b","id":"i","route":"/r","tag":false})",
       "invalid args `tag` for command `notify`: expected a string, found boolean"},
      {"open_external", "{}", "invalid args `url` for command `open_external`: missing required key url"},
      {"open_external", R"({"url":null})",
       "invalid args `url` for command `open_external`: expected a string, found null"},
      {"set_unread_count", R"({"count":-1})",
       "invalid args `count` for command `set_unread_count`: expected an integer from 0 to 4294967295, found -1"},
      {"set_unread_count", R"({"count":"3"})",
       "invalid args `count` for command `set_unread_count`: expected an integer from 0 to 4294967295, found \"3\""},
      {"set_unread_count", "null", "invalid args `count` for command `set_unread_count`: missing required key count"},
  };
  for (const Case& c : cases) {
    Answer a;
    auto inv = call(app, c.command, Json::parse(c.args), a);
    // The dispatcher returns true for a known command even when its arguments fail; the failure
    // travels in the single answer.
    EXPECT_TRUE(sorvanta_lib::command_dispatcher(*inv)) << c.command << " " << c.args;
    EXPECT_EQ(a.count, 1) << c.command << " " << c.args;
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.value, Json(c.error)) << c.command << " " << c.args;
  }
  // No case was accepted, so the count keeps its starting value of 0.
  EXPECT_EQ(state->unread_count.get(), 0u);
}

// Extra keys, and keys of a wrong type that the command does not read, neither fail the call nor
// change what it does.
TEST(Commands, KeysACommandDoesNotNameAreIgnored) {
  shell::App app = shell::App::headless();
  auto state = std::make_shared<sorvanta_lib::ShellState>();
  app.manage(state);
  Answer a;
  auto inv = call(app, "set_unread_count", Json::parse(R"({"count":9,"title":1,"extra":[1]})"), a);
  EXPECT_TRUE(sorvanta_lib::command_dispatcher(*inv));
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(state->unread_count.get(), 9u);
  Answer b;
  auto ready = call(app, "bridge_ready", Json::parse(R"({"count":"x"})"), b);
  EXPECT_TRUE(sorvanta_lib::command_dispatcher(*ready));
  EXPECT_EQ(b.count, 1);
  EXPECT_TRUE(b.ok);
  // With nothing queued, bridge_ready answers an empty array.
  EXPECT_EQ(b.value, Json::array());
}

// Case, a trailing space and a dash all miss, as does "quit", which is no row of the table.
TEST(Commands, NamesAreExact) {
  shell::App app = shell::App::headless();
  app.manage(std::make_shared<sorvanta_lib::ShellState>());
  for (const char* name : {"Notify", "notify ", "bridge-ready", "", "quit"}) {
    Answer a;
    auto inv = call(app, name, Json::object(), a);
    // For a name it does not know, the dispatcher returns false and gives no answer.
    EXPECT_FALSE(sorvanta_lib::command_dispatcher(*inv)) << name;
    EXPECT_EQ(a.count, 0);
    // The dispatcher left this invocation unanswered, so the test resolves it itself.
    inv->resolve();
  }
}

TEST(Commands, BridgeReadyHandsOverTheQueue) {
  shell::App app = shell::App::headless();
  auto state = std::make_shared<sorvanta_lib::ShellState>();
  app.manage(state);
  state->pending_links.set({"sorvanta://a", "sorvanta://b", "sorvanta://a"});
  // The first call hands over the whole queue in order, duplicate included, and empties it. The
  // second call finds nothing left and answers an empty array; ready stays set after both.
  for (Json expected : {Json::array({"sorvanta://a", "sorvanta://b", "sorvanta://a"}), Json::array()}) {
    Answer a;
    auto inv = call(app, "bridge_ready", Json::object(), a);
    EXPECT_TRUE(sorvanta_lib::command_dispatcher(*inv));
    EXPECT_EQ(a.count, 1);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, expected);
    EXPECT_TRUE(state->ready.get());
    EXPECT_TRUE(state->pending_links.get().empty());
  }
}

// The stored count changes only on an accepted step. Each refusal leaves the last accepted 5,
// including 2.5 (not an integer) and 4294967296, one past the uint32_t maximum.
TEST(Commands, UnreadCountIsStoredAndValidated) {
  shell::App app = shell::App::headless();
  auto state = std::make_shared<sorvanta_lib::ShellState>();
  app.manage(state);
  struct Step {
    const char* args;
    bool ok;
    uint32_t stored;
  } steps[] = {
      {R"({"count":0})", true, 0},
      {R"({"count":5})", true, 5},
      {R"({"count":5})", true, 5},
      {R"({"count":-1})", false, 5},
      {R"({"count":2.5})", false, 5},
      {R"({"count":4294967296})", false, 5},
      {R"({"count":"3"})", false, 5},
      {R"({"count":null})", false, 5},
      {R"({})", false, 5},
      {R"({"count":4294967295})", true, 4294967295u},
      {R"({"count":0})", true, 0},
  };
  for (const Step& s : steps) {
    Answer a;
    auto inv = call(app, "set_unread_count", Json::parse(s.args), a);
    EXPECT_TRUE(sorvanta_lib::command_dispatcher(*inv));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.ok, s.ok) << s.args;
    if (s.ok) {
      EXPECT_TRUE(a.value.is_null());
    }
    EXPECT_EQ(state->unread_count.get(), s.stored) << s.args;
  }
}

// A tray icon that notes each tooltip and how many answers the call had by then.
class NotingTray : public shell::TrayIcon {
 public:
  // Holds a reference to the test's Answer and reads its live count. The test therefore assigns a
  // fresh Answer into the same object instead of making a new one, and that object must outlive
  // the tray.
  NotingTray(const Answer& answer, bool fails) : answer_(answer), fails_(fails) {}
  const std::string& id() const override { return id_; }
  shell::Status set_tooltip(std::optional<std::string> text) override {
    seen.push_back({text.value_or("(none)"), answer_.count});
    // A failing tray still records the call first, so seen shows the attempt either way.
    if (fails_) return shell::make_error("no indicator");
    return {};
  }
  std::vector<std::pair<std::string, int>> seen;

 private:
  std::string id_ = "main";
  const Answer& answer_;
  bool fails_;
};

// Runs once with a tray that accepts tooltips and once with one that fails them. The command
// answers ok in both, so a tray error does not reach the page.
TEST(Commands, UnreadCountSetsTheTooltipBeforeItAnswers) {
  for (bool fails : {false, true}) {
    shell::App app = shell::App::headless();
    auto state = std::make_shared<sorvanta_lib::ShellState>();
    app.manage(state);
    Answer a;
    auto tray = std::make_shared<NotingTray>(a, fails);
    shell::tray_register(app, tray);
    struct Step {
      uint32_t count;
      // The tooltip changes only when the count does: the state starts at 0, so the first 0 sets
      // nothing, and repeating 5 sets nothing.
      const char* tooltip;  // null: the tooltip is not touched
    } steps[] = {
        {0, nullptr},    {5, "Sorvanta: 5 unread conversations"},
        {5, nullptr},    {1, "Sorvanta: 1 unread conversation"},
        {0, "Sorvanta"}, {4294967295u, "Sorvanta: 4294967295 unread conversations"},
    };
    for (const Step& s : steps) {
      // Assigned in place, not replaced, because the tray holds a reference to this object.
      a = Answer{};
      tray->seen.clear();
      auto inv = call(app, "set_unread_count", Json{{"count", s.count}}, a);
      EXPECT_TRUE(sorvanta_lib::command_dispatcher(*inv));
      EXPECT_EQ(a.count, 1);
      EXPECT_TRUE(a.ok) << s.count;
      EXPECT_TRUE(a.value.is_null());
      EXPECT_EQ(state->unread_count.get(), s.count);
      std::vector<std::pair<std::string, int>> want;
      // A noted count of 0 means no answer had been given when the tooltip was set.
      if (s.tooltip) want.push_back({s.tooltip, 0});  // set while the call was still unanswered
      EXPECT_EQ(tray->seen, want) << s.count << (fails ? " with a failing tray" : "");
    }
  }
}

TEST(Commands, TooltipTexts) {
  // Zero gives the bare name, one the singular, and any other count the plural, up to the uint32_t
  // maximum.
  EXPECT_EQ(sorvanta_lib::unread_tooltip(0), "Sorvanta");
  EXPECT_EQ(sorvanta_lib::unread_tooltip(1), "Sorvanta: 1 unread conversation");
  EXPECT_EQ(sorvanta_lib::unread_tooltip(2), "Sorvanta: 2 unread conversations");
  EXPECT_EQ(sorvanta_lib::unread_tooltip(1000000), "Sorvanta: 1000000 unread conversations");
  EXPECT_EQ(sorvanta_lib::unread_tooltip(4294967295u), "Sorvanta: 4294967295 unread conversations");
}

// Among these cases only https, http and mailto pass. The scheme and host come back lowercased,
// and an empty http(s) path becomes "/".
TEST(Commands, ExternalLinks) {
  struct Case {
    const char* in;
    const char* out;  // the URL to open, or the error text
    bool ok;
  } cases[] = {
      {"https://example.com/a?b#c", "https://example.com/a?b#c", true},
      {"HTTPS://Example.COM", "https://example.com/", true},
      {"http://example.com", "http://example.com/", true},
      {"mailto:someone@example.org", "mailto:someone@example.org", true},
      {"file:///etc/passwd", "unsupported link", false},
      {"javascript:alert(1)", "unsupported link", false},
      {"data:text/html,x", "unsupported link", false},
      {"sorvanta://chat/1", "unsupported link", false},
      {"ftp://files.example/", "unsupported link", false},
  };
  for (const Case& c : cases) {
    auto r = sorvanta_lib::external_link(c.in);
    ASSERT_EQ(r.ok(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? r.value() : r.error().text, c.out) << c.in;
  }
  // Text that is no absolute URL fails with a non-empty error of its own, not with "unsupported
  // link".
  for (const char* not_absolute : {"help", "/help", ""}) {
    auto r = sorvanta_lib::external_link(not_absolute);
    ASSERT_FALSE(r.ok()) << not_absolute;
    EXPECT_NE(r.error().text, "unsupported link");
    EXPECT_FALSE(r.error().text.empty());
  }
}

// A desktop for the opener: it notes each URL and the thread that opened it,
// fails the URLs with "fail" in them, and holds those with "stuck" until
// released. Shared, since a held open outlives the test's opener.
struct Desktop {
  // Guards every field below; tests that read threads take it themselves.
  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  std::vector<std::string> opened;
  std::vector<std::thread::id> threads;

  shell::Status open(const std::string& url) {
    std::unique_lock lock(mutex);
    opened.push_back(url);
    threads.push_back(std::this_thread::get_id());
    // Waiting releases the mutex, so other opens, seen() and release() can still take it while a
    // URL is held.
    if (url.find("stuck") != std::string::npos) released_cv.wait(lock, [&] { return released; });
    // A URL holding both words is held first, then fails once released.
    if (url.find("fail") != std::string::npos) return shell::make_error("no handler for " + url);
    return {};
  }
  // Sets the flag under the lock and notifies after it. The flag never resets, so one release
  // frees every held open and lets any later "stuck" URL pass at once.
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    released_cv.notify_all();
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return opened;
  }
};

std::shared_ptr<Desktop> desktop() { return std::make_shared<Desktop>(); }

// Copies the shared_ptr into the function, so every copy of the function keeps the Desktop alive.
shell::OpenerState::OpenFunction opens_on(const std::shared_ptr<Desktop>& d) {
  return [d](const std::string& url) { return d->open(url); };
}

// Runs the main context, where every answer arrives, until done() or the limit,
// which is far above any answer here: the longest is a time-out of a fraction of a second.
template <class Pred>
bool run_until(Pred done, guint limit_seconds = 20) {
  // The timer writes to this local; removing the timer before returning keeps it from writing
  // after the frame is gone.
  bool expired = false;
  const guint limit = g_timeout_add_seconds(
      limit_seconds,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(limit);
  // Checked once more, so an answer that arrived on the same iteration as the timer still counts.
  return done();
}

struct Opened {
  std::string url;
  bool ok;
  std::string error;
  bool on_callers_thread;
};

TEST(Opener, OpensInTheOrderOfTheCallsOffTheCallersThread) {
  shell::App app = shell::App::headless();
  auto d = desktop();
  shell::OpenerState opener(opens_on(d));
  std::vector<Opened> answers;
  const auto caller = std::this_thread::get_id();
  for (std::string url : {"https://a.example/", "fail:b", "mailto:c@example.org", "https://d.example/"}) {
    // Captures answers by reference; that is sound because run_until keeps this frame running
    // until all four arrive.
    opener.open(url, [&answers, url, caller](shell::Status s) {
      answers.push_back({url, s.ok(), s ? "" : s.error().text, std::this_thread::get_id() == caller});
    });
  }
  // The calls return before any open: the caller never waits for the desktop.
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(run_until([&] { return answers.size() == 4; }));
  EXPECT_EQ(d->seen(),
            (std::vector<std::string>{"https://a.example/", "fail:b", "mailto:c@example.org", "https://d.example/"}));
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].url, d->seen()[i]);
    // Only the second URL, "fail:b", has the desktop's failure; the others open.
    EXPECT_EQ(answers[i].ok, i != 1) << answers[i].url;
    // Answers come back on the thread that called open, through the main context.
    EXPECT_TRUE(answers[i].on_callers_thread) << answers[i].url;
  }
  EXPECT_EQ(answers[1].error, "no handler for fail:b");
  // The opener's thread wrote threads under this mutex, so it is read under it too.
  std::lock_guard lock(d->mutex);
  for (const auto& id : d->threads) {
    // Every open ran on one thread, and not on the caller's.
    EXPECT_NE(id, caller);
    EXPECT_EQ(id, d->threads.front());
  }
}

TEST(Opener, AStuckOpenRunsOutOfTimeAndSoDoTheOnesBehindIt) {
  shell::App app = shell::App::headless();
  auto d = desktop();
  const auto limit = std::chrono::milliseconds(300);
  // The time limit is 300 ms; the stuck open below holds past it.
  shell::OpenerState opener(opens_on(d), limit);
  std::vector<std::pair<std::string, std::string>> answers;
  auto note = [&answers](std::string url) {
    return [&answers, url](shell::Status s) { answers.emplace_back(url, s ? "ok" : s.error().text); };
  };
  const auto start = std::chrono::steady_clock::now();
  opener.open("https://stuck.example/", note("stuck"));
  opener.open("https://behind.example/", note("behind"));
  ASSERT_TRUE(run_until([&] { return answers.size() == 2; }));
  // The time-out cannot come before the limit has passed since the first call.
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  // The one queued behind also times out, with the same text, though it never reached the desktop.
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, std::string>>{{"stuck", shell::OPEN_TIMED_OUT},
                                                                       {"behind", shell::OPEN_TIMED_OUT}}));
  // Free again, the opener goes on with the next call; the one whose time ran out
  // behind the stuck one is never opened, as its answer said.
  d->release();
  opener.open("https://after.example/", note("after"));
  ASSERT_TRUE(run_until([&] { return answers.size() == 3; }));
  EXPECT_EQ(answers.back(), (std::pair<std::string, std::string>{"after", "ok"}));
  // "behind" is missing: its time-out answer stood, and it was dropped rather than opened late.
  EXPECT_EQ(d->seen(), (std::vector<std::string>{"https://stuck.example/", "https://after.example/"}));
}

TEST(Commands, OpenExternalAnswersOnceTheOpenHasEnded) {
  shell::App app = shell::App::headless();
  auto d = desktop();
  app.manage(std::make_shared<shell::OpenerState>(opens_on(d), std::chrono::milliseconds(300)));
  struct Case {
    const char* url;
    bool ok;
    std::string answer;
    const char* opened;
  } cases[] = {
      {"HTTPS://Example.COM", true, "", "https://example.com/"},
      {"https://fail.example/", false, "no handler for https://fail.example/", "https://fail.example/"},
      {"https://stuck.example/x", false, shell::OPEN_TIMED_OUT, "https://stuck.example/x"},
  };
  for (const Case& c : cases) {
    Answer a;
    auto inv = call(app, "open_external", Json{{"url", c.url}}, a);
    EXPECT_TRUE(sorvanta_lib::command_dispatcher(*inv));
    // The test drops its own handle before waiting, so the answer must not depend on the test
    // keeping it.
    inv.reset();
    // The command returns before the open ends, so nothing is answered yet.
    EXPECT_EQ(a.count, 0) << c.url;
    ASSERT_TRUE(run_until([&] { return a.count > 0; })) << c.url;
    EXPECT_EQ(a.count, 1) << c.url;
    EXPECT_EQ(a.ok, c.ok) << c.url;
    // Success answers null; failure answers the error text.
    EXPECT_EQ(a.value, c.ok ? Json(nullptr) : Json(c.answer)) << c.url;
    // The desktop is handed the normalised URL, not the text the page sent.
    EXPECT_EQ(d->seen().back(), c.opened);
  }
  // Frees the held open so that the opener's thread is not left blocked after the test.
  d->release();
}

}  // namespace
