/*
 * Receives calls that pages post through WebKit's script message handler, checks them and passes
 * them on. The two scripts built here carry a call from the page's world to the shell's own world,
 * which adds the invoke key and checks the size. handle_message then reads the posted value with
 * read_ipc_message, checks the committed page against the ACL and hands an Invoke to run_command.
 * Invoke and DeferredReply follow one rule: the responder is called at most once, and whichever of
 * them holds the answer rejects when destroyed unanswered.
 */
#include "shell/ipc.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "core/acl.h"
#include "core/utf8.h"
#include "shell/app_inner.h"
#include "shell/callback.h"
#include "shell/gobject.h"
#include "shell/window.h"

namespace shell {

namespace {

// Lets a shared_ptr own a reply reference, so the responder can still answer after the signal
// handler has returned.
struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const noexcept { webkit_script_message_reply_unref(r); }
};

// For example, key `path` of command `open` holding a number gives "invalid args `path` for
// command `open`: expected a string, found number".
std::string arg_error(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// A payload that is no object has no keys at all, so every required argument reads as missing
// rather than as the wrong type.
const Json* find_arg(const Json& payload, const std::string& key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

}  // namespace

Invoke::Invoke(std::string cmd, Json args, std::string label, App a, std::function<void(bool, const Json&)> respond)
    : command(std::move(cmd)),
      payload(std::move(args)),
      window_label(std::move(label)),
      app(std::move(a)),
      responder(std::move(respond)) {}

// After defer() answered_ is already true, so the duty to answer passes to the DeferredReply and
// this destructor does nothing.
Invoke::~Invoke() {
  if (!answered_) reject("command " + command + " was not answered");
}

// The reply gets its own copy of the responder; this Invoke's copy stays, but answered_ makes its
// resolve and reject no-ops from here on.
std::shared_ptr<DeferredReply> Invoke::defer() {
  answered_ = true;
  return std::make_shared<DeferredReply>(command, responder);
}

DeferredReply::~DeferredReply() {
  if (!answered_) reject("command " + command_ + " was not answered");
}

// A second resolve or reject is ignored, so the page's promise settles once.
void DeferredReply::resolve(const Json& value) {
  if (answered_) return;
  answered_ = true;
  responder_(true, value);
}

void DeferredReply::reject(const std::string& text) {
  if (answered_) return;
  answered_ = true;
  responder_(false, Json(text));
}

void Invoke::resolve(const Json& value) {
  if (answered_) return;
  answered_ = true;
  responder(true, value);
}

void Invoke::reject(const std::string& text) {
  if (answered_) return;
  answered_ = true;
  responder(false, Json(text));
}

// A null value counts as the wrong type here, while arg_optional_text takes it as absent.
Result<std::string> Invoke::arg_text(const std::string& key) const {
  const Json* v = find_arg(payload, key);
  if (!v) return make_error(arg_error(command, key, "missing required key " + key));
  if (!v->is_string())
    return make_error(arg_error(command, key, "expected a string, found " + std::string(v->type_name())));
  return v->get<std::string>();
}

// Both a missing key and an explicit null give an empty optional.
Result<std::optional<std::string>> Invoke::arg_optional_text(const std::string& key) const {
  const Json* v = find_arg(payload, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string())
    return make_error(arg_error(command, key, "expected a string, found " + std::string(v->type_name())));
  return std::optional<std::string>(v->get<std::string>());
}

// 4294967295 passes as unsigned; 4294967296 fails the bound; -1 is an integer but fails the sign
// test; 2.5 is neither kind and is reported with its JSON text.
Result<uint32_t> Invoke::arg_u32(const std::string& key) const {
  const Json* v = find_arg(payload, key);
  if (!v) return make_error(arg_error(command, key, "missing required key " + key));
  // Only an integer written without fraction or exponent; JSON.stringify writes 2.0 as 2.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= 0xffffffffull) return uint32_t(v->get<uint64_t>());
  if (v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= 0xffffffffll)
    return uint32_t(v->get<int64_t>());
  return make_error(arg_error(
      command, key,
      "expected an integer from 0 to 4294967295, found " + v->dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// Unequal lengths set diff to 1 before the loop, so "ab" against "abc" fails even though the
// missing third byte is padded with 0 and only the shared bytes are compared.
bool invoke_key_matches(const std::string& presented, const std::string& expected) {
  // Time depends only on the expected key's length.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= p ^ static_cast<unsigned char>(expected[i]);
  }
  return diff == 0;
}

std::string ipc_too_large() {
  return "IPC message too large: more than " + std::to_string(IPC_MESSAGE_LIMIT) + " bytes";
}

// The two scripts meet through events on the top document, which no other
// frame can reach. A request is the text "id\n" + the JSON of [command, args]:
// text crosses from one world to the other as it is, while an object would be
// copied into the other world before anything could look at it.
std::string ipc_page_script() {
  // Returns early in subframes and when the global already exists, so a second run in the same
  // window never touches the frozen, non-configurable entry.
  return std::string(R"JS((function () {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, ")JS") +
         IPC_GLOBAL + R"JS(")) return;
  var doc = document, dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;
  var Event_ = CustomEvent, Promise_ = Promise, String_ = String, stringify = JSON.stringify, parse = JSON.parse;
  var pending = Object.create(null), waiting = [], next = 0;
  // The shell's side takes a request by cancelling it. Its script starts after
  // this one and says when it listens: what it has not taken waits for that.
  function send(request) {
    var event = new Event_("shell-ipc-request", { detail: request, cancelable: true });
    if (dispatch.call(doc, event)) waiting.push(request);
  }
  function ready() {
    var requests = waiting;
    waiting = [];
    for (var i = 0; i < requests.length; i++) send(requests[i]);
  }
  function answered(event) {
    var answer;
    try { answer = parse(event.detail); } catch (e) { return; }
    var call = answer && pending[answer[0]];
    if (!call) return;
    delete pending[answer[0]];
    (answer[1] ? call.resolve : call.reject)(answer[2]);
  }
  // document.open() drops every listener of the document (the shell's side
  // starts again then): they are put back at every call, which changes
  // nothing while they are there.
  function attach() {
    listen.call(doc, "shell-ipc-ready", ready);
    listen.call(doc, "shell-ipc-answer", answered);
  }
  attach();
  var entry = Object.freeze({
    invoke: function (command, args) {
      var text;
      try { text = stringify([String_(command), args === undefined ? {} : args]); } catch (e) {}
      // What JSON cannot hold (a cycle, a BigInt, nesting too deep for it) is no message.
      if (typeof text !== "string") return Promise_.reject("invalid IPC message");
      var id = ++next;
      attach();
      return new Promise_(function (resolve, reject) {
        pending[id] = { resolve: resolve, reject: reject };
        send(id + "\n" + text);
      });
    }
  });
  Object.defineProperty(window, ")JS" +
         IPC_GLOBAL + R"JS(", { value: entry, enumerable: false, writable: false, configurable: false });
})();
)JS";
}

