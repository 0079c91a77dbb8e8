/*
 * Tests the update loop's pieces one at a time: the gate that decides whether updating may start,
 * the fixed delays and prompt text, the answer channel carrying a yes or no between threads,
 * update_wait's sleep, and the ways update_attempt and the updater plugin fail. Most cases run in
 * a headless app built from a shell::Context whose updater settings the test chooses, so no
 * window, AppImage or working endpoint is involved.
 */
#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sodium.h>

#include "shell/app.h"
#include "updater/update_loop.h"

using namespace sorvanta_updater;
using shell::Json;

// The rows show a key closes the gate when it starts with the exact uppercase "REPLACE", whereas a
// shorter prefix, other case or a leading space passes; APPIMAGE must be set and non-empty, even
// if its bytes are not UTF-8.
TEST(UpdaterGate, Table) {
  struct Row {
    const char* settings;  // nullptr: no settings object at all
    std::optional<std::string> appimage;
    bool open;
  };
  const std::string ok_image = "/opt/Sorvanta.AppImage";
  const std::string raw_image("/tmp/\xff\xfe\x80.AppImage");
  const std::vector<Row> rows = {
      {nullptr, ok_image, false},
      {"[]", ok_image, false},
      {R"({})", ok_image, false},
      {R"({"pubkey": 5})", ok_image, false},
      {R"({"pubkey": null})", ok_image, false},
      {R"({"pubkey": true})", ok_image, false},
      {R"({"pubkey": ["k"]})", ok_image, false},
      {R"({"pubkey": ""})", ok_image, false},
      {R"({"pubkey": "REPLACE"})", ok_image, false},
      {R"({"pubkey": "REPLACE_ME_WITH_A_KEY"})", ok_image, false},
      {R"({"pubkey": "REPLACE_WITH_BASE64_MINISIGN_PUBLIC_KEY"})", ok_image, false},
      {R"({"pubkey": "REPLAC"})", ok_image, true},
      {R"({"pubkey": "R"})", ok_image, true},
      {R"({"pubkey": "replace_me"})", ok_image, true},
      {R"({"pubkey": "Replace_me"})", ok_image, true},
      {R"({"pubkey": " REPLACE"})", ok_image, true},
      {R"({"pubkey": "dW50cnVzdGVk"})", ok_image, true},
      {R"({"pubkey": "dW50cnVzdGVk"})", std::nullopt, false},
      {R"({"pubkey": "dW50cnVzdGVk"})", std::string(), false},
      {R"({"pubkey": "dW50cnVzdGVk"})", raw_image, true},
      {R"({"pubkey": "dW50cnVzdGVk"})", std::string("x"), true},
      // The key is tested first: a placeholder closes the gate whatever APPIMAGE is.
      {R"({"pubkey": "REPLACE_ME"})", std::nullopt, false},
      {R"({"pubkey": "REPLACE_ME"})", raw_image, false},
      {R"({"pubkey": 1})", raw_image, false},
  };
  for (const auto& row : rows) {
    std::optional<Json> j;
    if (row.settings) j = Json::parse(row.settings);
    // A parsed settings value is passed by address and a missing one as nullptr; the message names
    // the failing row.
    EXPECT_EQ(updater_gate(j ? &*j : nullptr, row.appimage), row.open)
        << (row.settings ? row.settings : "(none)") << " / " << (row.appimage ? *row.appimage : "(unset)");
  }
}

TEST(UpdateLoop, DelaysAreFixed) {
  EXPECT_EQ(FIRST_CHECK_DELAY, std::chrono::seconds(20));
  // 21600 s is six hours between checks.
  EXPECT_EQ(CHECK_INTERVAL, std::chrono::seconds(21600));
}

TEST(UpdateLoop, Message) {
  shell::updater::Update u{"1.3.0", "1.2.0", "https://x.example/a", "sig", std::nullopt, std::nullopt};
  EXPECT_EQ(update_message(u),
            "Sorvanta 1.3.0 is available (you have 1.2.0).\n\nInstall it now? Sorvanta will restart.");
}

// Only the first send counts: the second, opposite value must not change the answer, for both true
// and false.
TEST(AnswerChannel, DeliversTheFirstValue) {
  for (bool value : {true, false}) {
    auto [sender, receiver] = answer_channel();
    std::thread t([s = std::move(sender), value] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s.send(value);
      s.send(!value);
    });
    EXPECT_EQ(update_confirm(receiver), value);
    t.join();
  }
}

TEST(AnswerChannel, AllSendersGoneMeansNo) {
  auto [sender, receiver] = answer_channel();
  std::function<void(bool)> a = [s = std::move(sender)](bool v) { s.send(v); };
  // Copying the lambda copies the sender, so the receiver must wait until every copy is destroyed.
  std::function<void(bool)> b = a;  // std::function copies: both ends must be gone
  std::atomic<bool> done{false};
  std::thread waiter([&, r = std::move(receiver)]() mutable {
    EXPECT_FALSE(update_confirm(r));
    done = true;
  });
  a = nullptr;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 ms with one copy left the waiter must still be blocked.
  EXPECT_FALSE(done.load());
  b = nullptr;
  waiter.join();
  EXPECT_TRUE(done.load());
}

TEST(AnswerChannel, ValueSurvivesTheSender) {
  auto [sender, receiver] = answer_channel();
  {
    AnswerSender moved = std::move(sender);
    moved.send(true);
  }
  // A value sent before the sender is destroyed is still delivered.
  EXPECT_TRUE(update_confirm(receiver));
}

