// The shell's registry of managed state, the embedded asset lookup, the JSON
// writer and the choice of WebKit's hardware acceleration.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <thread>

#include "core/acceleration.h"
#include "core/assets.h"
#include "core/json.h"
#include "core/state.h"

namespace {

// The two distinct types show that values are kept per type, so a stored Counter never answers a
// lookup for Other.
struct Counter {
  int value = 0;
};
struct Other {};

// try_get gives null for an absent type, put stores a shared value, get returns a reference to it,
// and try_put reports false instead of replacing it.
TEST(StateRegistry, OneValuePerTypeFoundByType) {
  shell::StateRegistry registry;
  EXPECT_EQ(registry.try_get<Counter>(), nullptr);
  registry.put(std::make_shared<Counter>(Counter{7}));
  ASSERT_NE(registry.try_get<Counter>(), nullptr);
  EXPECT_EQ(registry.get<Counter>().value, 7);
  EXPECT_EQ(registry.try_get<Other>(), nullptr);
  // A second value of the type is dropped and the first one stays.
  EXPECT_FALSE(registry.try_put(std::make_shared<Counter>(Counter{8})));
  EXPECT_EQ(registry.get<Counter>().value, 7);
}

// The address taken before another type is added from a second thread must still be the stored
// value afterwards, so references from get stay valid across later puts.
TEST(StateRegistry, ValuesStayPutWhileOthersAreAdded) {
  shell::StateRegistry registry;
  registry.put(std::make_shared<Counter>());
  Counter* first = &registry.get<Counter>();
  std::thread t([&] { registry.put(std::make_shared<Other>()); });
  t.join();
  EXPECT_EQ(first, &registry.get<Counter>());
}

// get on an absent type and put on a present one both abort, and the messages name the type as the
// compiler spells it inside an anonymous namespace.
TEST(StateRegistryDeathTest, FatalMessages) {
  shell::StateRegistry registry;
  EXPECT_DEATH(registry.get<Counter>(),
               "state\\(\\) called before manage\\(\\) for \\(anonymous namespace\\)::Counter");
  registry.put(std::make_shared<Counter>());
  EXPECT_DEATH(registry.put(std::make_shared<Counter>()),
               "state for type '\\(anonymous namespace\\)::Counter' is already being managed");
}

// The buffer is sized by BrotliEncoderMaxCompressedSize plus slack, and size goes in as the
// capacity and comes back as the bytes written, which the vector is then cut to.
std::vector<uint8_t> compress(std::string_view text) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(Assets, LookupFallsBackToTheLoaderPage) {
  static const auto index = compress("<p>index</p>");
  static const auto about = compress("<p>about</p>");
  static const auto docs = compress("<p>docs</p>");
  const shell::Asset assets[] = {{"/index.html", "text/html", index},
                                 {"/about.html", "text/html", about},
                                 {"/docs/index.html", "text/html", docs}};
  shell::AssetTable table(assets);
  // A missing leading slash is added, a bare name gets .html, a folder gets index.html, and
  // unknown, empty or parent-climbing paths all fall back to /index.html.
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"/about", "/about.html"},
      {"about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/names/nothing", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
  };
  for (const Case& c : cases) {
    const shell::Asset* a = table.resolve(c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
  }
  // With no assets there is nothing to fall back to, so resolve returns null.
  shell::AssetTable empty({});
  EXPECT_EQ(empty.resolve("/index.html"), nullptr);
}

TEST(Assets, BrotliRoundTripAndDamage) {
  std::string page(100000, 'x');
  // Every seventh byte gets a letter so the page is not one run: position 0 gets 'a' and position
  // 7 gets 'h' (7 % 26 = 7).
  for (size_t i = 0; i < page.size(); i += 7) page[i] = char('a' + i % 26);
  auto packed = compress(page);
  auto unpacked = shell::brotli_decompress(packed);
  ASSERT_TRUE(unpacked.ok());
  EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), page);

  auto truncated = packed;
  // Half a stream and a run of 0xff bytes must both report an error rather than partial output.
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(shell::brotli_decompress(truncated).ok());
  std::vector<uint8_t> garbage(64, 0xff);
  EXPECT_FALSE(shell::brotli_decompress(garbage).ok());
}