// The key and the limit are spliced into the script as literals. Either start order of the two
// scripts works: if this one listens first, requests are cancelled and taken at once; otherwise
// they wait until the ready event sent at the end.
std::string ipc_world_script(const std::string& invoke_key) {
  // The key lives only in this world: the page's own never holds it.
  return std::string(R"JS((function () {
  "use strict";
  if (window !== window.top) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[")JS") +
         IPC_HANDLER + R"JS("];
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var key = ")JS" +
         invoke_key + R"JS(", limit = )JS" + std::to_string(IPC_MESSAGE_LIMIT) + R"JS(;
  var tooLarge = ")JS" +
         ipc_too_large() + R"JS(";
  function answer(id, ok, value) {
    var text;
    try { text = JSON.stringify([id, ok, value]); } catch (e) { text = JSON.stringify([id, false, String(e)]); }
    document.dispatchEvent(new CustomEvent("shell-ipc-answer", { detail: text }));
  }
  document.addEventListener("shell-ipc-request", function (event) {
    var request = event.detail;
    if (typeof request !== "string") return;
    var cut = request.indexOf("\n");
    if (cut < 1) return;
    event.preventDefault();
    var id = request.slice(0, cut);
    // A length in UTF-16 units is never more than the shell's count of bytes.
    // Before parsing, only what no call within the limit can be: the array
    // adds five units to the command and its arguments, and writing the
    // command out as JSON makes each of its units six at most.
    if (request.length - cut - 1 > 6 * limit + 5) return answer(id, false, tooLarge);
    var call, args;
    try {
      call = JSON.parse(request.slice(cut + 1));
      args = JSON.stringify(call[1]);
    } catch (e) {}
    if (!Array.isArray(call) || call.length !== 2 || typeof call[0] !== "string" || typeof args !== "string")
      return answer(id, false, "invalid IPC message");
    if (call[0].length + args.length > limit) return answer(id, false, tooLarge);
    post({ key: key, cmd: call[0], args: args }).then(function (value) { answer(id, true, value); }, function (e) {
      // A command's failure reaches the page as its error text.
      answer(id, false, e && typeof e.message === "string" ? e.message : String(e));
    });
  });
  document.dispatchEvent(new CustomEvent("shell-ipc-ready"));
})();
)JS";
}

