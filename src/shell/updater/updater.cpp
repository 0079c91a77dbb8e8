/*
 * Asks an https endpoint for a release manifest, downloads the release it offers, checks its
 * signature against the configured key and installs it over the running AppImage. Every request
 * goes through fetch, which makes its own session, follows redirects by hand while each hop stays
 * https, and bounds the body's size, the whole request's time and each read's wait. check yields
 * the Update that download, verify and install take. updater_build uses settings stored by
 * UpdaterPlugin::initialize, else reads the plugin config, and rejects an unusable key before
 * anything is fetched.
 */
#include "shell/updater/updater.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/updater/install.h"
#include "core/updater/minisign.h"
#include "shell/glib_error.h"

namespace shell::updater {

namespace {

// Cancels the request when its whole time is used up: the session's own
// timeout only bounds single reads, so a slow trickle would never end.
class Deadline {
 public:
  // The watcher thread waits until done_ is set or the limit passes; only a timeout sets fired_
  // and cancels, and the predicate keeps a spurious wake from ending the wait.
  Deadline(GCancellable* cancellable, std::chrono::milliseconds limit)
      : thread_([this, cancellable, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  // done_ is set under the lock, so the watcher wakes without firing; join then finishes it before
  // fetch's cancellable, declared earlier, is released.
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: it uses the members above
};

struct Response {
  guint status = 0;
  std::string reason;
  std::vector<uint8_t> body;
};

bool success(guint status) { return status >= 200 && status <= 299; }

// 30000 ms gives "30 s"; 1500 ms leaves a remainder and gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds ms) {
  auto s = ms.count() / 1000, frac = ms.count() % 1000;
  return frac == 0 ? std::to_string(s) + " s" : std::to_string(ms.count()) + " ms";
}

struct Limits {
  size_t max_bytes;
  std::chrono::milliseconds total;
  std::chrono::seconds idle;
};

constexpr int MAX_REDIRECTS = 10;
constexpr auto URI_FLAGS = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Only these five statuses are followed; any other 3xx ends the loop and comes back as the
// response.
bool follows(guint status) {
  return status == SOUP_STATUS_MOVED_PERMANENTLY || status == SOUP_STATUS_FOUND || status == SOUP_STATUS_SEE_OTHER ||
         status == SOUP_STATUS_TEMPORARY_REDIRECT || status == SOUP_STATUS_PERMANENT_REDIRECT;
}

// Needs an https scheme, compared without case, and a non-empty host.
bool is_https(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  return scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host;
}

std::string uri_text(GUri* uri) {
  g_autofree char* text = g_uri_to_string_partial(uri, G_URI_HIDE_PASSWORD);
  return text ? text : "";
}

// One GET with its own session: the update loop runs on a thread of its own,
// and a session is used only on the thread that made it. The session's default
// proxy resolver follows the desktop's proxy settings; TLS errors are fatal.
Result<Response> fetch(const std::string& url, const Limits& limits, bool body_on_error, const std::string& what,
                       const std::string& user_agent) {
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  Deadline deadline(cancellable, limits.total);
  // Clamped to at least one second: an idle limit of 0 or less still becomes a 1 s read timeout.
  guint idle = static_cast<guint>(std::max<std::chrono::seconds::rep>(1, limits.idle.count()));
  g_autoptr(SoupSession) session =
      soup_session_new_with_options("timeout", idle, "user-agent", user_agent.c_str(), nullptr);

  g_autoptr(GError) error = nullptr;
  // A cancellation by the deadline is reported against the whole time limit, any other failure
  // with the GLib error.
  auto failed = [&]() -> Error {
    if (deadline.fired()) return make_error(what + " timed out after " + seconds_text(limits.total));
    return error_from(error, what + " failed");
  };

  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), URI_FLAGS, nullptr);
  if (!uri) return make_error(what + " has an invalid URL: " + url);
  g_autoptr(SoupMessage) msg = nullptr;
  g_autoptr(GInputStream) stream = nullptr;
  // Redirects are followed here, not by the session, so that every hop is
  // seen: one hop off TLS would let whoever sits on it choose what comes next.
  for (int hops = 0;; ++hops) {
    if (!is_https(uri)) {
      if (hops == 0) return make_error(what + " has a URL that is not https: " + uri_text(uri));
      return make_error(what + " refused a redirect to a URL that is not https: " + uri_text(uri));
    }
    // Each hop drops the previous message and stream before sending again;
    // SOUP_MESSAGE_NO_REDIRECT stops the session from following on its own.
    g_clear_object(&msg);
    msg = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
    if (!msg) return make_error(what + " has an invalid URL: " + uri_text(uri));
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    g_clear_object(&stream);
    stream = soup_session_send(session, msg, cancellable, &error);
    if (!stream) return failed();
    guint status = soup_message_get_status(msg);
    const char* location = soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
    // A redirect status without a Location header ends the loop as an ordinary response.
    if (!follows(status) || !location) break;
    // Hop 0 is the first request, so ten redirects are followed and an eleventh is refused.
    if (hops == MAX_REDIRECTS)
      return make_error(what + " was redirected more than " + std::to_string(MAX_REDIRECTS) + " times");
    g_autoptr(GError) bad = nullptr;
    // Location may be relative and is resolved against the current hop's URL; the loop's top then
    // checks the result is still https.
    GUri* next = g_uri_parse_relative(uri, location, URI_FLAGS, &bad);
    if (!next) return make_error(what + " was redirected to an invalid URL: " + location);
    g_uri_unref(uri);
    uri = next;
    // The body of a redirect is not wanted; closing it, within the deadline, frees the connection.
    g_input_stream_close(stream, cancellable, nullptr);
  }

