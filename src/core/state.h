// Registry of managed state: one value per type, owned for the life of the app.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/result.h"

namespace shell {

template <class T>
std::string type_name() {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
}

class StateRegistry {
 public:
  // A second value of a type is a programming error: fatal.
  template <class T>
  void put(std::shared_ptr<T> value) {
    if (!try_put(std::move(value))) fatal("state for type '" + type_name<T>() + "' is already being managed");
  }

  // Stores the value unless one of its type is there already; then the new one is dropped.
  template <class T>
  bool try_put(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  T& get() const {
    if (T* v = try_get<T>()) return *v;
    fatal("state() called before manage() for " + type_name<T>());
  }

  // The value stays valid for the life of the registry: values are never replaced or removed.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace shell
