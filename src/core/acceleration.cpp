/*
 * Decides whether WebKit's GPU compositing is switched off on this machine and carries that choice
 * into environments. render_facts gathers the facts from /dev/dri and Mesa's variables, and
 * acceleration_policy turns them into a policy. apply_acceleration_policy sets the WebKit variable
 * on Never and records in a file-local flag that it did so. ChildEnvironment reads that flag, so
 * it strips the variable from a copied environment only after apply_acceleration_policy has set
 * it.
 */
#include "core/acceleration.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace shell {

AccelerationPolicy acceleration_policy(const RenderFacts& facts) {
  // A user's own WebKit variable wins over every check below, even on a machine with no render
  // node.
  if (facts.user_choice) return AccelerationPolicy::WebKitDefault;
  if (!facts.render_node) return AccelerationPolicy::Never;
  std::string name = facts.renderer;
  // Lower-cased so that a renderer written as "LLVMpipe" still counts as software.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* software : {"llvmpipe", "softpipe"})
    if (name.find(software) != std::string::npos) return AccelerationPolicy::Never;
  return AccelerationPolicy::WebKitDefault;
}

RenderFacts render_facts() {
  RenderFacts facts;
  if (std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/dev/dri"), closedir); dir) {
    while (const dirent* entry = readdir(dir.get()))
      if (std::strncmp(entry->d_name, "renderD", 7) == 0) facts.render_node = true;
  }
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
  };
  // Mesa reads the variable as a boolean that only these words make false.
  auto mesa_true = [](const char* v) {
    for (const char* no : {"0", "n", "no", "f", "false"})
      if (strcasecmp(v, no) == 0) return false;
    return true;
  };
  // LIBGL_ALWAYS_SOFTWARE=1 gives "llvmpipe" even when GALLIUM_DRIVER names another driver, while
  // a value such as "no" falls through to GALLIUM_DRIVER.
  if (const char* v = set("LIBGL_ALWAYS_SOFTWARE"); v && mesa_true(v)) {
    facts.renderer = "llvmpipe";
  } else if (const char* driver = set("GALLIUM_DRIVER")) {
    facts.renderer = driver;
  }
  facts.user_choice = set(COMPOSITING_OFF_VARIABLE) || set("WEBKIT_FORCE_COMPOSITING_MODE");
  return facts;
}

namespace {
bool variable_is_ours = false;
}

void apply_acceleration_policy() {
  // Once the flag is set, later calls return at once; a variable set by the user makes user_choice
  // true, so the policy is never Never and it is left alone.
  if (variable_is_ours || acceleration_policy(render_facts()) != AccelerationPolicy::Never) return;
  variable_is_ours = setenv(COMPOSITING_OFF_VARIABLE, "1", 1) == 0;
}

bool compositing_variable_is_ours() { return variable_is_ours; }

ChildEnvironment::ChildEnvironment() {
  std::string ours = std::string(COMPOSITING_OFF_VARIABLE) + "=";
  for (char** e = environ; e && *e; ++e)
    if (!variable_is_ours || std::strncmp(*e, ours.c_str(), ours.size()) != 0) entries_.emplace_back(*e);
  for (std::string& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

}  // namespace shell
