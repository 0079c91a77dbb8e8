// Runs on a real X display (tests/harness/desktop-run), with a real webview.
#include "shell/window.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/app_inner.h"

namespace {

// Runs what the default context has ready, without waiting for more.
void drain_events() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    app_inner(app_).window_handlers.push_back([this](shell::WebviewWindow&, shell::WindowEvent& event) {
      if (event.kind == shell::WindowEventKind::Destroyed) ++destroyed_;
    });
  }

  std::shared_ptr<shell::WebviewWindow> make() {
    shell::WindowRequest request;
    request.label = "main";
    request.start_page = "app://localhost/none";
    auto made = app_.create_window(request);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text);
    return made.ok() ? made.value() : nullptr;
  }

  shell::App app_ = shell::App::headless();
  int destroyed_ = 0;
};

TEST_F(Window, ADestroyedWindowLeavesTheAppAndItsWidgets) {
  auto window = make();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(app_.find_window("main"), window);
  gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  EXPECT_EQ(destroyed_, 1);
  EXPECT_EQ(app_.find_window("main"), nullptr);
  EXPECT_EQ(window->gtk_window(), nullptr);
  EXPECT_EQ(window->webview(), nullptr);
  // Work posted to it now finds no window: it once ran on the freed widget.
  EXPECT_TRUE(window->show().ok());
  EXPECT_TRUE(window->navigate("app://localhost/other").ok());
  drain_events();
  // The label is free again.
  EXPECT_NE(make(), nullptr);
}

TEST_F(Window, TheAppsReferenceGoesWithTheWidgets) {
  std::weak_ptr<shell::WebviewWindow> weak = make();
  ASSERT_FALSE(weak.expired());
  gtk_widget_destroy(GTK_WIDGET(weak.lock()->gtk_window()));
  drain_events();
  EXPECT_EQ(destroyed_, 1);
  EXPECT_TRUE(weak.expired());
}

}  // namespace

