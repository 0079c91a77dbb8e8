// Handing links to the page: the queue for the handshake, the scheme filter,
// and links of second launches arriving off the main thread.
#include "lib/links.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "rules/state.h"
#include "shell/deep_link.h"

namespace {

using sorvanta_lib::ShellState;

// A headless app with a fresh ShellState whose ready flag starts false, so links queue until a
// test sets it.
shell::App make_app() {
  shell::App app = shell::App::headless();
  app.manage(std::make_shared<ShellState>());
  return app;
}

// Returns the queued links by value, so later deliveries don't change the vector a test already
// holds.
std::vector<std::string> pending(const shell::App& app) { return app.state<ShellState>().pending_links.get(); }

// Parses each text into a URL; a text that fails to parse is reported as a test failure and left
// out of the result instead of stopping the test.
std::vector<shell::url::Url> urls(std::initializer_list<const char*> texts) {
  std::vector<shell::url::Url> out;
  for (const char* t : texts) {
    auto u = shell::url::url_parse(t);
    EXPECT_TRUE(u) << t;
    if (u) out.push_back(std::move(u).value());
  }
  return out;
}

// Runs what other threads posted to the main thread, until nothing is left.
void drain_main_thread() {
  // With may_block FALSE each iteration dispatches whatever is ready and returns at once; the loop
  // stops at the first iteration that dispatched nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(DeliverLink, NotReadyQueuesInOrderWithDuplicates) {
  shell::App app = make_app();
  sorvanta_lib::deliver_link(app, "sorvanta://chat/1");
  sorvanta_lib::deliver_link(app, "sorvanta://chat/2");
  sorvanta_lib::deliver_link(app, "sorvanta://chat/1");
  // Links keep their arrival order, and a repeated link is queued again rather than merged.
  EXPECT_EQ(pending(app), (std::vector<std::string>{"sorvanta://chat/1", "sorvanta://chat/2", "sorvanta://chat/1"}));
}

TEST(DeliverLink, ReadyWithoutAWindowQueuesToo) {
  shell::App app = make_app();
  // Being ready is not enough: with no window to hand the link to, it still queues, and ready
  // stays set.
  app.state<ShellState>().ready.set(true);
  sorvanta_lib::deliver_link(app, "sorvanta://chat/1");
  EXPECT_EQ(pending(app), (std::vector<std::string>{"sorvanta://chat/1"}));
  EXPECT_TRUE(app.state<ShellState>().ready.get());
}

TEST(DeliverLink, TheQueueKeepsTheFirstThousandAndTwentyFour) {
  shell::App app = make_app();
  // 1500 links are delivered but the queue is capped at 1024, and later links are dropped, so the
  // kept ones are chat/0 through chat/1023.
  for (int i = 0; i < 1500; ++i) sorvanta_lib::deliver_link(app, "sorvanta://chat/" + std::to_string(i));
  std::vector<std::string> got = pending(app);
  ASSERT_EQ(got.size(), 1024u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], "sorvanta://chat/" + std::to_string(i));
  // Taken by the handshake, the queue has room again.
  app.state<ShellState>().pending_links.with([](std::vector<std::string>& links) { links.clear(); });
  sorvanta_lib::deliver_link(app, "sorvanta://chat/after");
  EXPECT_EQ(pending(app), (std::vector<std::string>{"sorvanta://chat/after"}));
}

TEST(HandleDeepLinks, OnlySorvantaLinksInOrder) {
  shell::App app = make_app();
  sorvanta_lib::handle_deep_links(
      app, urls({"https://app.sorvanta.example/chat/1", "sorvanta://chat/1", "mailto:a@b.example", "SORVANTA://chat/2",
                 "sorvantax://chat/3", "sorvanta:chat"}));
  EXPECT_EQ(pending(app), (std::vector<std::string>{"sorvanta://chat/1", "sorvanta://chat/2", "sorvanta:chat"}));
}

