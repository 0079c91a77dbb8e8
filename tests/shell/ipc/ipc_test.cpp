// A call from a page reaches the command handler and is answered exactly once, whatever the handler does;
// what a page's world posts is read key first, in a real JavaScriptCore context.
#include "shell/ipc.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "invoke_answer.h"

namespace {

struct Answer {
  bool ok;
  shell::Json value;
};

struct Case {
  const char* name;
  shell::CommandHandler handler;
  Answer expected;
};

// Every case expects exactly one answer. An answer given before a throw stands, and the exception
// text is not sent. A throw after `defer()` gives the unanswered message, not the exception text.
// A null handler answers like a handler that returns false.
TEST(RunCommand, AnswersEveryCallExactlyOnce) {
  const Case cases[] = {
      {"resolved",
       [](shell::Invoke& call) {
         call.resolve(7);
         return true;
       },
       {true, 7}},
      {"rejected",
       [](shell::Invoke& call) {
         call.reject("no");
         return true;
       },
       {false, "no"}},
      {"left unanswered", [](shell::Invoke&) { return true; }, {false, "command ping was not answered"}},
      {"unknown to the handler", [](shell::Invoke&) { return false; }, {false, "command ping not found"}},
      {"no handler", nullptr, {false, "command ping not found"}},
      {"throws", [](shell::Invoke&) -> bool { throw std::runtime_error("disk full"); }, {false, "disk full"}},
      {"answers, then throws",
       [](shell::Invoke& call) -> bool {
         call.resolve(1);
         throw std::runtime_error("late");
       },
       {true, 1}},
      {"deferred, then throws",
       [](shell::Invoke& call) -> bool {
         auto reply = call.defer();
         throw std::runtime_error("late");
       },
       {false, "command ping was not answered"}},
  };
  // One headless app serves every case. Each case gets a fresh `Invoke` for "ping" with an empty
  // object as arguments, and its reply callback records every answer.
  shell::App app = shell::App::headless();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Answer> answers;
    shell::run_command(c.handler,
                       shell::Invoke("ping", shell::Json::object(), "main", app, [&](bool ok, const shell::Json& v) {
                         answers.push_back({ok, v});
                       }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ok, c.expected.ok);
    EXPECT_EQ(answers[0].value, c.expected.value);
  }
}

// The run's key, 32 characters long. Cases that change it by one character or append a NUL must be
// refused.
const std::string KEY = "0123456789abcdef0123456789abcdef";

// `error` holds the expected refusal text; when it is empty, the read must succeed with `command`
// and `args`.
struct MessageCase {
  const char* name;
  std::string source;  // evaluated to the posted value
  std::optional<std::string> error;
  std::string command = "";
  shell::Json args = nullptr;
};

// The loop starts from [] (depth 1) and wraps it once per step, so depth 3 gives [[[]]]; any depth
// of 1 or less gives [].
shell::Json nested_array(int depth) {
  shell::Json value = shell::Json::array();
  for (int i = 1; i < depth; ++i) value = shell::Json::array({value});
  return value;
}

// The text is quoted as a JSON string, which the script then reads as a string literal.
std::string js_string(const std::string& text) { return shell::json_write_string(text); }

// A message with the run's key, its arguments' text given as a script expression.
std::string keyed(const std::string& command, const std::string& args_expression) {
  return "({ key: " + js_string(KEY) + ", cmd: " + js_string(command) + ", args: " + args_expression + " })";
}

TEST(ReadIpcMessage, KeyFirstAndWithinTheLimit) {
  const std::string limit = std::to_string(shell::IPC_MESSAGE_LIMIT);
  const std::string sparse = "(function () { var a = []; a.length = 1 << 24; return a; })()";
  const std::string nested = "function (n) { return '['.repeat(n) + ']'.repeat(n); }";
  const std::string too_large = shell::ipc_too_large();
  // The limit counts the command's bytes plus the bytes of the arguments' text. For "at the
  // limit", the command "c" is 1 byte and the arguments' text is L-3 x's plus 2 quotes, which is
  // L-1 bytes, L in all. With L-2 x's the total is L+1. With L/2 characters é of 2 bytes each, the
  // arguments alone are at least L bytes before the quotes and the command are added.
  const MessageCase cases[] = {
      {"as the shell's own script posts it",
       keyed("notify", "'{\"title\":\"t\",\"tag\":null}'"),
       std::nullopt,
       "notify",
       {{"title", "t"}, {"tag", nullptr}}},
      {"no key", "({ cmd: 'quit_app', args: '{}' })", "invalid invoke key"},
      {"a wrong key", "({ key: '" + std::string(32, '0') + "', cmd: 'quit_app', args: '{}' })", "invalid invoke key"},
      {"a key that is no string", "({ key: 7, cmd: 'quit_app', args: '{}' })", "invalid invoke key"},
      {"the key with a NUL and more after it",
       "({ key: " + js_string(KEY) + " + '\\0x', cmd: 'quit_app', args: '{}' })", "invalid invoke key"},
      // Refused by its kind, key or not: nothing of the array is read.
      {"a sparse array of 2^24", sparse, "invalid IPC message"},
      {"a sparse array with the key", "(function (a) { a.key = " + js_string(KEY) + "; return a; })(" + sparse + ")",
       "invalid IPC message"},
      {"no key, a sparse array beside it", "({ cmd: 'notify', args: " + sparse + " })", "invalid invoke key"},
      {"a string", "'x'", "invalid IPC message"},
      {"null", "null", "invalid IPC message"},
      {"a typed array", "new Uint8Array(4)", "invalid IPC message"},
      {"no command", "({ key: " + js_string(KEY) + ", args: '{}' })", "invalid IPC message"},
      {"a command with a NUL in it stays whole", keyed(std::string("notify\0", 7), "'{}'"), std::nullopt,
       std::string("notify\0", 7), shell::Json::object()},
      {"arguments as an object, not text", keyed("notify", "{}"), "invalid IPC message"},
      {"arguments that are no JSON", keyed("notify", "'{'"), "invalid IPC message"},
      {"arguments nested 255 deep", keyed("c", "(" + nested + ")(255)"), std::nullopt, "c", nested_array(255)},
      {"arguments nested 256 deep", keyed("c", "(" + nested + ")(256)"), "invalid IPC message"},
      {"command and arguments at the limit", keyed("c", "'\"' + 'x'.repeat(" + limit + " - 3) + '\"'"), std::nullopt,
       "c", std::string(shell::IPC_MESSAGE_LIMIT - 3, 'x')},
      {"one byte over", keyed("c", "'\"' + 'x'.repeat(" + limit + " - 2) + '\"'"), too_large},
      // Counted in UTF-8 bytes: half the limit in characters of two bytes each is over it.
      {"two-byte characters", keyed("c", "'\"' + '\\u00e9'.repeat(" + limit + " / 2) + '\"'"), too_large},
  };
  // All cases share one context, so each evaluation's exception is checked and then cleared;
  // otherwise it would carry into the next case.
  g_autoptr(JSCContext) context = jsc_context_new();
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_autoptr(JSCValue) value = jsc_context_evaluate(context, c.source.c_str(), -1);
    g_autoptr(JSCException) thrown = jsc_context_get_exception(context);
    ASSERT_EQ(thrown, nullptr) << jsc_exception_get_message(thrown);
    jsc_context_clear_exception(context);
    auto message = shell::read_ipc_message(value, KEY);
    if (c.error) {
      ASSERT_FALSE(message.ok());
      EXPECT_EQ(message.error().text, *c.error);
      continue;
    }
    ASSERT_TRUE(message.ok()) << message.error().text;
    EXPECT_EQ(message->command, c.command);
    EXPECT_EQ(message->args, c.args);
  }
}

