// What the webview hooks receive and answer, as plain values: the decisions
// over them build and test without GTK or WebKit.
#pragma once

#include <optional>
#include <string>

namespace shell {

// The shell's own local origin: the loader scheme, and the host under which a
// shell without custom schemes would serve the same assets.
inline constexpr const char* LOADER_SCHEME = "app";
inline constexpr const char* LOADER_HOST = "app.localhost";
inline constexpr const char* LOADER_ORIGIN = "app://localhost";

// Loads of the main document only; a frame's loads are not reported.
struct PageLoadEvent {
  // Started: a load began, the old document still shows. Committed: the load
  // became the new document. Finished: it ended after that. Abandoned: it ended
  // without a new document (refused, turned into a download, or failed), so the
  // old document is still there.
  enum class Kind { Started, Committed, Finished, Abandoned } kind;
  std::string url;
};

struct DownloadEvent {
  enum class Kind { Requested, Finished } kind;
  std::string url;
  std::string destination;          // Requested: proposed, may be replaced by the hook
  std::optional<std::string> path;  // Finished: the file as the webview reports it
  bool success = false;
};

// The webview tells a frame's navigation from the main document's only once the
// main document's load is under way. So the hook is asked at the start of every
// navigation, frames' included, and again at each step of the main document's load.
struct NavigationRequest {
  enum class Stage {
    Start,
    // The main document's request has gone out: it can no longer be refused.
    MainDocumentRequest,
    // A server sent the main document's request elsewhere; nothing has gone there yet.
    MainDocumentRedirect,
    // The window's content filter stopped the main document's request before it went out.
    MainDocumentBlocked,
    MainDocumentResponse,
  } stage = Stage::Start;
  std::string url;
  // A person's click or key press led to it, not a script or a frame on its own.
  bool user_gesture = false;
};
// AwaitResponse (Start only): let it go on; the window's content filter or the main
// document's response decides, and a frame's load simply goes on. Allow at
// MainDocumentBlocked: the filter should have let it through, so it is loaded once more.
enum class NavigationVerdict { Allow, Refuse, AwaitResponse };

}  // namespace shell