// The loader page is decompressed once: every request gets the same bytes.
TEST(Assets, ContentsAreDecompressedOnceAndKept) {
  static const auto index = compress("<p>index</p>");
  static const std::vector<uint8_t> damaged(16, 0xff);
  const shell::Asset assets[] = {{"/index.html", "text/html", index}, {"/bad.html", "text/html", damaged}};
  shell::AssetTable table(assets);
  auto first = table.contents(assets[0]);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(std::string(first->begin(), first->end()), "<p>index</p>");
  auto again = table.contents(assets[0]);
  ASSERT_TRUE(again.ok());
  // Equal data pointers show the second call returned the kept buffer rather than a fresh
  // decompression.
  EXPECT_EQ(again->data(), first->data());
  // The damaged asset fails on the first call and on the repeat alike.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(table.contents(assets[1]).ok());
}

TEST(Json, WriteStringEscapesOnlyWhatItMust) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"sorvanta://chat/1", "\"sorvanta://chat/1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"caf\xc3\xa9 / </script>", "\"caf\xc3\xa9 / </script>\""},
      {"\xff", "\"\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::json_write_string(c.in), c.out);
  EXPECT_EQ(shell::json_string_list({}), "[]");
  EXPECT_EQ(shell::json_string_list({"a", "b\""}), "[\"a\",\"b\\\"\"]");
}

TEST(Json, UntrustedTextIsBoundedAndMended) {
  // Three hundred nested arrays exceed the default depth limit and are discarded, while an
  // explicit limit of 400 accepts them.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  EXPECT_TRUE(shell::json_parse_untrusted(deep).is_discarded());
  EXPECT_FALSE(shell::json_parse_untrusted(deep, 400).is_discarded());
  // Brackets inside strings do not count.
  EXPECT_EQ(shell::json_parse_untrusted("{\"a\":\"" + std::string(1000, '[') + "\"}")["a"].get<std::string>().size(),
            1000u);
  EXPECT_TRUE(shell::json_parse_untrusted("{\"a\":").is_discarded());
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(["\ud800"])", "\xef\xbf\xbd"},
      {R"(["a\udfffb"])",
       "a\xef\xbf\xbd"
       "b"},
      {R"(["\ud83d\ude00"])", "\xf0\x9f\x98\x80"},
      {R"(["\\ud800"])", "\\ud800"},
      {R"(["\ud800\ud800"])", "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    shell::Json v = shell::json_parse_untrusted(c.in);
    ASSERT_TRUE(v.is_array()) << c.in;
    EXPECT_EQ(v[0].get<std::string>(), c.out) << c.in;
  }
}

TEST(Acceleration, SoftwareGlTurnsCompositingOff) {
  using shell::AccelerationPolicy;
  struct Case {
    bool render_node;
    const char* renderer;
    bool user_choice;
    AccelerationPolicy expected;
  };
  // A missing render node, or a software rasteriser named in any letter case, gives Never. A
  // render node with an unknown or hardware renderer keeps WebKit's default, and user_choice
  // overrides both.
  const Case cases[] = {
      {false, "", false, AccelerationPolicy::Never},  // no GPU at all
      {false, "AMD Radeon RX 6600", false, AccelerationPolicy::Never},
      {true, "", false, AccelerationPolicy::WebKitDefault},  // a GPU, renderer unknown
      {true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, AccelerationPolicy::WebKitDefault},
      {true, "llvmpipe (LLVM 15.0.6, 256 bits)", false, AccelerationPolicy::Never},
      {true, "softpipe", false, AccelerationPolicy::Never},
      {true, "LLVMPIPE", false, AccelerationPolicy::Never},
      {true, "zink", false, AccelerationPolicy::WebKitDefault},
      // WebKit's own variables decide when the user set one.
      {false, "", true, AccelerationPolicy::WebKitDefault},
      {true, "llvmpipe", true, AccelerationPolicy::WebKitDefault},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::acceleration_policy({c.render_node, c.renderer, c.user_choice}), c.expected)
        << c.render_node << " " << c.renderer << " " << c.user_choice;
  }
}

}  // namespace