  Response r;
  r.status = soup_message_get_status(msg);
  const char* reason = soup_message_get_reason_phrase(msg);
  // Falls back to the standard phrase for the status when the server sends none.
  r.reason = reason && *reason ? reason : soup_status_get_phrase(r.status);
  // Without body_on_error, a non-2xx answer returns with its body unread and empty.
  if (!success(r.status) && !body_on_error) return r;

  SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
  // The header's length is trusted only without a Content-Encoding, since with one the bytes read
  // need not match it.
  bool sized = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
               !soup_message_headers_get_one(headers, "Content-Encoding");
  goffset declared = sized ? soup_message_headers_get_content_length(headers) : -1;
  auto too_large = [&] {
    return make_error(what + " is larger than the limit of " + std::to_string(limits.max_bytes) + " bytes");
  };
  // A declared size over the limit fails before any body is read, e.g. 2 MiB declared against the
  // 1 MiB manifest limit.
  if (declared > 0 && static_cast<uint64_t>(declared) > limits.max_bytes) return too_large();
  if (declared > 0) r.body.reserve(static_cast<size_t>(declared));

  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), cancellable, &error);
    if (n < 0) return failed();
    if (n == 0) break;
    // Checked before appending, so the buffer never passes max_bytes: with 1048576 allowed and
    // 1040000 held, a 65536-byte chunk fails.
    if (r.body.size() + static_cast<size_t>(n) > limits.max_bytes) return too_large();
    r.body.insert(r.body.end(), chunk.begin(), chunk.begin() + n);
  }
  // Fewer bytes than the Content-Length means the body stopped early; -1, no usable length, skips
  // the check.
  if (declared >= 0 && r.body.size() != static_cast<uint64_t>(declared))
    return make_error(what + " ended early: " + std::to_string(r.body.size()) + " of " + std::to_string(declared) +
                      " bytes");
  return r;
}

}  // namespace

Updater::Updater(UpdaterSettings settings, semver::Version running, std::optional<std::string> appimage,
                 UpdaterOptions options, std::string user_agent)
    : settings_(std::move(settings)),
      running_(std::move(running)),
      appimage_(std::move(appimage)),
      options_(options),
      user_agent_(std::move(user_agent)) {}

