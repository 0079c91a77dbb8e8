/*
 * Loads WebKit content filters from a folder-backed store and compiles only those whose rules are
 * not stored yet. load_content_filters fills a shared Job and starts one store lookup per filter,
 * all at once. A miss moves on to compile, and each finished lookup or compilation calls
 * finish_one, which counts down the pending work. The last call to arrive hands done either the
 * first error or the filters in input order. If anything was compiled, remove_stale then deletes
 * the store's other versions of the same names. The callbacks' shared_ptr captures keep the Job
 * alive until the final one runs.
 */
#include "shell/content_filter.h"

#include <webkit2/webkit2.h>

#include <optional>

#include "shell/callback.h"
#include "shell/glib_error.h"
#include "shell/gobject.h"

namespace shell {

namespace {

// Deleter for CompiledFilter, so dropping the last shared_ptr releases WebKit's reference.
struct FilterUnref {
  void operator()(WebKitUserContentFilter* f) const noexcept { webkit_user_content_filter_unref(f); }
};

using StorePtr = std::shared_ptr<WebKitUserContentFilterStore>;

// One call of load_content_filters: its filters are looked up side by side.
struct Job {
  StorePtr store;
  std::vector<ContentFilter> filters;
  // ids[i] is the store identifier of filters[i], and found[i] receives its filter, so the results
  // keep input order whatever order the callbacks finish in.
  std::vector<std::string> ids;
  std::vector<CompiledFilter> found;
  // Holds only the first error; later failures do not overwrite it.
  std::optional<Error> failed;
  // Lookups still outstanding; the callback that brings this to zero finishes the job.
  size_t left = 0;
  // Set once any compilation succeeds; only then is the store scanned for stale versions.
  bool compiled = false;
  std::function<void(Result<std::vector<CompiledFilter>>)> done;
};

// A version of one of the job's filters that its rules no longer give.
bool stale(const Job& job, const std::string& id) {
  for (size_t i = 0; i < job.filters.size(); ++i) {
    const std::string prefix = job.filters[i].name + "-";
    // Say "ads" has id "ads-0123456789abcdef". A stored "ads-fedcba9876543210" is stale.
    // "ads-extra-0123456789abcdef", which belongs to a filter named "ads-extra", is longer and is
    // kept.
    if (id != job.ids[i] && id.size() == job.ids[i].size() && id.starts_with(prefix)) return true;
  }
  return false;
}

void remove_stale(const std::shared_ptr<Job>& job) {
  auto fetched = callback_once("content filter identifiers", [job](GObject*, GAsyncResult* result) {
    g_auto(GStrv) ids = webkit_user_content_filter_store_fetch_identifiers_finish(job->store.get(), result);
    for (char** id = ids; id && *id; ++id) {
      if (!stale(*job, *id)) continue;
      // Nothing depends on the old versions: a failure to remove one leaves a file behind, no more.
      auto removed = callback_once("content filter removal", [job](GObject*, GAsyncResult* r) {
        (void)webkit_user_content_filter_store_remove_finish(job->store.get(), r, nullptr);
      });
      webkit_user_content_filter_store_remove(job->store.get(), *id, nullptr, removed.function, removed.data);
    }
  });
  webkit_user_content_filter_store_fetch_identifiers(job->store.get(), nullptr, fetched.function, fetched.data);
}

void finish_one(const std::shared_ptr<Job>& job) {
  if (--job->left > 0) return;
  // On error, the filters already found are dropped with the job and no stale removal starts.
  if (job->failed) return job->done(*job->failed);
  // The identifier fetch starts before done runs; its callback's capture keeps the store alive.
  if (job->compiled) remove_stale(job);
  job->done(std::move(job->found));
}

void compile(const std::shared_ptr<Job>& job, size_t i) {
  const std::string& rules = job->filters[i].rules;
  g_autoptr(GBytes) source = g_bytes_new(rules.data(), rules.size());
  auto saved = callback_once("content filter compilation", [job, i](GObject*, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(job->store.get(), result, &error);
    if (filter) {
      // save_finish returns a new reference, which FilterUnref releases.
      job->found[i] = CompiledFilter(filter, FilterUnref{});
      job->compiled = true;
    } else if (!job->failed) {
      job->failed = error_from(error, "could not compile " + job->filters[i].name);
    }
    finish_one(job);
  });
  webkit_user_content_filter_store_save(job->store.get(), job->ids[i].c_str(), source, nullptr, saved.function,
                                        saved.data);
}

}  // namespace

std::string content_filter_id(const ContentFilter& filter) {
  g_autofree char* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(filter.rules.data()), filter.rules.size());
  // The digest is hex, so every id of one name has the same length, which the stale check relies
  // on.
  return filter.name + "-" + std::string(digest).substr(0, 16);
}

void load_content_filters(const std::string& folder, const std::vector<ContentFilter>& filters,
                          std::function<void(Result<std::vector<CompiledFilter>>)> done) {
  auto job = std::make_shared<Job>();
  job->store = StorePtr(webkit_user_content_filter_store_new(folder.c_str()), GObjectUnref{});
  job->filters = filters;
  for (const ContentFilter& f : filters) job->ids.push_back(content_filter_id(f));
  job->found.resize(filters.size());
  job->left = filters.size();
  job->done = std::move(done);
  // With no filters, done runs synchronously with an empty list and no lookup starts.
  if (filters.empty()) return job->done(std::vector<CompiledFilter>{});
  for (size_t i = 0; i < filters.size(); ++i) {
    // Not in the store, or in a form this WebKit cannot read: compiled anew.
    auto loaded = callback_once("content filter lookup", [job, i](GObject*, GAsyncResult* result) {
      WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(job->store.get(), result, nullptr);
      // compile's callback calls finish_one, so this path must not count down itself.
      if (!filter) return compile(job, i);
      job->found[i] = CompiledFilter(filter, FilterUnref{});
      finish_one(job);
    });
    webkit_user_content_filter_store_load(job->store.get(), job->ids[i].c_str(), nullptr, loaded.function, loaded.data);
  }
}

}  // namespace shell