namespace {

// Runs the default context until done() holds; a generous limit for a busy machine (the
// filters compile on WebKit's own thread).
template <class F>
bool run_until(F done, int seconds = 60) {
  gint64 deadline = g_get_monotonic_time() + gint64(seconds) * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) names.push_back(name);
    g_dir_close(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Stops the main document's loads of any URL with "blocked" in it.
constexpr const char* kBlockRules =
    R"([{"trigger": {"url-filter": "blocked", "resource-type": ["document"], "load-context": ["top-frame"]},)"
    R"( "action": {"type": "block"}}])";

// A window with one content filter, whose hooks write down what they are asked.
class Filtered : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    if (IsSkipped()) return;
    g_autofree char* dir = g_dir_make_tmp("filters-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    base_ = dir;
  }
  void TearDown() override {
    for (auto& w : windows_)
      if (w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    drain_events();
    if (!base_.empty())
      (void)g_spawn_command_line_sync(("rm -rf " + base_).c_str(), nullptr, nullptr, nullptr, nullptr);
  }

  std::shared_ptr<shell::WebviewWindow> open(std::vector<std::string> stores, std::string rules = kBlockRules,
                                             shell::NavigationVerdict at_blocked = shell::NavigationVerdict::Refuse) {
    for (auto& w : windows_)
      if (w->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    shell::WindowRequest request;
    request.label = "main";
    request.start_page = "app://localhost/none";
    request.content_filters = {{"test", std::move(rules)}};
    request.content_filter_stores = std::move(stores);
    request.on_content_filter_error = [this](const std::string& text) {
      errors_.push_back(text);
      started_when_told_.push_back(started(kPage));
    };
    request.on_navigation = [this, at_blocked](const shell::NavigationRequest& r) {
      asked_.push_back(r);
      if (r.stage == shell::NavigationRequest::Stage::MainDocumentBlocked) return at_blocked;
      return shell::NavigationVerdict::Allow;
    };
    request.on_page_load = [this](shell::WebviewWindow&, const shell::PageLoadEvent& e) { loads_.push_back(e); };
    auto made = app_.create_window(std::move(request));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text);
    if (!made.ok()) return nullptr;
    windows_.push_back(made.value());
    return made.value();
  }

  // Nothing listens there (and WebKit does not refuse the port): the load fails once it is let go.
  static constexpr const char* kPage = "http://127.0.0.1:2/page";

  size_t asked(shell::NavigationRequest::Stage stage, const std::string& url) const {
    return size_t(
        std::count_if(asked_.begin(), asked_.end(), [&](const auto& r) { return r.stage == stage && r.url == url; }));
  }
  bool started(const std::string& url) const { return asked(shell::NavigationRequest::Stage::Start, url) > 0; }

  std::string base_;
  std::vector<std::shared_ptr<shell::WebviewWindow>> windows_;
  std::vector<shell::NavigationRequest> asked_;
  std::vector<shell::PageLoadEvent> loads_;
  std::vector<std::string> errors_;
  std::vector<bool> started_when_told_;
};

struct Stat {
  ino_t inode;
  gint64 mtime;
  bool operator==(const Stat&) const = default;
};

Stat stat_of(const std::string& path) {
  GStatBuf st{};
  EXPECT_EQ(g_stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, gint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TEST_F(Filtered, CompiledOnceAndKeptUntilTheRulesChange) {
  const std::string store = base_ + "/cache";
  auto window = open({store});
  ASSERT_TRUE(window->navigate(kPage).ok());
  ASSERT_TRUE(run_until([&] { return started(kPage); }));
  auto files = entries(store);
  ASSERT_EQ(files.size(), 1u);
  Stat first = stat_of(store + "/" + files[0]);

  // The same rules in a later window (or run) are found, not compiled again.
  window = open({store});
  ASSERT_TRUE(window->navigate(kPage).ok());
  asked_.clear();
  ASSERT_TRUE(run_until([&] { return started(kPage); }));
  EXPECT_EQ(entries(store), files);
  EXPECT_EQ(stat_of(store + "/" + files[0]), first);

  // Changed rules are compiled, and their old version goes.
  window = open({store}, std::string(kBlockRules).replace(std::string(kBlockRules).find("blocked"), 7, "stopped"));
  asked_.clear();
  ASSERT_TRUE(window->navigate(kPage).ok());
  ASSERT_TRUE(run_until([&] { return started(kPage); }));
  ASSERT_TRUE(run_until([&] {
    auto now = entries(store);
    return now.size() == 1 && now != files;
  }));
  EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(Filtered, StopsTheMainDocumentBeforeItsRequestAndLeavesTheOldDocument) {
  auto window = open({base_ + "/cache"});
  const std::string blocked = "http://127.0.0.1:2/blocked";
  ASSERT_TRUE(window->navigate(blocked).ok());
  ASSERT_TRUE(run_until([&] { return asked(shell::NavigationRequest::Stage::MainDocumentBlocked, blocked) > 0; }));
  // A load that leaves the old document in place, not one that shows an error page.
  ASSERT_TRUE(run_until([&] { return !loads_.empty() && loads_.back().kind != shell::PageLoadEvent::Kind::Started; }));
  EXPECT_EQ(loads_.back().kind, shell::PageLoadEvent::Kind::Abandoned);
  EXPECT_EQ(asked(shell::NavigationRequest::Stage::MainDocumentRequest, blocked), 0u);
}

TEST_F(Filtered, AStopThatTheHookAllowsIsLoadedOnceMoreAndTheSecondStands) {
  auto window = open({base_ + "/cache"}, kBlockRules, shell::NavigationVerdict::Allow);
  const std::string blocked = "http://127.0.0.1:2/blocked";
  ASSERT_TRUE(window->navigate(blocked).ok());
  ASSERT_TRUE(run_until([&] { return asked(shell::NavigationRequest::Stage::MainDocumentBlocked, blocked) == 2; }));
  // A later load is asked for, and the stopped one was not tried a third time before it.
  ASSERT_TRUE(window->navigate(kPage).ok());
  ASSERT_TRUE(run_until([&] { return started(kPage); }));
  EXPECT_EQ(asked(shell::NavigationRequest::Stage::MainDocumentBlocked, blocked), 2u);
}

TEST_F(Filtered, AFolderThatCannotHoldThemGivesWayToTheNext) {
  const std::string file = base_ + "/file";
  ASSERT_TRUE(g_file_set_contents(file.c_str(), "x", 1, nullptr));
  auto window = open({file + "/store", base_ + "/runtime"});
  ASSERT_TRUE(window->navigate(kPage).ok());
  ASSERT_TRUE(run_until([&] { return started(kPage); }));
  EXPECT_EQ(entries(base_ + "/runtime").size(), 1u);
  EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(Filtered, WithoutAnyFolderTheWindowGoesOnWithoutThem) {
  const std::string file = base_ + "/file";
  ASSERT_TRUE(g_file_set_contents(file.c_str(), "x", 1, nullptr));
  auto window = open({file + "/a", file + "/b"});
  ASSERT_TRUE(window->navigate(kPage).ok());
  ASSERT_TRUE(run_until([&] { return started(kPage); }));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].starts_with("could not compile test: ")) << errors_[0];
  // The page was held until then, not let go before the filters were given up.
  EXPECT_EQ(started_when_told_, std::vector<bool>{false});
}

TEST_F(Filtered, ARulesTextWebKitRefusesIsToldOnce) {
  auto window = open({base_ + "/a"}, R"([{"trigger": {"url-filter": "a|b"}, "action": {"type": "block"}}])");
  ASSERT_TRUE(window->navigate(kPage).ok());
  ASSERT_TRUE(run_until([&] { return started(kPage); }));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].starts_with("could not compile test: ")) << errors_[0];
}

TEST_F(Filtered, AStoreThatNeverAnswersHoldsPagesForTheLimitAlone) {
  const std::string store = base_ + "/cache";
  ASSERT_EQ(g_mkdir_with_parents(store.c_str(), 0700), 0);
  // WebKit keeps a compiled filter in "ContentRuleList-<identifier>"; a FIFO there never answers.
  const std::string fifo = store + "/ContentRuleList-" + shell::content_filter_id({"test", kBlockRules});
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto window = open({store});
  ASSERT_TRUE(window->navigate(kPage).ok());
  ASSERT_TRUE(run_until([&] { return started(kPage); }));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "no answer from the filter store within 5 s");
  EXPECT_EQ(started_when_told_, std::vector<bool>{false});
  // Let WebKit's reader go: it ends with the end of the FIFO.
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
}

}  // namespace
