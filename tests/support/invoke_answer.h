// A page call made from a test, and the one answer it got.
#pragma once

#include <memory>
#include <string>

#include "core/json.h"
#include "shell/ipc.h"

namespace test_support {

struct Answer {
  bool ok = false;
  shell::Json value;
  int count = 0;
};

inline std::unique_ptr<shell::Invoke> call(const shell::App& app, const std::string& name, shell::Json args,
                                           Answer& answer) {
  return std::make_unique<shell::Invoke>(name, std::move(args), "main", app, [&answer](bool ok, const shell::Json& v) {
    answer.ok = ok;
    answer.value = v;
    ++answer.count;
  });
}

}  // namespace test_support