// Each argument kind of a command, read from one payload.
TEST(Arguments, EveryKind) {
  shell::App app = shell::App::headless();
  test_support::Answer a;
  auto inv = test_support::call(app, "c",
                                shell::Json::parse(R"({"t":"","n":null,"s":"x","i":7,"f":2.5,"neg":-1,"big":4294967296,
      "max":4294967295,"zero":0,"txt":"3","exp":1e3,"arr":[1],"obj":{}})"),
                                a);
  // `arg_text` takes only strings, and an empty string is accepted. `arg_optional_text` maps both
  // a missing key and null to nullopt, but refuses an array.
  EXPECT_EQ(inv->arg_text("t").value(), "");
  EXPECT_FALSE(inv->arg_text("n").ok());
  EXPECT_FALSE(inv->arg_text("missing").ok());
  EXPECT_FALSE(inv->arg_text("i").ok());
  EXPECT_EQ(inv->arg_optional_text("missing").value(), std::nullopt);
  EXPECT_EQ(inv->arg_optional_text("n").value(), std::nullopt);
  EXPECT_EQ(inv->arg_optional_text("t").value(), std::optional<std::string>(""));
  EXPECT_FALSE(inv->arg_optional_text("arr").ok());
  // `arg_u32` takes integers from 0 through 4294967295. The loop shows that fractions, negatives,
  // 2^32, numeric text, 1e3, arrays, objects, null and missing keys are all refused, each with an
  // error naming both the argument and the command.
  EXPECT_EQ(inv->arg_u32("i").value(), 7u);
  EXPECT_EQ(inv->arg_u32("zero").value(), 0u);
  EXPECT_EQ(inv->arg_u32("max").value(), 4294967295u);
  for (const char* bad : {"f", "neg", "big", "txt", "exp", "arr", "obj", "n", "missing"}) {
    auto r = inv->arg_u32(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().text.find(bad), std::string::npos) << r.error().text;
    EXPECT_NE(r.error().text.find("`c`"), std::string::npos) << r.error().text;
  }
  // Dropping an invocation that has not been answered answers it once, with a failure.
  inv.reset();
  EXPECT_EQ(a.count, 1) << "an unanswered call is answered when dropped";
  EXPECT_FALSE(a.ok);
}

