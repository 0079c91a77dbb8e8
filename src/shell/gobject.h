// Ownership of GObject references.
#pragma once

#include <glib-object.h>

#include <memory>

namespace shell {

struct GObjectUnref {
  void operator()(void* p) const noexcept {
    if (p) g_object_unref(p);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace shell