namespace {

using ValuePtr = GObjectPtr<JSCValue>;

// The string's UTF-8 bytes, a NUL in it included.
std::string text_of(JSCValue* value) {
  // A string that cannot be turned into bytes gives null, and the result is then the empty string,
  // which no non-empty key matches.
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

}  // namespace

// The order of checks matters: nothing but "key" is read from a value until it is a plain object
// carrying the run's key.
Result<IpcMessage> read_ipc_message(JSCValue* value, const std::string& invoke_key) {
  // An array is refused by its kind, unread: one that holds nothing but a
  // length of 2^24 would take seconds and hundreds of MB to write out.
  if (!jsc_value_is_object(value) || jsc_value_is_array(value) || jsc_value_is_function(value) ||
      jsc_value_is_typed_array(value) || jsc_value_is_array_buffer(value))
    return make_error("invalid IPC message");
  ValuePtr key(jsc_value_object_get_property(value, "key"));
  if (!jsc_value_is_string(key.get()) || !invoke_key_matches(text_of(key.get()), invoke_key))
    return make_error("invalid invoke key");
  ValuePtr cmd(jsc_value_object_get_property(value, "cmd"));
  ValuePtr args(jsc_value_object_get_property(value, "args"));
  if (!jsc_value_is_string(cmd.get()) || !jsc_value_is_string(args.get())) return make_error("invalid IPC message");
  IpcMessage message{text_of(cmd.get()), nullptr};
  const std::string text = text_of(args.get());
  // The count is in UTF-8 bytes. A one-byte command with exactly 1048575 bytes of argument text
  // passes; one more byte is refused before any parsing.
  if (message.command.size() + text.size() > IPC_MESSAGE_LIMIT) return make_error(ipc_too_large());
  // The arguments sit one level inside a message, which may nest 256 deep.
  message.args = json_parse_untrusted(text, 255);
  if (message.args.is_discarded()) return make_error("invalid IPC message");
  return message;
}

namespace {

void handle_message(WebviewWindow* window, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  // The reply and the context are each held by shared_ptr copies inside respond, so a deferred
  // command can still answer after this function returns.
  std::shared_ptr<WebKitScriptMessageReply> reply(webkit_script_message_reply_ref(raw_reply), ReplyUnref{});
  g_autoptr(JSCContext) context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  std::shared_ptr<JSCContext> ctx(JSC_CONTEXT(g_object_ref(context)), GObjectUnref{});
  auto respond = [reply, ctx](bool ok, const Json& v) {
    if (ok) {
      // Most commands answer null: no trip through the JSON parser for it.
      g_autoptr(JSCValue) result =
          v.is_null() ? jsc_value_new_null(ctx.get()) : jsc_value_new_from_json(ctx.get(), json_compact(v).c_str());
      // The JSON text comes from json_compact, which replaces invalid UTF-8 rather than throwing.
      webkit_script_message_reply_return_value(reply.get(), result);
    } else {
      // WebKit takes the text up to its first NUL: the page gets the rest too.
      const std::string text =
          utf8_make_valid(v.is_string() ? v.get<std::string>() : json_compact(v), {.each_byte = false, .nul = true});
      webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
    }
  };

  const App& app = window->app();
  auto message = read_ipc_message(value, app.invoke_key());
  // Parse and key failures reach the page as rejections with the error text, and no command runs.
  if (!message) return respond(false, Json(message.error().text));
  std::string command = std::move(message->command);
  Json args = std::move(message->args);

  // The caller is the document last committed in the main frame, not the
  // target of a navigation that has only started.
  acl::Caller caller;
  caller.window = window->label();
  caller.webview = window->label();
  std::string page = window->committed_url();
  // rfind starting at position 0 is a prefix test: the page counts as local when its URL starts
  // with the loader scheme and a colon. For any other page, a URL that does not parse leaves
  // caller.url unset.
  caller.local = page.rfind(std::string(LOADER_SCHEME) + ":", 0) == 0;
  if (!caller.local) {
    if (auto parsed = url::url_parse(page)) caller.url = std::move(parsed).value();
  }
  const auto& table = app.context().acl;
  // Without an ACL table every command is refused.
  if (!table || !acl::is_allowed(*table, command, caller))
    return respond(false, Json("Command " + command + " not allowed by ACL"));

  // The Invoke is built in place and moved into run_command, where its destructor rejects the call
  // if the handler neither answered nor deferred it.
  run_command(app_inner(app).command_handler, Invoke(command, std::move(args), window->label(), app, respond));
}

}  // namespace

void run_command(const CommandHandler& handler, Invoke invoke) {
  // A handler that throws has its call answered with the error's text, once:
  // the call is still here to answer, not unwinding.
  try {
    // When the handler answered and still returns false, this reject is a no-op because the call
    // already counts as answered.
    if (!handler || !handler(invoke)) invoke.reject("command " + invoke.command + " not found");
  } catch (const std::exception& e) {
    invoke.reject(e.what());
  }
}

// Both scripts go only into the top frame at document start. The handler is registered only in
// IPC_WORLD, so it is visible to the world script alone.
void attach_ipc(WebviewWindow& window, WebKitUserContentManager* content) {
  g_autoptr(WebKitUserScript) world_script = webkit_user_script_new_for_world(
      ipc_world_script(window.app().invoke_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, IPC_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, world_script);
  g_autoptr(WebKitUserScript) page_script =
      webkit_user_script_new(ipc_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, IPC_HANDLER, IPC_WORLD);
  std::string signal = std::string("script-message-with-reply-received::") + IPC_HANDLER;
  // A weak reference, so the signal connection never keeps a closed window alive.
  std::weak_ptr<WebviewWindow> weak = window.weak_from_this();
  connect(content, signal,
          [weak](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
            auto w = weak.lock();
            // Once the window is gone the message is not taken, and no Invoke is made.
            if (!w) return FALSE;
            handle_message(w.get(), value, reply);
            return TRUE;
          });
}

}  // namespace shell
