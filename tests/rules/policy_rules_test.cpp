// Where navigations and new-window requests of the main webview go.
#include "rules/policy_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

#include "core/json.h"
#include "rules/state.h"

namespace {

using sorvanta_lib::decide_navigation;
using sorvanta_lib::decide_new_window;
using sorvanta_lib::NavigationDecision;
using sorvanta_lib::NewWindowDecision;
using sorvanta_lib::PolicyInputs;
using Nav = NavigationDecision::Action;
using Win = NewWindowDecision::Action;

// Fields are given in declaration order: app host, API host, web domain, embedded host suffixes
// and sign-in URL, as the PolicyInputs and sign-in tests below confirm by name.
PolicyInputs inputs() {
  return {"app.sorvanta.example",
          "api.sorvanta.example",
          "sorvanta.example",
          {"pay.checkout.example"},
          "https://app.sorvanta.example/login"};
}

// A failed parse records a failure for that text but still returns a Url (about:invalid), so the
// row can run on instead of dereferencing an empty result.
shell::url::Url parse(const std::string& text) {
  auto u = shell::url::url_parse(text);
  EXPECT_TRUE(u) << text;
  return u ? std::move(u).value() : shell::url::url_parse("about:invalid").value();
}

// sso_before is the flag passed in; sso_after is the value the decision must carry.
struct NavRow {
  const char* url;
  bool sso_before;
  Nav action;
  std::optional<bool> sso_after;  // nullopt: left as it was
};

// gtest uses this to name a parameter row in failure output.
std::ostream& operator<<(std::ostream& os, const NavRow& r) { return os << r.url << " sso=" << r.sso_before; }

class Navigation : public ::testing::TestWithParam<NavRow> {};

TEST_P(Navigation, Decides) {
  const NavRow& row = GetParam();
  NavigationDecision d = decide_navigation(parse(row.url), inputs(), row.sso_before);
  EXPECT_EQ(d.action, row.action);
  EXPECT_EQ(d.sso_active, row.sso_after);
}

// Short alias so each table row fits on one line.
constexpr auto none = std::nullopt;

// The web domain itself or its www host, with an empty or "/" path, redirects to sign-in under any
// scheme, port, query, fragment, host case or flag value. Even ftp and the app's own scheme
// redirect here, so this check comes before the scheme check.
INSTANTIATE_TEST_SUITE_P(HomePage, Navigation,
                         ::testing::Values(NavRow{"https://sorvanta.example/", false, Nav::RedirectToLogin, none},
                                           NavRow{"https://sorvanta.example", false, Nav::RedirectToLogin, none},
                                           NavRow{"https://www.sorvanta.example/", false, Nav::RedirectToLogin, none},
                                           NavRow{"http://sorvanta.example/", false, Nav::RedirectToLogin, none},
                                           NavRow{"https://sorvanta.example:8443/", true, Nav::RedirectToLogin, none},
                                           NavRow{"http://www.sorvanta.example:81", false, Nav::RedirectToLogin, none},
                                           NavRow{"https://sorvanta.example/?ref=x#top", false, Nav::RedirectToLogin,
                                                  none},
                                           NavRow{"ftp://sorvanta.example/", false, Nav::RedirectToLogin, none},
                                           NavRow{"sorvanta://sorvanta.example/", false, Nav::RedirectToLogin, none},
                                           NavRow{"wss://www.sorvanta.example", false, Nav::RedirectToLogin, none},
                                           NavRow{"https://SORVANTA.example/", false, Nav::RedirectToLogin, none}));

INSTANTIATE_TEST_SUITE_P(MakerPages, Navigation,
                         ::testing::Values(NavRow{"https://sorvanta.example/docs", false, Nav::Allow, none},
                                           NavRow{"https://sorvanta.example/docs", true, Nav::Allow, none},
                                           NavRow{"https://www.sorvanta.example/pricing", false, Nav::Allow, none},
                                           NavRow{"https://docs.sorvanta.example/", false, Nav::Allow, none},
                                           NavRow{"https://a.b.sorvanta.example/x", false, Nav::Allow, none},
                                           NavRow{"https://www.www.sorvanta.example/", false, Nav::Allow, none},
                                           NavRow{"https://notsorvanta.example/", false, Nav::OpenInBrowser, none},
                                           NavRow{"https://sorvanta.example.evil.example/", false, Nav::OpenInBrowser,
                                                  none}));

// Non-web schemes go to the browser whatever the flag is. about, data, blob, app, asset and the
// http host app.localhost stay in the webview.
INSTANTIATE_TEST_SUITE_P(Schemes, Navigation,
                         ::testing::Values(NavRow{"mailto:someone@example.org", false, Nav::OpenInBrowser, none},
                                           NavRow{"mailto:someone@example.org", true, Nav::OpenInBrowser, none},
                                           NavRow{"file:///etc/passwd", false, Nav::OpenInBrowser, none},
                                           NavRow{"sorvanta://chat/1", false, Nav::OpenInBrowser, none},
                                           NavRow{"ftp://other.example/", true, Nav::OpenInBrowser, none},
                                           NavRow{"javascript:alert(1)", false, Nav::OpenInBrowser, none},
                                           NavRow{"about:blank", false, Nav::Allow, none},
                                           NavRow{"about:srcdoc", false, Nav::Allow, none},
                                           NavRow{"data:text/html,x", false, Nav::Allow, none},
                                           NavRow{"blob:https://app.sorvanta.example/1c7a", false, Nav::Allow, none},
                                           NavRow{"app://localhost/index.html", false, Nav::Allow, none},
                                           NavRow{"asset://localhost/x.png", false, Nav::Allow, none},
                                           NavRow{"http://app.localhost/index.html", true, Nav::Allow, none},
                                           NavRow{"http://app.localhost/index.html", false, Nav::Allow, none}));

// The app host exactly clears the flag; sub.app is let in only as a web-domain subdomain and
// leaves the flag alone. On the API host, only paths under "/sso/" in that exact case set the
// flag, and other API paths leave it unchanged. Embedded suffixes are always let in. Any other
// host is let in only while the flag is on.
INSTANTIATE_TEST_SUITE_P(Hosts, Navigation,
                         ::testing::Values(NavRow{"https://app.sorvanta.example/dashboard", true, Nav::Allow, false},
                                           NavRow{"https://app.sorvanta.example/dashboard", false, Nav::Allow, false},
                                           NavRow{"http://app.sorvanta.example:8080/x", true, Nav::Allow, false},
                                           NavRow{"https://sub.app.sorvanta.example/", true, Nav::Allow, none},
                                           NavRow{"https://api.sorvanta.example/sso/start", false, Nav::Allow, true},
                                           NavRow{"https://api.sorvanta.example/sso/", false, Nav::Allow, true},
                                           NavRow{"https://api.sorvanta.example/sso", false, Nav::Allow, none},
                                           NavRow{"https://api.sorvanta.example/SSO/start", false, Nav::Allow, none},
                                           NavRow{"https://api.sorvanta.example/v1/sso/start", false, Nav::Allow, none},
                                           NavRow{"https://api.sorvanta.example/files/1", true, Nav::Allow, none},
                                           NavRow{"https://pay.checkout.example/session/1", false, Nav::Allow, none},
                                           NavRow{"https://js.pay.checkout.example/v3", false, Nav::Allow, none},
                                           NavRow{"https://pay.checkout.example.evil.example/", false,
                                                  Nav::OpenInBrowser, none},
                                           NavRow{"https://evilpay.checkout.example/", false, Nav::OpenInBrowser, none},
                                           NavRow{"https://checkout.example/", false, Nav::OpenInBrowser, none},
                                           NavRow{"https://idp.example/login", true, Nav::Allow, none},
                                           NavRow{"http://idp.example/login", true, Nav::Allow, none},
                                           NavRow{"https://idp.example/login", false, Nav::OpenInBrowser, none},
                                           NavRow{"https://127.0.0.1/", false, Nav::OpenInBrowser, none}));

// Applies each decision's flag as the hook does, from the flag's start value.
TEST(Navigation, SignOnSequence) {
  bool sso = false;
  // The flag changes only on an Allow that carries a value, the same way the code under test is
  // driven.
  auto step = [&](const char* url) {
    NavigationDecision d = decide_navigation(parse(url), inputs(), sso);
    if (d.action == Nav::Allow && d.sso_active) sso = *d.sso_active;
    return d.action;
  };
  // Before sign-on starts, the identity provider's page goes to the browser.
  EXPECT_EQ(step("https://idp.example/login"), Nav::OpenInBrowser);
  EXPECT_FALSE(sso);
  EXPECT_EQ(step("https://api.sorvanta.example/sso/start"), Nav::Allow);
  EXPECT_TRUE(sso);
  // Sign-on is now active, so the identity provider stays in the webview.
  EXPECT_EQ(step("https://idp.example/login"), Nav::Allow);
  // "/sso" lacks the trailing slash, so it is let in without touching the flag.
  EXPECT_EQ(step("https://api.sorvanta.example/sso"), Nav::Allow);
  EXPECT_EQ(step("https://www.sorvanta.example/about"), Nav::Allow);
  EXPECT_EQ(step("mailto:x@idp.example"), Nav::OpenInBrowser);
  // The home page still redirects, and the next check shows that the flag survives the redirect.
  EXPECT_EQ(step("https://sorvanta.example/"), Nav::RedirectToLogin);
  EXPECT_TRUE(sso);
  EXPECT_EQ(step("https://idp.example/callback"), Nav::Allow);
  // Reaching the app host ends sign-on whatever the path, so the identity provider goes to the
  // browser again.
  EXPECT_EQ(step("https://app.sorvanta.example/sso/done"), Nav::Allow);
  EXPECT_FALSE(sso);
  EXPECT_EQ(step("https://idp.example/"), Nav::OpenInBrowser);
  EXPECT_EQ(step("https://unrelated.example/"), Nav::OpenInBrowser);
}

// The parser lowercases the host but keeps the trailing dot. The first URL therefore matches
// neither the app host nor any suffix and goes to the browser, while the second matches the app
// host and clears the flag.
TEST(Navigation, HostsAreComparedAsTheParserGivesThem) {
  EXPECT_EQ(decide_navigation(parse("https://APP.Sorvanta.Example./x"), inputs(), false).action, Nav::OpenInBrowser);
  NavigationDecision d = decide_navigation(parse("https://APP.Sorvanta.Example/x"), inputs(), true);
  EXPECT_EQ(d.action, Nav::Allow);
  EXPECT_EQ(d.sso_active, false);
}

// The sign-in page is "/login" on the web app's origin.
TEST(Navigation, LoginPageIsResolvedAgainstTheWebApp) {
  auto login = sorvanta_lib::login_url(parse("https://app.sorvanta.example"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->href(), "https://app.sorvanta.example/login");
}

// A host matches when it equals a suffix or ends in "." plus a suffix. Partial labels, a longer
// domain, a parent domain, stray dots, an empty host and an empty list all fail.
TEST(EmbeddedHost, DomainAndItsSubdomainsOnly) {
  std::vector<std::string> suffixes{"pay.checkout.example"};
  EXPECT_TRUE(sorvanta_lib::is_embedded_host("pay.checkout.example", suffixes));
  EXPECT_TRUE(sorvanta_lib::is_embedded_host("a.b.pay.checkout.example", suffixes));
  EXPECT_FALSE(sorvanta_lib::is_embedded_host("xpay.checkout.example", suffixes));
  EXPECT_FALSE(sorvanta_lib::is_embedded_host("pay.checkout.example.net", suffixes));
  EXPECT_FALSE(sorvanta_lib::is_embedded_host("checkout.example", suffixes));
  EXPECT_FALSE(sorvanta_lib::is_embedded_host(".pay.checkout.example.", suffixes));
  EXPECT_FALSE(sorvanta_lib::is_embedded_host("", suffixes));
  EXPECT_FALSE(sorvanta_lib::is_embedded_host("pay.checkout.example", {}));
}

// The built-in list is exactly one entry, the build's checkout domain. policy_inputs uses it
// whatever endpoints it is given.
TEST(EmbeddedHost, TheBuiltInListIsTheCheckoutDomain) {
  ASSERT_EQ(sorvanta_lib::EMBEDDED_HOST_SUFFIXES.size(), 1u);
  EXPECT_EQ(sorvanta_lib::EMBEDDED_HOST_SUFFIXES[0], sorvanta_build::CHECKOUT_DOMAIN);
  const std::vector<std::string> suffixes =
      sorvanta_lib::policy_inputs(sorvanta_lib::make_endpoints("https://app.example.org", "api.example.org"))
          .embedded_host_suffixes;
  EXPECT_TRUE(sorvanta_lib::is_embedded_host(sorvanta_build::CHECKOUT_DOMAIN, suffixes));
  EXPECT_TRUE(sorvanta_lib::is_embedded_host(std::string("x.") + sorvanta_build::CHECKOUT_DOMAIN, suffixes));
  EXPECT_FALSE(sorvanta_lib::is_embedded_host(std::string("x") + sorvanta_build::CHECKOUT_DOMAIN, suffixes));
}

// Hosts come from the endpoints, while the web domain and embedded suffixes come from build
// constants.
TEST(PolicyInputs, TakeTheEndpointsAndTheBuildConstants) {
  sorvanta_lib::Endpoints endpoints = sorvanta_lib::make_endpoints("https://app.example.org", "api.example.org");
  PolicyInputs in = sorvanta_lib::policy_inputs(endpoints);
  EXPECT_EQ(in.app_host, "app.example.org");
  EXPECT_EQ(in.api_host, "api.example.org");
  EXPECT_EQ(in.web_domain, sorvanta_build::WEB_DOMAIN);
  EXPECT_EQ(in.embedded_host_suffixes, std::vector<std::string>{sorvanta_build::CHECKOUT_DOMAIN});
}

// target is compared as text with the decision's target.
struct WinRow {
  const char* url;
  Win action;
  const char* target;
};

std::ostream& operator<<(std::ostream& os, const WinRow& r) { return os << r.url; }

class NewWindow : public ::testing::TestWithParam<WinRow> {};

TEST_P(NewWindow, Decides) {
  const WinRow& row = GetParam();
  NewWindowDecision d = decide_new_window(parse(row.url), inputs());
  EXPECT_EQ(d.action, row.action);
  EXPECT_EQ(d.target, row.target);
}

// Links on the app host become app links: the path without its leading slash plus the query, with
// the fragment and port dropped and an empty "?" kept. The parser's escaping shows too, since the
// space becomes %20. API links load in the main window. Everything else, including sub.app, the
// checkout domain and about:blank, goes to the browser with the href as target.
INSTANTIATE_TEST_SUITE_P(
    Table, NewWindow,
    ::testing::Values(
        WinRow{"https://app.sorvanta.example/chat/123?x=1#m5", Win::DeliverLink, "sorvanta://chat/123?x=1"},
        WinRow{"https://app.sorvanta.example/a?", Win::DeliverLink, "sorvanta://a?"},
        WinRow{"https://app.sorvanta.example/a?#f", Win::DeliverLink, "sorvanta://a?"},
        WinRow{"https://app.sorvanta.example/", Win::DeliverLink, "sorvanta://"},
        WinRow{"https://app.sorvanta.example", Win::DeliverLink, "sorvanta://"},
        WinRow{"https://app.sorvanta.example/#top", Win::DeliverLink, "sorvanta://"},
        WinRow{"http://app.sorvanta.example:8080/x/y/", Win::DeliverLink, "sorvanta://x/y/"},
        WinRow{"https://app.sorvanta.example/a b?q=%20", Win::DeliverLink, "sorvanta://a%20b?q=%20"},
        WinRow{"https://api.sorvanta.example/files/1.pdf", Win::LoadInMainWindow,
               "https://api.sorvanta.example/files/1.pdf"},
        WinRow{"https://api.sorvanta.example/sso/start", Win::LoadInMainWindow,
               "https://api.sorvanta.example/sso/start"},
        WinRow{"https://sorvanta.example/", Win::OpenInBrowser, "https://sorvanta.example/"},
        WinRow{"https://www.sorvanta.example/pricing", Win::OpenInBrowser, "https://www.sorvanta.example/pricing"},
        WinRow{"https://sub.app.sorvanta.example/x", Win::OpenInBrowser, "https://sub.app.sorvanta.example/x"},
        WinRow{"https://pay.checkout.example/s/1", Win::OpenInBrowser, "https://pay.checkout.example/s/1"},
        WinRow{"about:blank", Win::OpenInBrowser, "about:blank"},
        WinRow{"mailto:someone@example.org", Win::OpenInBrowser, "mailto:someone@example.org"},
        WinRow{"https://other.example/page", Win::OpenInBrowser, "https://other.example/page"}));

using Stage = shell::NavigationRequest::Stage;
using Then = sorvanta_lib::GuardedNavigation::Then;

struct GuardRow {
  const char* url;
  Stage stage;
  bool gesture;
  bool sso_before;
  shell::NavigationVerdict verdict;
  Then then;
  std::optional<bool> sso_after;
};

// The stage is printed as its number because Stage has no printer of its own.
std::ostream& operator<<(std::ostream& os, const GuardRow& r) {
  return os << r.url << " stage " << int(r.stage) << (r.gesture ? " gesture" : "") << " sso=" << r.sso_before;
}

class Guarded : public ::testing::TestWithParam<GuardRow> {};

// An OpenInBrowser row must target the URL's own href, and a LoadSignInPage row the sign-in URL
// from inputs.
TEST_P(Guarded, Decides) {
  const GuardRow& row = GetParam();
  auto got = sorvanta_lib::decide_guarded_navigation(parse(row.url), inputs(), row.sso_before, row.stage, row.gesture);
  EXPECT_EQ(got.verdict, row.verdict);
  EXPECT_EQ(got.then, row.then);
  EXPECT_EQ(got.sso_active, row.sso_after);
  if (row.then == Then::OpenInBrowser) {
    EXPECT_EQ(got.target, parse(row.url).href());
  }
  if (row.then == Then::LoadSignInPage) {
    EXPECT_EQ(got.target, "https://app.sorvanta.example/login");
  }
}

// Short aliases keep each GuardRow on one line.
constexpr auto Start = Stage::Start;
constexpr auto Request = Stage::MainDocumentRequest;
constexpr auto Redirect = Stage::MainDocumentRedirect;
constexpr auto Blocked = Stage::MainDocumentBlocked;
constexpr auto Response = Stage::MainDocumentResponse;
constexpr auto Allow = shell::NavigationVerdict::Allow;
constexpr auto Refuse = shell::NavigationVerdict::Refuse;
constexpr auto Await = shell::NavigationVerdict::AwaitResponse;
constexpr auto Nothing = Then::Nothing;
constexpr auto Browser = Then::OpenInBrowser;
constexpr auto SignIn = Then::LoadSignInPage;

// At Start the flag never moves. A refused web URL waits for the response whether or not there was
// a gesture. Other schemes are refused, and only with a gesture does anything follow: the browser,
// or the sign-in page when the URL is the home page.
INSTANTIATE_TEST_SUITE_P(
    Start, Guarded,
    ::testing::Values(
        // What the policy allows goes on at once; a start may be a frame's, so the flag stays.
        GuardRow{"https://app.sorvanta.example/chat", Start, false, true, Allow, Nothing, none},
        GuardRow{"https://api.sorvanta.example/sso/start", Start, false, false, Allow, Nothing, none},
        GuardRow{"https://docs.sorvanta.example/", Start, false, false, Allow, Nothing, none},
        GuardRow{"https://idp.example/login", Start, false, true, Allow, Nothing, none},
        GuardRow{"about:blank", Start, false, false, Allow, Nothing, none},
        GuardRow{"data:text/html,x", Start, false, false, Allow, Nothing, none},
        GuardRow{"app://localhost/index.html", Start, false, false, Allow, Nothing, none},
        // A web page that the policy refuses or redirects: the filter stops the main document's.
        GuardRow{"https://other.example/video", Start, false, false, Await, Nothing, none},
        GuardRow{"https://other.example/video", Start, true, false, Await, Nothing, none},
        GuardRow{"http://other.example/", Start, false, false, Await, Nothing, none},
        GuardRow{"https://sorvanta.example/", Start, false, false, Await, Nothing, none},
        GuardRow{"https://www.sorvanta.example", Start, true, false, Await, Nothing, none},
        // Nothing answers these: a desktop handler only on a person's gesture, refused in every case.
        GuardRow{"mailto:someone@example.org", Start, true, false, Refuse, Browser, none},
        GuardRow{"mailto:someone@example.org", Start, false, false, Refuse, Nothing, none},
        GuardRow{"ssh://host.example/", Start, false, false, Refuse, Nothing, none},
        GuardRow{"file:///tmp/doc.txt", Start, true, false, Refuse, Browser, none},
        GuardRow{"sorvanta://chat/1", Start, false, true, Refuse, Nothing, none},
        GuardRow{"ftp://sorvanta.example/", Start, true, false, Refuse, SignIn, none},
        GuardRow{"ftp://sorvanta.example/", Start, false, false, Refuse, Nothing, none}));

// A policy-refused web URL waits at Request but is refused at Redirect, Blocked and Response,
// followed by the browser or the sign-in page. While the flag is on, the identity provider is let
// through even after being blocked.
INSTANTIATE_TEST_SUITE_P(
    MainDocument, Guarded,
    ::testing::Values(
        // The main document's own steps move the flag: its request, a redirect, a stopped load
        // that the flag now lets through, its response.
        GuardRow{"https://api.sorvanta.example/sso/start", Request, false, false, Allow, Nothing, true},
        GuardRow{"https://api.sorvanta.example/sso/start", Redirect, false, false, Allow, Nothing, true},
        GuardRow{"https://api.sorvanta.example/sso/start", Response, false, false, Allow, Nothing, true},
        GuardRow{"https://app.sorvanta.example/sso/done", Request, false, true, Allow, Nothing, false},
        GuardRow{"https://app.sorvanta.example/sso/done", Redirect, false, true, Allow, Nothing, false},
        GuardRow{"https://idp.example/login", Redirect, false, true, Allow, Nothing, none},
        GuardRow{"https://idp.example/login", Blocked, false, true, Allow, Nothing, none},
        GuardRow{"https://idp.example/login", Response, false, true, Allow, Nothing, none},
        GuardRow{"https://docs.sorvanta.example/", Response, false, true, Allow, Nothing, none},
        // Refused where it can still be stopped, and carried out once.
        GuardRow{"https://other.example/video", Redirect, false, false, Refuse, Browser, none},
        GuardRow{"https://other.example/video", Blocked, false, false, Refuse, Browser, none},
        GuardRow{"https://other.example/video", Response, false, false, Refuse, Browser, none},
        GuardRow{"https://idp.example/", Blocked, false, false, Refuse, Browser, none},
        GuardRow{"https://sorvanta.example/", Redirect, false, false, Refuse, SignIn, none},
        GuardRow{"http://www.sorvanta.example/", Blocked, false, true, Refuse, SignIn, none},
        GuardRow{"https://sorvanta.example/", Response, false, false, Refuse, SignIn, none},
        // Already on its way (no filter was in force): its response decides.
        GuardRow{"https://other.example/video", Request, false, false, Await, Nothing, none},
        GuardRow{"https://sorvanta.example/", Request, false, false, Await, Nothing, none},
        // A server that sends the main document to another scheme hands it to no program.
        GuardRow{"mailto:someone@example.org", Redirect, false, false, Refuse, Nothing, none}));

// With an empty sign-in URL, the home page is still refused, but nothing follows the refusal.
TEST(Guarded, WithoutASignInPageTheHomePageIsRefusedAlone) {
  PolicyInputs in = inputs();
  in.login_url.clear();
  auto got = sorvanta_lib::decide_guarded_navigation(parse("https://sorvanta.example/"), in, false, Blocked, false);
  EXPECT_EQ(got.verdict, Refuse);
  EXPECT_EQ(got.then, Nothing);
}

// WebKit's content-blocker semantics, over ECMAScript expressions (the filter's are a subset):
// the rules in order, each match of a "block" stopping the load and each match of an
// "ignore-previous-rules" undoing what came before it.
class Filter {
 public:
  // Each rule is expected to apply only to top-frame documents and to use no "|". The url-filter
  // is compiled case-insensitively, and the action is stored as true for "block" and false for
  // anything else.
  explicit Filter(const std::string& rules_json) {
    for (const auto& rule : shell::Json::parse(rules_json)) {
      const auto& trigger = rule.at("trigger");
      EXPECT_EQ(trigger.at("resource-type"), shell::Json::array({"document"}));
      EXPECT_EQ(trigger.at("load-context"), shell::Json::array({"top-frame"}));
      std::string expression = trigger.at("url-filter").get<std::string>();
      EXPECT_EQ(expression.find('|'), std::string::npos) << "WebKit's filters refuse alternatives: " << expression;
      rules_.emplace_back(std::regex(expression, std::regex::ECMAScript | std::regex::icase),
                          rule.at("action").at("type") == "block");
    }
  }
  // The last matching rule decides, so a later non-block rule clears an earlier block and a later
  // block sets it again. Rule order therefore matters.
  bool blocks(const std::string& url) const {
    bool blocked = false;
    for (const auto& [expression, block] : rules_)
      if (std::regex_search(url, expression)) blocked = block;
    return blocked;
  }

 private:
  // Pairs of an expression and a block flag, in the file's order.
  std::vector<std::pair<std::regex, bool>> rules_;
};

// The filter stops exactly the main document's web-page loads that the policy refuses.
struct FilterCheck {
  // in is declared before filters, so it is initialized first. The filters must read this->in,
  // because the parameter has already been moved from. filters[0] is built for the flag off and
  // filters[1] for the flag on.
  explicit FilterCheck(PolicyInputs in)
      : in(std::move(in)),
        filters{Filter(sorvanta_lib::navigation_filter_rules(this->in, false)),
                Filter(sorvanta_lib::navigation_filter_rules(this->in, true))} {}
  // Only http and https are compared, because the filter's expressions are matched against web
  // loads. Any action other than Allow, redirect included, counts as refused.
  void agrees(const shell::url::Url& url) const {
    if (url.scheme() != "http" && url.scheme() != "https") return;
    for (bool sso : {false, true}) {
      bool refused = decide_navigation(url, in, sso).action != Nav::Allow;
      // The bool indexes filters as 0 or 1, so each flag value is checked against its own rule
      // set.
      EXPECT_EQ(filters[sso].blocks(std::string(url.href())), refused) << url.href() << " sso=" << sso;
    }
  }
  PolicyInputs in;
  Filter filters[2];
};

TEST(NavigationFilter, StopsWhatThePolicyRefuses) {
  // Hosts include lookalikes with extra labels, prefixes, suffixes or a trailing dot, plus IP
  // literals and a punycode label, to probe where the expressions anchor.
  const char* hosts[] = {"app.sorvanta.example",
                         "api.sorvanta.example",
                         "sorvanta.example",
                         "www.sorvanta.example",
                         "docs.sorvanta.example",
                         "a.b.sorvanta.example",
                         "pay.checkout.example",
                         "js.pay.checkout.example",
                         "app.localhost",
                         "other.example",
                         "idp.example",
                         "app.sorvanta.example.evil.test",
                         "sorvanta.example.evil.test",
                         "notsorvanta.example",
                         "evilpay.checkout.example",
                         "checkout.example",
                         "xapp.sorvanta.example.",
                         "127.0.0.1",
                         "[::1]",
                         "xn--sorvanta-9ya.example",
                         "app-sorvanta.example",
                         "apps.sorvanta.examples"};
  const char* tails[] = {"", "/", "/x", "/?q=1", "/#top", "/sso/start", ":8443/", ":1/x", "./", "/%2e"};
  // Userinfo that looks like a known host checks that the expressions cannot match on the part
  // before "@".
  const char* users[] = {
      "", "user@", "user:pw@", "app.sorvanta.example@", "app.sorvanta.example:1@", "sorvanta.example:443@"};
  // 2 schemes × 6 userinfos × 22 hosts × 10 tails give 2640 strings. Those that fail to parse are
  // skipped.
  const FilterCheck check(inputs());
  for (const char* scheme : {"https://", "http://"})
    for (const char* user : users)
      for (const char* host : hosts)
        for (const char* tail : tails)
          if (auto url = shell::url::url_parse(std::string(scheme) + user + host + tail)) check.agrees(*url);
}

TEST(NavigationFilter, AgreesOnEveryWebURLOfTheConformanceData) {
  // URL_TESTDATA is a path supplied to this build, and the test stops if the file cannot be
  // opened.
  std::ifstream in(URL_TESTDATA);
  ASSERT_TRUE(in) << "cannot open " << URL_TESTDATA;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each expected href alone: the file's lone surrogates make it no JSON as a whole.
  const std::regex href(R"re("href": ("(?:[^"\\]|\\.)*"))re");
  const FilterCheck check(inputs());
  int tried = 0;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), href); m != std::sregex_iterator(); ++m) {
    // Parsed with exceptions off; a capture that is not valid JSON gives no string value and is
    // skipped.
    shell::Json value = shell::Json::parse((*m)[1].str(), nullptr, false);
    if (!value.is_string()) continue;
    if (auto url = shell::url::url_parse(value.get<std::string>())) {
      check.agrees(*url);
      ++tried;
    }
  }
  // More than 100 parsed URLs show that the regex found the hrefs and that the file was not read
  // empty.
  EXPECT_GT(tried, 100);
}

// Different hosts and an empty sign-in URL, so the filter must follow the inputs. Here the
// sorvanta hosts are just other hosts.
TEST(NavigationFilter, OtherDeploymentsGetTheirOwnHosts) {
  const FilterCheck check(
      PolicyInputs{"chat.example.org", "api.example.org", "example.org", {"checkout.example.net"}, ""});
  for (const char* text :
       {"https://chat.example.org/", "https://example.org/", "https://www.example.org/?x", "https://docs.example.org/",
        "https://app.sorvanta.example/", "https://checkout.example.net/s", "https://evil.test/",
        "http://chat.example.org.evil.test/"})
    check.agrees(parse(text));
}

}  // namespace
