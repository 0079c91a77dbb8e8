// A page's call as the IPC layer receives it: a JavaScriptCore value, made
// here from the fuzz text as WebKit makes one of what a script posts, and
// read key first by read_ipc_message. Its outcome must agree with the same
// reading done on the text by the untrusted JSON reader; and the invoke key
// check must agree with plain equality.
#include <fuzzer/FuzzedDataProvider.h>
#include <jsc/jsc.h>

#include <cstdint>
#include <string>

#include "core/json.h"
#include "shell/ipc.h"
#include "support/check.h"

namespace {

const std::string run_key = "0123456789abcdef0123456789abcdef";

// What the reading must give for a message that the JSON reader took.
shell::Result<shell::IpcMessage> expected(const shell::Json& message) {
  if (!message.is_object()) return shell::make_error("invalid IPC message");
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() || key->get<std::string>() != run_key)
    return shell::make_error("invalid invoke key");
  auto cmd = message.find("cmd");
  auto args = message.find("args");
  if (cmd == message.end() || !cmd->is_string() || args == message.end() || !args->is_string())
    return shell::make_error("invalid IPC message");
  const std::string& command = cmd->get_ref<const std::string&>();
  const std::string& text = args->get_ref<const std::string&>();
  if (command.size() + text.size() > shell::IPC_MESSAGE_LIMIT) return shell::make_error(shell::ipc_too_large());
  shell::Json parsed = shell::json_parse_untrusted(text, 255);
  if (parsed.is_discarded()) return shell::make_error("invalid IPC message");
  return shell::IpcMessage{command, std::move(parsed)};
}

}  // namespace

// JavaScriptCore keeps what it allocates for a value in memory of its own
// allocator, where LeakSanitizer does not look: its blocks would all read as leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static JSCContext* context = jsc_context_new();  // one for the whole run
  FuzzedDataProvider in(data, size);
  const std::string presented = in.ConsumeRandomLengthString(80);
  const std::string text = in.ConsumeRemainingBytesAsString();

  // The key check agrees with plain equality, for keys of any length and content.
  FUZZ_CHECK(shell::invoke_key_matches(presented, run_key) == (presented == run_key),
             fuzz::print_bytes("key", presented));
  FUZZ_CHECK(shell::invoke_key_matches(presented, presented), fuzz::print_bytes("key", presented));
  FUZZ_CHECK(shell::invoke_key_matches(presented, std::string()) == presented.empty(),
             fuzz::print_bytes("key", presented));

  // Both readers see the text up to its first NUL, as a C string ends there.
  const std::string json(text.c_str());
  const shell::Json message = shell::json_parse_untrusted(json);
  if (message.is_discarded()) return 0;
  g_autoptr(JSCValue) value = jsc_value_new_from_json(context, json.c_str());
  jsc_context_clear_exception(context);
  if (!value) return 0;

  auto read = shell::read_ipc_message(value, run_key);
  auto want = expected(message);
  FUZZ_CHECK(read.ok() == want.ok(), fuzz::print_bytes("message", json));
  if (!read.ok()) {
    FUZZ_CHECK(read.error().text == want.error().text, fuzz::print_bytes("message", json));
    return 0;
  }
  FUZZ_CHECK(read->command == want->command && read->args == want->args, fuzz::print_bytes("message", json));
  // Whatever the page sent as arguments is answered in text without throwing,
  // invalid UTF-8 included: the error texts quote it.
  (void)shell::json_compact(read->args);
  return 0;
}