std::vector<std::string> Updater::remove_leftovers() const {
  if (!appimage_ || appimage_->empty()) return {};
  return remove_stale_updates(*appimage_);
}

Result<std::optional<Update>> Updater::check() const {
  // The per-read wait never exceeds the whole manifest time: the defaults, 60 s and 30000 ms, give
  // 30 s.
  auto idle =
      std::min(options_.idle_timeout, std::chrono::duration_cast<std::chrono::seconds>(options_.manifest_timeout));
  auto r = fetch(endpoint(), {options_.manifest_limit, options_.manifest_timeout, idle}, false, "manifest request",
                 user_agent_);
  if (!r) return r.error();
  // 204 means the endpoint offers no update.
  if (r->status == 204) return std::optional<Update>();
  if (!success(r->status))
    return make_error("manifest request failed with status: " + std::to_string(r->status) + " " + r->reason);
  auto manifest = manifest_read(std::string_view(reinterpret_cast<const char*>(r->body.data()), r->body.size()));
  if (!manifest) return manifest.error();
  return update_offer(*manifest, running_);
}

Result<std::vector<uint8_t>> Updater::download(const Update& update) const {
  if (!url_is_https(update.url)) return make_error("download url is not an https URL: " + update.url);
  auto r = fetch(update.url, {options_.download_limit, options_.download_timeout, options_.idle_timeout}, false,
                 "download", user_agent_);
  if (!r) return r.error();
  if (!success(r->status))
    return make_error("`Download request failed with status: " + std::to_string(r->status) + " " + r->reason + "`");
  if (r->body.empty()) return make_error("download is empty");
  return std::move(r->body);
}

Status Updater::verify(const Update& update, std::span<const uint8_t> bytes) const {
  // The signature comes from the manifest and the key from the settings; updater_build has already
  // parsed that key once.
  auto s = minisign_verify(settings_.pubkey, update.signature, bytes);
  if (!s) return make_error("update signature rejected: " + s.error().text);
  return {};
}

Status Updater::install(const Update&, std::span<const uint8_t> bytes) const {
  if (!appimage_ || appimage_->empty()) return make_error("not running from an AppImage");
  return install_appimage(*appimage_, bytes);
}

Result<Updater> updater_build(const App& app, UpdaterOptions options) {
  UpdaterSettings settings;
  // Settings stored by UpdaterPlugin::initialize come first; otherwise the plugin config is read
  // here.
  if (const auto* managed = app.try_state<UpdaterSettings>()) {
    settings = *managed;
  } else {
    auto read = updater_settings_read(app.context().plugin_config("updater"));
    if (!read) return read.error();
    settings = std::move(*read);
  }
  if (settings.endpoints.empty()) return make_error("updater settings have no endpoint");
  // An unusable key would only be found after the user agreed to install.
  if (auto key = minisign_key_read(settings.pubkey); !key)
    return make_error("updater pubkey is unusable: " + key.error().text);
  // An empty AppImage variable counts as none, so install refuses and remove_leftovers does
  // nothing.
  std::optional<std::string> appimage = app.env().appimage;
  if (appimage && appimage->empty()) appimage.reset();
  const Context& context = app.context();
  // A product named "Foo" gives "Foo-Updater"; with no product name the main binary's name stands
  // in.
  std::string product = context.product_name.empty() ? context.main_binary_name : context.product_name;
  return Updater(std::move(settings), context.package.version, std::move(appimage), options, product + "-Updater");
}

// Puts the parsed settings in app state, where updater_build finds them through try_state.
Status UpdaterPlugin::initialize(App& app, const Json* settings) {
  auto read = updater_settings_read(settings);
  if (!read) return read.error();
  app.manage(std::make_shared<UpdaterSettings>(std::move(*read)));
  return {};
}

}  // namespace shell::updater
