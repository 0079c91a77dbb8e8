// A GLib error as the shell's error value. Kept out of result.h: the core
// library, which result.h belongs to, does not link GLib.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace shell {

// "what: <the GError's message>", or the message alone when `what` is empty;
// `fallback` stands for the message when there is no GError or it has none.
inline Error error_from(const GError* error, std::string_view what, std::string_view fallback = "unknown error") {
  std::string message(error && error->message ? std::string_view(error->message) : fallback);
  if (what.empty()) return make_error(std::move(message));
  return make_error(std::string(what) + ": " + message);
}

}  // namespace shell
