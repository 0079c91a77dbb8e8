// A page's call as the IPC layer receives it: the JSON text WebKit makes of the
// posted object. The reading in handle_message is tied to WebKit's types, so
// this target drives the same steps over the pure functions it uses: the
// untrusted JSON reader, the invoke key check and the argument shapes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "shell/ipc.h"
#include "shell/json.h"
#include "support/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string run_key = "0123456789abcdef0123456789abcdef";
  FuzzedDataProvider in(data, size);
  const std::string presented = in.ConsumeRandomLengthString(80);
  const std::string text = in.ConsumeRemainingBytesAsString();

  // The key check agrees with plain equality, for keys of any length and content.
  FUZZ_CHECK(shell::invoke_key_matches(presented, run_key) == (presented == run_key), fuzz::print_bytes("key", presented));
  FUZZ_CHECK(shell::invoke_key_matches(presented, presented), fuzz::print_bytes("key", presented));
  FUZZ_CHECK(shell::invoke_key_matches(presented, std::string()) == presented.empty(), fuzz::print_bytes("key", presented));

  const shell::Json message = shell::json_parse_untrusted(text);
  if (!message.is_object()) return 0;
  auto key = message.find("key");
  if (key == message.end() || !key->is_string()) return 0;
  const bool key_ok = shell::invoke_key_matches(key->get<std::string>(), run_key);
  FUZZ_CHECK(key_ok == (key->get<std::string>() == run_key), fuzz::print_bytes("message", text));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return 0;
  const shell::Json args = message.contains("args") ? message["args"] : shell::Json::object();
  // Whatever the page sent as arguments is answered in text without throwing,
  // invalid UTF-8 included: the error texts quote it.
  (void)shell::json_compact(args);
  (void)shell::json_compact(*cmd);
  return 0;
}