TEST(LinkListener, DeliversOnTheMainThread) {
  shell::App app = make_app();
  sorvanta_lib::listen_for_links(app);
  std::thread second([&] {
    // Each emit carries a JSON array of URLs. The expectation shows that an array holding an entry
    // that does not parse, such as "::" here, delivers none of its entries, text that is not JSON
    // delivers nothing, and entries with other schemes are filtered out.
    app.emit(shell::DEEP_LINK_NEW_URL_EVENT, R"(["sorvanta://chat/9","https://example.org/"])");
    app.emit(shell::DEEP_LINK_NEW_URL_EVENT, R"(["sorvanta://chat/10","::"])");
    app.emit(shell::DEEP_LINK_NEW_URL_EVENT, "junk");
  });
  second.join();
  // Posted, not run: the queue is only touched where bridge_ready runs.
  EXPECT_TRUE(pending(app).empty());
  drain_main_thread();
  EXPECT_EQ(pending(app), (std::vector<std::string>{"sorvanta://chat/9"}));
}

shell::DeepLinkState& manage_deep_links(const shell::App& app) {
  auto state = std::make_shared<shell::DeepLinkState>();
  // The deep-link state is set up to accept the sorvanta scheme and is then managed by the app, so
  // on_second_instance can find it.
  shell::deep_link_state_init(*state, shell::DeepLinkLaunch{"Sorvanta", "/usr/bin/sorvanta", std::nullopt, {"p"}},
                              shell::DeepLinkConfig{{"sorvanta"}});
  app.manage(state);
  return *state;
}

TEST(SecondInstance, OneLinkArgumentIsDelivered) {
  shell::App app = make_app();
  shell::DeepLinkState& links = manage_deep_links(app);
  sorvanta_lib::listen_for_links(app);
  std::thread second([&] {
    // Only a launch with exactly one extra argument that is a sorvanta link delivers it. No
    // argument, two links or an https link give nothing, and the delivered link also becomes the
    // deep-link state's current URL.
    sorvanta_lib::on_second_instance(app, {"/usr/bin/sorvanta", "sorvanta://chat/5"}, "/");
    sorvanta_lib::on_second_instance(app, {"/usr/bin/sorvanta"}, "/");
    sorvanta_lib::on_second_instance(app, {"/usr/bin/sorvanta", "sorvanta://a", "sorvanta://b"}, "/");
    sorvanta_lib::on_second_instance(app, {"/usr/bin/sorvanta", "https://app.sorvanta.example/chat/1"}, "/");
  });
  second.join();
  drain_main_thread();
  EXPECT_EQ(pending(app), (std::vector<std::string>{"sorvanta://chat/5"}));
  ASSERT_TRUE(links.current());
  EXPECT_EQ(links.current()->href(), "sorvanta://chat/5");
}

TEST(SecondInstance, WithoutDeepLinkStateOnlyFocuses) {
  shell::App app = make_app();
  sorvanta_lib::listen_for_links(app);
  // With no DeepLinkState managed, the link argument is not delivered, even after the main thread
  // has run.
  sorvanta_lib::on_second_instance(app, {"/usr/bin/sorvanta", "sorvanta://chat/5"}, "/");
  drain_main_thread();
  EXPECT_TRUE(pending(app).empty());
}

TEST(SecondInstance, ThousandsInARowDeliverOnlySorvantaLinks) {
  shell::App app = make_app();
  manage_deep_links(app);
  sorvanta_lib::listen_for_links(app);
  std::thread second([&] {
    for (int i = 0; i < 3000; ++i) {
      std::string junk;
      // junk has i % 50 bytes, each computed from i and its position, so its length and byte
      // values vary from launch to launch; for i = 0 it is empty.
      for (int j = 0; j < i % 50; ++j) junk.push_back(char((i * 31 + j * 7) % 256));
      std::vector<std::string> args = {"/usr/bin/sorvanta"};
      // Only cases 0 and 4 give a single sorvanta link. Case 3 has two extra arguments, and cases
      // 1 and 2 carry no sorvanta link.
      switch (i % 5) {
        case 0: args.push_back("sorvanta://chat/" + std::to_string(i)); break;
        case 1: args.push_back(junk); break;
        case 2: args.push_back("javascript:alert(1)//" + junk); break;
        case 3: args.insert(args.end(), {"sorvanta://chat/x", junk}); break;
        default: args.push_back("sorvanta://chat/\"'\\\x01" + junk); break;
      }
      sorvanta_lib::on_second_instance(app, args, junk);
    }
  });
  second.join();
  drain_main_thread();
  // Two launches in five carry a link: those of the first 2560, a full queue, in arrival order.
  std::vector<std::string> got = pending(app);
  EXPECT_EQ(got.size(), 1024u);
  std::vector<std::string> plain;
  for (const std::string& link : got) {
    ASSERT_EQ(link.rfind("sorvanta:", 0), 0u) << link;
    auto again = shell::url::url_parse(link);
    ASSERT_TRUE(again) << link;
    EXPECT_EQ(again->href(), link);
    // Case 4 links have a double quote right after chat/, which shows as %22 in the queued form,
    // so this prefix separates them from the plain case 0 links.
    if (link.rfind("sorvanta://chat/%22", 0) != 0) plain.push_back(link);
  }
  ASSERT_EQ(plain.size(), 512u);
  for (size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(plain[k], "sorvanta://chat/" + std::to_string(5 * k));
}

}  // namespace