// The shell's world script in a context of its own, with just enough of a
// page around it: a top window, a document that dispatches events to its
// listeners, and a message handler that notes what is posted to it.
class WorldScript : public ::testing::Test {
 protected:
  // `postMessage` records the message and returns a promise that never settles, so the only
  // answers seen are those sent as `shell-ipc-answer` events. `limit` exposes `IPC_MESSAGE_LIMIT`
  // to the case expressions. The world script runs last, inside this stub page.
  void SetUp() override {
    context_ = jsc_context_new();
    run(R"JS(
      var window = this;
      window.top = window;
      var posted = [], answers = [], listeners = {};
      window.webkit = { messageHandlers: { shell_ipc: {
        postMessage: function (m) { posted.push(m); return new Promise(function () {}); } } } };
      function CustomEvent(type, init) { this.type = type; this.detail = init && init.detail; this.prevented = false; }
      CustomEvent.prototype.preventDefault = function () { this.prevented = true; };
      var document = {
        addEventListener: function (type, f) { (listeners[type] = listeners[type] || []).push(f); },
        dispatchEvent: function (e) {
          (listeners[e.type] || []).forEach(function (f) { f(e); });
          return !e.prevented;
        }
      };
      document.addEventListener("shell-ipc-answer", function (e) { answers.push(JSON.parse(e.detail)); });
      var limit = )JS" +
        std::to_string(shell::IPC_MESSAGE_LIMIT) + ";");
    run(shell::ipc_world_script(KEY));
  }
  void TearDown() override { g_clear_object(&context_); }

  // Each evaluation's exception is reported and then cleared; a value that converts to no string
  // gives "".
  std::string run(const std::string& source) {
    g_autoptr(JSCValue) value = jsc_context_evaluate(context_, source.c_str(), -1);
    g_autoptr(JSCException) thrown = jsc_context_get_exception(context_);
    EXPECT_EQ(thrown, nullptr) << (thrown ? jsc_exception_get_message(thrown) : "");
    jsc_context_clear_exception(context_);
    g_autofree char* text = jsc_value_to_string(value);
    return text ? text : "";
  }

  // Sends the request text made by the given expression; what came of it:
  // "posted" and the lengths of the command and of its arguments' text, or the answer's error.
  std::string send(const std::string& text_expression) {
    // `posted` and `answers` are reset first, so only this request counts. The request detail is
    // "7\n" followed by the text. The result is "posted" with the command's and arguments'
    // lengths, else the third element of the first answer, else "nothing".
    return run(
        "posted = []; answers = []; (function () {"
        "  document.dispatchEvent(new CustomEvent('shell-ipc-request', { detail: '7\\n' + (" +
        text_expression +
        "), cancelable: true }));"
        "  if (posted.length) return 'posted ' + posted[0].cmd.length + ' ' + posted[0].args.length;"
        "  return answers.length ? String(answers[0][2]) : 'nothing';"
        "})()");
  }

  JSCContext* context_ = nullptr;
};

TEST_F(WorldScript, TheFirstCheckRefusesNothingThatTheLimitAllows) {
  const std::string too_large = shell::ipc_too_large();
  const size_t L = shell::IPC_MESSAGE_LIMIT;
  auto posted = [](size_t command, size_t args) {
    return "posted " + std::to_string(command) + " " + std::to_string(args);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string outcome;
  } cases[] = {
      // The command and its arguments' text together at the limit, as the page's entry writes them.
      {"at the limit", "JSON.stringify(['c', 'x'.repeat(limit - 3)])", posted(1, L - 1)},
      {"one over", "JSON.stringify(['c', 'x'.repeat(limit - 2)])", too_large},
      // A command written out with escapes: its units count as they are, not as written.
      {"a command of quotes", "JSON.stringify(['\"'.repeat(1000), 'x'.repeat(limit - 1002)])", posted(1000, L - 1000)},
      {"a command of control characters at the limit", "JSON.stringify(['\\u0001'.repeat(limit - 1), 0])",
       posted(L - 1, 1)},
      {"a command of control characters, one over", "JSON.stringify(['\\u0001'.repeat(limit), 0])", too_large},
      // What no call within the limit can be is refused before it is read.
      {"beyond any call", "'[\"c\",' + ' '.repeat(6 * limit) + '0]'", too_large},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.text), c.outcome) << c.name;
}

}  // namespace
