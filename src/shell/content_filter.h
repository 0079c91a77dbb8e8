// WebKit's content filters: rules that WebKit applies to a load before its
// request goes out, compiled once and kept in a folder between runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace shell {

// WebKit's content-blocker rules (a JSON list) under a name made of letters, digits and '-'.
struct ContentFilter {
  std::string name;
  std::string rules;
};

using CompiledFilter = std::shared_ptr<WebKitUserContentFilter>;

// The store's identifier of a filter: its name and a digest of its rules, so that
// changed rules are compiled anew and unchanged ones never are.
std::string content_filter_id(const ContentFilter& filter);

// Each filter from the store in folder, compiled into it first when its rules are not
// there yet; then the store's other versions of the same names go. done runs once, on the
// main thread, with the filters in the order given or with the first error.
void load_content_filters(const std::string& folder, const std::vector<ContentFilter>& filters,
                          std::function<void(Result<std::vector<CompiledFilter>>)> done);

}  // namespace shell
