#include "shell/opener.h"

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/acceleration.h"
#include "shell/callback.h"
#include "shell/glib_error.h"

namespace shell {

Status open_with_default_handler(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GAppLaunchContext) launch = g_app_launch_context_new();
  // Safe off the main thread: the environment and the flag are written only
  // at start-up, before any thread of ours runs, and only read from then on.
  if (compositing_variable_is_ours()) g_app_launch_context_unsetenv(launch, COMPOSITING_OFF_VARIABLE);
  if (!g_app_info_launch_default_for_uri(url.c_str(), launch, &error))
    return error_from(error, "", "no default handler");
  return {};
}

namespace {

struct ContextUnref {
  void operator()(GMainContext* c) const noexcept { g_main_context_unref(c); }
};

// done and timer belong to the caller's context: only its thread touches them.
struct OpenRequest {
  std::string url;
  OpenDone done;
  std::chrono::steady_clock::time_point deadline;
  std::unique_ptr<GMainContext, ContextUnref> context{g_main_context_ref_thread_default()};
  GSource* timer = nullptr;
};

using OpenRequestPtr = std::shared_ptr<OpenRequest>;

// Once per request: whatever comes second, the open's end or the time-out, finds it answered.
void answer(const OpenRequestPtr& request, Status status) {
  if (!request->done) return;
  OpenDone done = std::exchange(request->done, nullptr);
  if (GSource* timer = std::exchange(request->timer, nullptr)) {
    g_source_destroy(timer);
    g_source_unref(timer);
  }
  done(std::move(status));
}

}  // namespace

struct OpenerState::Queue {
  OpenFunction open;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<OpenRequestPtr> requests;
  bool started = false;
  bool stopping = false;

  // The thread holds the queue, so a stuck open outlives the state harmlessly.
  static void run(const std::shared_ptr<Queue>& self) {
    for (;;) {
      OpenRequestPtr request;
      {
        std::unique_lock lock(self->mutex);
        self->ready.wait(lock, [&] { return self->stopping || !self->requests.empty(); });
        if (self->stopping) return;
        request = std::move(self->requests.front());
        self->requests.pop_front();
      }
      // Its time-out has answered it, or is about to: the timer holds it till then.
      if (std::chrono::steady_clock::now() >= request->deadline) continue;
      Status opened = self->open(request->url);
      GMainContext* context = request->context.get();
      invoke(context, "an open's answer", [request = std::move(request), opened = std::move(opened)]() mutable {
        answer(request, std::move(opened));
      });
    }
  }
};

OpenerState::OpenerState(OpenFunction open, std::chrono::milliseconds limit)
    : queue_(std::make_shared<Queue>()), limit_(limit) {
  queue_->open = std::move(open);
}

OpenerState::~OpenerState() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
}

void OpenerState::open(std::string url, OpenDone done) {
  auto request = std::make_shared<OpenRequest>();
  request->url = std::move(url);
  request->done = std::move(done);
  request->deadline = std::chrono::steady_clock::now() + limit_;
  request->timer = g_timeout_source_new(guint(limit_.count()));
  std::weak_ptr<Queue> weak_queue = queue_;
  set_source_callback(request->timer, "an open's time limit", [request, weak_queue]() -> gboolean {
    // The source ends with this call: answer must not destroy it.
    if (GSource* timer = std::exchange(request->timer, nullptr)) g_source_unref(timer);
    answer(request, make_error(OPEN_TIMED_OUT));
    // Still waiting, it would only be skipped: behind a stuck open, the queue
    // holds no more than the calls of the last few seconds.
    if (auto queue = weak_queue.lock()) {
      std::lock_guard lock(queue->mutex);
      std::erase(queue->requests, request);
    }
    return G_SOURCE_REMOVE;
  });
  g_source_attach(request->timer, request->context.get());
  bool start = false;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->requests.push_back(std::move(request));
    start = !std::exchange(queue_->started, true);
  }
  queue_->ready.notify_one();
  if (!start) return;
  try {
    std::thread([queue = queue_] { guard("the opener's thread", [&] { Queue::run(queue); }); }).detach();
  } catch (const std::system_error&) {
    // No thread for now: this request runs out of time, and the next call tries again.
    std::lock_guard lock(queue_->mutex);
    queue_->started = false;
  }
}

Status OpenerPlugin::initialize(App& app, const Json*) {
  app.try_manage(std::make_shared<OpenerState>());
  return {};
}

}  // namespace shell
