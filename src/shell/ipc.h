// The page's way to the program: an entry point object with invoke(command,
// args) in the top frame, carrying the per-run invoke key, over WebKit's
// script message handler with reply; the permission check; the call handed
// to the program's command handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/json.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace shell {

class WebviewWindow;

// The global through which pages reach the shell.
inline constexpr const char* IPC_GLOBAL = "__SHELL_IPC__";
inline constexpr const char* IPC_HANDLER = "shell_ipc";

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

// The shell's top-frame script: defines the entry point with the invoke key.
std::string ipc_init_script(const std::string& invoke_key);

// Constant-time comparison of the presented key with the run's key.
bool invoke_key_matches(const std::string& presented, const std::string& expected);

// Hands a permitted call to the program's command handler. Without a handler, or
// when it does not know the command, the call is rejected; a handler that throws
// has the call answered once, with the exception's text.
void run_command(const CommandHandler& handler, Invoke invoke);

void attach_ipc(WebviewWindow& window, WebKitUserContentManager* content);

}  // namespace shell
