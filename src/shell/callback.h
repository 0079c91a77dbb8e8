// The one way C code calls into ours: signal handlers, main-loop sources,
// GDBus callbacks and async completions all run inside guard(), so that no
// exception ever unwinds through C frames.
#pragma once

#include <glib-object.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace shell {

// Prints "error in the handler of <name>: <text>" on standard error and aborts, as fatal() does.
[[noreturn]] inline void callback_failed(std::string_view name, std::string_view text) noexcept {
  fatal("error in the handler of " + std::string(name) + ": " + std::string(text));
}

// Runs fn for the C callback called name. Whatever it throws ends the program:
// a handler stopped half-way leaves state that nothing can trust.
template <class F>
decltype(auto) guard(std::string_view name, F&& fn) noexcept {
  try {
    return std::forward<F>(fn)();
  } catch (const std::exception& e) {
    callback_failed(name, e.what());
  } catch (...) {
    callback_failed(name, "an exception that is not a std::exception");
  }
}

namespace detail {

template <class Sig>
struct Signature;
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Result = R;
  template <template <class, class...> class T, class F>
  using Apply = T<F, R, A...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (C::*)(A...) const> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...) const> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...) const> {};

// A handler with its name; the C function pointers call it with the C arguments
// that come before the user data.
template <class F, class R, class... A>
struct Closure {
  std::string name;
  F fn;

  static R call(A... args, gpointer data) noexcept {
    auto* self = static_cast<Closure*>(data);
    return guard(self->name, [&]() -> R { return self->fn(args...); });
  }
  // For a C API that calls once and has no destroy notify: the call frees it.
  static R call_once(A... args, gpointer data) noexcept {
    std::unique_ptr<Closure> self(static_cast<Closure*>(data));
    return guard(self->name, [&]() -> R { return self->fn(args...); });
  }
  static void destroy(gpointer data) noexcept { delete static_cast<Closure*>(data); }
  static void destroy_closure(gpointer data, GClosure*) noexcept { destroy(data); }
};

template <class F>
using ClosureOf = typename Signature<decltype(&F::operator())>::template Apply<Closure, F>;

}  // namespace detail

// A C callback, its user data and the data's destroy notify, for a C API that
// takes all three. The handler's parameters are the callback's without the user data.
template <class Function>
struct CCallback {
  Function function;
  gpointer data;
  GDestroyNotify destroy;
};

template <class F>
auto callback(std::string name, F fn) {
  using C = detail::ClosureOf<F>;
  return CCallback<decltype(&C::call)>{&C::call, new C{std::move(name), std::move(fn)}, &C::destroy};
}

// For a C API that calls its callback exactly once and takes no destroy notify
// (a GAsyncReadyCallback): the data is freed by that call.
template <class F>
auto callback_once(std::string name, F fn) {
  using C = detail::ClosureOf<F>;
  return CCallback<decltype(&C::call_once)>{&C::call_once, new C{std::move(name), std::move(fn)}, nullptr};
}

// Connects handler to the instance's signal, reported under the signal's name.
// The handler lives until it is disconnected or the instance is disposed.
template <class F>
gulong connect(gpointer instance, const std::string& signal, F handler) {
  using C = detail::ClosureOf<F>;
  return g_signal_connect_data(instance, signal.c_str(), G_CALLBACK(&C::call), new C{signal, std::move(handler)},
                               &C::destroy_closure, GConnectFlags(0));
}

// fn() -> gboolean, G_SOURCE_CONTINUE or G_SOURCE_REMOVE.
template <class F>
guint idle_add(std::string name, F fn, int priority = G_PRIORITY_DEFAULT_IDLE) {
  auto c = callback(std::move(name), [fn = std::move(fn)]() mutable -> gboolean { return fn(); });
  return g_idle_add_full(priority, c.function, c.data, c.destroy);
}

// fn() -> gboolean, for a source made by the caller; attaching it is the caller's.
template <class F>
void set_source_callback(GSource* source, std::string name, F fn) {
  auto c = callback(std::move(name), [fn = std::move(fn)]() mutable -> gboolean { return fn(); });
  g_source_set_callback(source, c.function, c.data, c.destroy);
}

// Runs fn() once on the context's thread: at once when this thread owns the context, else posted.
template <class F>
void invoke(GMainContext* context, std::string name, F fn, int priority = G_PRIORITY_DEFAULT) {
  auto c = callback(std::move(name), [fn = std::move(fn)]() mutable -> gboolean {
    fn();
    return G_SOURCE_REMOVE;
  });
  g_main_context_invoke_full(context, priority, c.function, c.data, c.destroy);
}

}  // namespace shell
