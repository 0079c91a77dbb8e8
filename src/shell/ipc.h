// The page's way to the program: an entry point object with invoke(command,
// args) in the top frame's page world, which hands each call as text to a
// script of the shell's own world; that one alone can post to WebKit's script
// message handler with reply, with the per-run invoke key. Then the permission
// check, and the call handed to the program's command handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/json.h"
#include "shell/app.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;

namespace shell {

class WebviewWindow;

// The global through which pages reach the shell.
inline constexpr const char* IPC_GLOBAL = "__SHELL_IPC__";
inline constexpr const char* IPC_HANDLER = "shell_ipc";
// The script world that alone sees the message handler: no page script and no
// frame can post to it, so nothing they make is ever copied into the shell.
inline constexpr const char* IPC_WORLD = "shell-ipc";
// What one call may weigh: its command name and the JSON text of its arguments
// together, in bytes. Far above any real command, whose texts are cut to a few
// hundred characters; a page that sends more is told so.
inline constexpr size_t IPC_MESSAGE_LIMIT = 1 << 20;
// The answer to a call above the limit.
std::string ipc_too_large();

// The answer of a call whose command finishes after its handler returned.
// Answers once, on the main thread; when dropped unanswered it rejects.
class DeferredReply {
 public:
  explicit DeferredReply(std::string command, std::function<void(bool, const Json&)> responder)
      : command_(std::move(command)), responder_(std::move(responder)) {}
  DeferredReply(const DeferredReply&) = delete;
  DeferredReply& operator=(const DeferredReply&) = delete;
  ~DeferredReply();

  void resolve(const Json& value = nullptr);
  void reject(const std::string& text);

 private:
  std::string command_;
  std::function<void(bool, const Json&)> responder_;
  bool answered_ = false;
};

// One call from a page. It is answered exactly once: by resolve or reject, or,
// when the handler leaves it unanswered, with an error when it is dropped.
struct Invoke {
  std::string command;
  Json payload;  // the argument object
  std::string window_label;
  App app;
  std::function<void(bool ok, const Json& value)> responder;

  Invoke(std::string cmd, Json args, std::string label, App a, std::function<void(bool, const Json&)> respond);
  Invoke(const Invoke&) = delete;
  Invoke& operator=(const Invoke&) = delete;
  ~Invoke();

  void resolve(const Json& value = nullptr);
  void reject(const std::string& text);
  bool answered() const { return answered_; }
  // Hands the answer over to the returned reply; the call counts as answered.
  std::shared_ptr<DeferredReply> defer();

  // Argument reading: a value, or the argument-error text.
  Result<std::string> arg_text(const std::string& key) const;
  Result<std::optional<std::string>> arg_optional_text(const std::string& key) const;
  Result<uint32_t> arg_u32(const std::string& key) const;

 private:
  bool answered_ = false;
};

// One named argument of a command's argument struct: the payload key and the
// member it fills. The member's type says how it is read: std::string is
// required text, std::optional<std::string> optional text, uint32_t an
// unsigned 32-bit count.
template <class Args, class T>
struct ArgField {
  const char* key;
  T Args::*member;
};

template <class Args, class T>
constexpr ArgField<Args, T> arg(const char* key, T Args::*member) {
  return {key, member};
}

// The argument struct of a command that takes none.
struct NoArgs {
  static constexpr std::tuple<> fields() { return {}; }
};

template <class T>
Result<T> read_arg(const Invoke& call, const std::string& key) {
  if constexpr (std::is_same_v<T, std::string>) {
    return call.arg_text(key);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return call.arg_optional_text(key);
  } else {
    static_assert(std::is_same_v<T, uint32_t>, "an argument is text, optional text or a uint32_t");
    return call.arg_u32(key);
  }
}

// Fills Args from the call, its fields() in their order: the first read that
// fails gives its error, and nothing after it is read.
template <class Args>
Result<Args> read_args(const Invoke& call) {
  Args args{};
  std::optional<Error> failed;
  auto read = [&](const auto& field) {
    using T = std::remove_cvref_t<decltype(args.*field.member)>;
    auto value = read_arg<T>(call, field.key);
    if (!value) {
      failed = value.error();
      return false;
    }
    args.*field.member = std::move(value).value();
    return true;
  };
  std::apply([&](const auto&... field) { (void)(read(field) && ...); }, Args::fields());
  if (failed) return std::move(*failed);
  return args;
}

// The shell's top-frame script in the page's world: the entry point, which
// hands each call as text to the script of IPC_WORLD.
std::string ipc_page_script();
// The top-frame script of IPC_WORLD: checks the size of each call and posts it
// with the invoke key.
std::string ipc_world_script(const std::string& invoke_key);

// A call as the shell's own script posts it.
struct IpcMessage {
  std::string command;
  Json args;
};

// Reads a posted value: the key property first, so that nothing else of a
// value that is no plain object with the run's key is ever looked at; then the
// command and the arguments' JSON text, refused when heavier than
// IPC_MESSAGE_LIMIT. The errors are the texts for the caller.
Result<IpcMessage> read_ipc_message(JSCValue* value, const std::string& invoke_key);

// Constant-time comparison of the presented key with the run's key.
bool invoke_key_matches(const std::string& presented, const std::string& expected);

// Hands a permitted call to the program's command handler. Without a handler, or
// when it does not know the command, the call is rejected; a handler that throws
// has the call answered once, with the exception's text.
void run_command(const CommandHandler& handler, Invoke invoke);

void attach_ipc(WebviewWindow& window, WebKitUserContentManager* content);

}  // namespace shell