namespace {
void on_usr1(int) {}
}  // namespace

// SIGUSR1 arrives about every 20 ms during a 600 ms wait; update_wait must resume after each
// interruption and still sleep the full time, while under 1500 ms shows it does not restart from
// scratch each time.
TEST(UpdateWait, SleepsTheWholeTimeThroughSignals) {
  struct sigaction sa {};
  sa.sa_handler = on_usr1;  // no SA_RESTART: the sleep is interrupted for real
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  pthread_t self = pthread_self();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread noise([&] {
    while (!stop) {
      pthread_kill(self, SIGUSR1);
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto start = std::chrono::steady_clock::now();
  update_wait(std::chrono::milliseconds(600));
  auto elapsed = std::chrono::steady_clock::now() - start;
  stop = true;
  noise.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(sent.load(), 5);
  EXPECT_GE(elapsed, std::chrono::milliseconds(600));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

// Zero and negative durations return at once; the last wait checks that a longer one is still
// honoured.
TEST(UpdateWait, ZeroAndNegativeReturnAtOnce) {
  auto start = std::chrono::steady_clock::now();
  update_wait(std::chrono::nanoseconds(0));
  update_wait(std::chrono::seconds(-5));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  start = std::chrono::steady_clock::now();
  update_wait(std::chrono::milliseconds(1500));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

namespace {

shell::Context context_with(const Json& settings) {
  shell::Context c;
  c.package.version = shell::semver::version_parse("1.2.0").value();
  c.plugin_settings["updater"] = settings;
  return c;
}

// A syntactically valid minisign public key (its bytes are arbitrary).
std::string sample_pubkey() {
  // A minisign public key is two algorithm bytes "Ed" followed by a key id and the key, 42 bytes
  // in all.
  std::string key = "Ed" + std::string(40, '\x07');
  std::string key_b64(sodium_base64_encoded_len(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(key_b64.data(), key_b64.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the terminating NUL, which is dropped here and below.
  key_b64.resize(key_b64.size() - 1);
  // The pubkey setting is base64 of the whole two-line key file, not of the key alone.
  std::string file = "untrusted comment: minisign public key\n" + key_b64 + "\n";
  std::string out(sodium_base64_encoded_len(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

TEST(UpdateAttempt, FailuresAreValues) {
  struct Row {
    Json settings;
    std::string fragment;
  };
  const std::vector<Row> rows = {
      {Json(), "updater settings are not a JSON object"},
      {Json{{"endpoints", {"https://127.0.0.1:1/latest.json"}}, {"pubkey", "REPLACE_WITH_KEY"}},
       "updater pubkey is unusable"},
      {Json{{"endpoints", {"https://127.0.0.1:1/latest.json"}}, {"pubkey", sample_pubkey()}},
       "manifest request failed"},
      {Json{{"endpoints", {"https://nonexistent.invalid/latest.json"}}, {"pubkey", sample_pubkey()}},
       "manifest request failed"},
  };
  for (const auto& row : rows) {
    auto app = shell::App::headless(context_with(row.settings));
    auto s = update_attempt(app, {});
    ASSERT_FALSE(s.ok()) << row.settings.dump();
    EXPECT_NE(s.error().text.find(row.fragment), std::string::npos) << s.error().text;
  }
  // A context with no updater entry gives a distinct error from one whose entry is not an object.
  auto app = shell::App::headless(shell::Context{});
  auto s = update_attempt(app);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "updater settings are missing");
}

TEST(Updater, PluginManagesSettingsAndBuildUsesThem) {
  Json settings{{"endpoints", {"https://downloads.sorvanta.example/linux/latest.json"}}, {"pubkey", sample_pubkey()}};
  // A null entry in the context means the valid settings below can only come from the plugin.
  auto app = shell::App::headless(context_with(Json()));  // the context's copy is unusable on purpose
  shell::updater::UpdaterPlugin plugin;
  EXPECT_EQ(plugin.name(), "updater");
  Json bad = Json{{"pubkey", "x"}};
  // Settings without endpoints are refused, and the error names them.
  auto failed = plugin.initialize(app, &bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().text.find("endpoints"), std::string::npos);
  EXPECT_FALSE(plugin.initialize(app, nullptr).ok());
  ASSERT_TRUE(plugin.initialize(app, &settings).ok());
  ASSERT_NE(app.try_state<shell::updater::UpdaterSettings>(), nullptr);

  // The context's null settings would fail, so a successful build shows it reads the plugin's
  // stored UpdaterSettings.
  auto updater = shell::updater::updater_build(app);
  ASSERT_TRUE(updater.ok()) << updater.error().text;
  EXPECT_EQ(updater->endpoint(), "https://downloads.sorvanta.example/linux/latest.json");
  EXPECT_EQ(shell::semver::version_text(updater->running()), "1.2.0");
  // A headless app has no APPIMAGE, so install refuses before touching the bytes.
  EXPECT_FALSE(updater->appimage().has_value());
  shell::updater::Update u{"1.3.0", "1.2.0", "https://x.example/a", "sig", std::nullopt, std::nullopt};
  std::vector<uint8_t> bytes{'#', '!'};
  auto s = updater->install(u, bytes);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "not running from an AppImage");
  // Plain http is refused before any request is made.
  auto d = updater->download({"1.3.0", "1.2.0", "http://x.example/a", "sig", std::nullopt, std::nullopt});
  ASSERT_FALSE(d.ok());
  EXPECT_NE(d.error().text.find("not an https URL"), std::string::npos);
}
