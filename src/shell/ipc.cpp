#include "shell/ipc.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "shell/acl.h"
#include "shell/app_inner.h"
#include "shell/callback.h"
#include "shell/gobject.h"
#include "shell/window.h"

namespace shell {

namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* r) const noexcept { webkit_script_message_reply_unref(r); }
};

std::string arg_error(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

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

Invoke::~Invoke() {
  if (!answered_) reject("command " + command + " was not answered");
}

std::shared_ptr<DeferredReply> Invoke::defer() {
  answered_ = true;
  return std::make_shared<DeferredReply>(command, responder);
}

DeferredReply::~DeferredReply() {
  if (!answered_) reject("command " + command_ + " was not answered");
}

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

Result<std::string> Invoke::arg_text(const std::string& key) const {
  const Json* v = find_arg(payload, key);
  if (!v) return make_error(arg_error(command, key, "missing required key " + key));
  if (!v->is_string()) return make_error(arg_error(command, key, "expected a string, found " + std::string(v->type_name())));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Invoke::arg_optional_text(const std::string& key) const {
  const Json* v = find_arg(payload, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return make_error(arg_error(command, key, "expected a string, found " + std::string(v->type_name())));
  return std::optional<std::string>(v->get<std::string>());
}

Result<uint32_t> Invoke::arg_u32(const std::string& key) const {
  const Json* v = find_arg(payload, key);
  if (!v) return make_error(arg_error(command, key, "missing required key " + key));
  // Only an integer written without fraction or exponent; JSON.stringify writes 2.0 as 2.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= 0xffffffffull) return uint32_t(v->get<uint64_t>());
  if (v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= 0xffffffffll)
    return uint32_t(v->get<int64_t>());
  return make_error(arg_error(command, key, "expected an integer from 0 to 4294967295, found " + v->dump(-1, ' ', false, Json::error_handler_t::replace)));
}

bool invoke_key_matches(const std::string& presented, const std::string& expected) {
  // Time depends only on the expected key's length.
  unsigned char diff = presented.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char p = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= p ^ static_cast<unsigned char>(expected[i]);
  }
  return diff == 0;
}

std::string ipc_init_script(const std::string& invoke_key) {
  // The key lives only in this closure of the top frame's page world; a frame
  // that posts to the handler directly has no key and gets nowhere.
  return std::string(R"JS((function () {
  "use strict";
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, ")JS") +
         IPC_GLOBAL + R"JS(")) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[")JS" + IPC_HANDLER + R"JS("];
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var key = ")JS" + invoke_key + R"JS(";
  var Promise_ = Promise;
  var entry = Object.freeze({
    invoke: function (command, args) {
      var sent;
      try {
        sent = post({ cmd: String(command), args: args === undefined ? {} : args, key: key });
      } catch (e) {
        return Promise_.reject(e);
      }
      // A command's failure reaches the page as its error text.
      return sent.then(undefined, function (e) {
        throw e && typeof e.message === "string" ? e.message : e;
      });
    }
  });
  Object.defineProperty(window, ")JS" + IPC_GLOBAL + R"JS(", { value: entry, enumerable: false, writable: false, configurable: false });
})();
)JS";
}

namespace {

void handle_message(WebviewWindow* window, JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  std::shared_ptr<WebKitScriptMessageReply> reply(webkit_script_message_reply_ref(raw_reply), ReplyUnref{});
  g_autoptr(JSCContext) context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  std::shared_ptr<JSCContext> ctx(JSC_CONTEXT(g_object_ref(context)), GObjectUnref{});
  auto respond = [reply, ctx](bool ok, const Json& v) {
    if (ok) {
      // Most commands answer null: no trip through the JSON parser for it.
      g_autoptr(JSCValue) result =
          v.is_null() ? jsc_value_new_null(ctx.get()) : jsc_value_new_from_json(ctx.get(), json_compact(v).c_str());
      webkit_script_message_reply_return_value(reply.get(), result);
    } else {
      std::string text = v.is_string() ? v.get<std::string>() : json_compact(v);
      webkit_script_message_reply_return_error_message(reply.get(), text.c_str());
    }
  };

  Json message;
  if (jsc_value_is_object(value)) {
    g_autofree char* json = jsc_value_to_json(value, 0);
    if (json) message = json_parse_untrusted(json);
  }
  if (!message.is_object()) return respond(false, Json("invalid IPC message"));
  auto key = message.find("key");
  const App& app = window->app();
  if (key == message.end() || !key->is_string() || !invoke_key_matches(key->get<std::string>(), app.invoke_key()))
    return respond(false, Json("invalid invoke key"));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return respond(false, Json("invalid IPC message"));
  std::string command = cmd->get<std::string>();
  auto given = message.find("args");
  Json args = given != message.end() ? std::move(*given) : Json::object();

  // The caller is the document last committed in the main frame, not the
  // target of a navigation that has only started.
  acl::Caller caller;
  caller.window = window->label();
  caller.webview = window->label();
  std::string page = window->committed_url();
  caller.local = page.rfind(std::string(LOADER_SCHEME) + ":", 0) == 0;
  if (!caller.local) {
    // Calls come in runs from one page: its address is parsed once per page.
    // Messages arrive on the main thread only.
    static std::string parsed_page;
    static std::optional<url::Url> parsed_url;
    if (page != parsed_page) {
      auto parsed = url::url_parse(page);
      parsed_url = parsed ? std::optional<url::Url>(std::move(parsed).value()) : std::nullopt;
      parsed_page = std::move(page);
    }
    caller.url = parsed_url;
  }
  const auto& table = app.context().acl;
  if (!table || !acl::is_allowed(*table, command, caller))
    return respond(false, Json("Command " + command + " not allowed by ACL"));

  run_command(app_inner(app).command_handler, Invoke(command, std::move(args), window->label(), app, respond));
}

}  // namespace

void run_command(const CommandHandler& handler, Invoke invoke) {
  // A handler that throws has its call answered with the error's text, once:
  // the call is still here to answer, not unwinding.
  try {
    if (!handler || !handler(invoke)) invoke.reject("command " + invoke.command + " not found");
  } catch (const std::exception& e) {
    invoke.reject(e.what());
  }
}

void attach_ipc(WebviewWindow& window, WebKitUserContentManager* content) {
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(ipc_init_script(window.app().invoke_key()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, IPC_HANDLER, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + IPC_HANDLER;
  std::weak_ptr<WebviewWindow> weak = window.weak_from_this();
  connect(content, signal, [weak](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
    auto w = weak.lock();
    if (!w) return FALSE;
    handle_message(w.get(), value, reply);
    return TRUE;
  });
}

}  // namespace shell
