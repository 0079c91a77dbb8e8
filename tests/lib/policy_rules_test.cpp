// Where navigations and new-window requests of the main webview go.
#include "lib/policy_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/state.h"

namespace {

using sorvanta_lib::decide_navigation;
using sorvanta_lib::decide_new_window;
using sorvanta_lib::NavigationDecision;
using sorvanta_lib::NewWindowDecision;
using sorvanta_lib::PolicyInputs;
using Nav = NavigationDecision::Action;
using Win = NewWindowDecision::Action;

// Fixed policy inputs that every table and sequence below shares. As the rows read them, these are
// the web app's host, the API host, the web domain, and one embedded suffix. The rows never depend
// on the build constants.
PolicyInputs inputs() {
  return {"app.sorvanta.example", "api.sorvanta.example", "sorvanta.example", {"pay.checkout.example"}};
}

// A text that does not parse fails the test, and the message names the text. The fallback URL
// still lets the row call the policy, so the rest of the row runs and reports too.
shell::url::Url parse(const std::string& text) {
  auto u = shell::url::url_parse(text);
  EXPECT_TRUE(u) << text;
  return u ? std::move(u).value() : shell::url::url_parse("about:invalid").value();
}

// One row of the navigation table. It holds the sign-on flag going in, the expected action, and
// the flag the decision carries out. nullopt means the decision must carry no flag at all, not
// that the flag is false.
struct NavRow {
  const char* url;
  bool sso_before;
  Nav action;
  std::optional<bool> sso_after;  // nullopt: left as it was
};

// Lets gtest print a failing row as its URL and starting flag.
std::ostream& operator<<(std::ostream& os, const NavRow& r) { return os << r.url << " sso=" << r.sso_before; }

class Navigation : public ::testing::TestWithParam<NavRow> {};

// Comparing the optional with EXPECT_EQ checks presence as well as value. A row expecting nullopt
// fails if the decision sets the flag, even to its old value.
TEST_P(Navigation, Decides) {
  const NavRow& row = GetParam();
  NavigationDecision d = decide_navigation(parse(row.url), inputs(), row.sso_before);
  EXPECT_EQ(d.action, row.action);
  EXPECT_EQ(d.sso_active, row.sso_after);
}

constexpr auto none = std::nullopt;

// The bare home page of the web domain or its www host is redirected to login. This holds with or
// without a trailing slash, under any scheme, port, query, fragment or host case, and whatever the
// flag is. The flag is left alone. Any other path on the same host is allowed instead.
INSTANTIATE_TEST_SUITE_P(HomePage, Navigation, ::testing::Values(
    NavRow{"https://sorvanta.example/", false, Nav::RedirectToLogin, none},
    NavRow{"https://sorvanta.example", false, Nav::RedirectToLogin, none},
    NavRow{"https://www.sorvanta.example/", false, Nav::RedirectToLogin, none},
    NavRow{"http://sorvanta.example/", false, Nav::RedirectToLogin, none},
    NavRow{"https://sorvanta.example:8443/", true, Nav::RedirectToLogin, none},
    NavRow{"http://www.sorvanta.example:81", false, Nav::RedirectToLogin, none},
    NavRow{"https://sorvanta.example/?ref=x#top", false, Nav::RedirectToLogin, none},
    NavRow{"ftp://sorvanta.example/", false, Nav::RedirectToLogin, none},
    NavRow{"sorvanta://sorvanta.example/", false, Nav::RedirectToLogin, none},
    NavRow{"wss://www.sorvanta.example", false, Nav::RedirectToLogin, none},
    NavRow{"https://SORVANTA.example/", false, Nav::RedirectToLogin, none}));

// Every other page of the web domain stays in the webview, at any subdomain depth. A host that
// only contains the domain as text goes out, such as a prefix without a dot or the domain used as
// a label of another name.
INSTANTIATE_TEST_SUITE_P(MakerPages, Navigation, ::testing::Values(
    NavRow{"https://sorvanta.example/docs", false, Nav::Allow, none},
    NavRow{"https://sorvanta.example/docs", true, Nav::Allow, none},
    NavRow{"https://www.sorvanta.example/pricing", false, Nav::Allow, none},
    NavRow{"https://docs.sorvanta.example/", false, Nav::Allow, none},
    NavRow{"https://a.b.sorvanta.example/x", false, Nav::Allow, none},
    NavRow{"https://www.www.sorvanta.example/", false, Nav::Allow, none},
    NavRow{"https://notsorvanta.example/", false, Nav::OpenInBrowser, none},
    NavRow{"https://sorvanta.example.evil.example/", false, Nav::OpenInBrowser, none}));

// Schemes with no web page behind them go out whatever the flag. About, data, blob, the app's own
// schemes and app.localhost stay inside. No row here touches the flag.
INSTANTIATE_TEST_SUITE_P(Schemes, Navigation, ::testing::Values(
    NavRow{"mailto:someone@example.org", false, Nav::OpenInBrowser, none},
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

// The app host, at any scheme, port or path, is allowed and clears the flag. A subdomain of it is
// only a web-domain page. On the API host only a path beginning "/sso/" sets the flag. "/sso"
// without the slash, the upper-case "SSO" and a prefixed "/v1/sso/" do not. A host that is neither
// ours nor embedded is allowed only while the flag is set.
INSTANTIATE_TEST_SUITE_P(Hosts, Navigation, ::testing::Values(
    NavRow{"https://app.sorvanta.example/dashboard", true, Nav::Allow, false},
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
    NavRow{"https://pay.checkout.example.evil.example/", false, Nav::OpenInBrowser, none},
    NavRow{"https://evilpay.checkout.example/", false, Nav::OpenInBrowser, none},
    NavRow{"https://checkout.example/", false, Nav::OpenInBrowser, none},
    NavRow{"https://idp.example/login", true, Nav::Allow, none},
    NavRow{"http://idp.example/login", true, Nav::Allow, none},
    NavRow{"https://idp.example/login", false, Nav::OpenInBrowser, none},
    NavRow{"https://127.0.0.1/", false, Nav::OpenInBrowser, none}));

// Applies each decision's flag as the hook does, from the flag's start value.
TEST(Navigation, SignOnSequence) {
  // The flag starts cleared, so the first visit to the identity provider must go out.
  bool sso = false;
  // The flag changes only on an Allow that carries a value. A redirect or an external open can
  // never move it, which is why the home page visit below keeps it set.
  auto step = [&](const char* url) {
    NavigationDecision d = decide_navigation(parse(url), inputs(), sso);
    if (d.action == Nav::Allow && d.sso_active) sso = *d.sso_active;
    return d.action;
  };
  EXPECT_EQ(step("https://idp.example/login"), Nav::OpenInBrowser);
  EXPECT_FALSE(sso);
  // A "/sso/" start on the API host sets the flag. From then on the foreign provider host is
  // allowed.
  EXPECT_EQ(step("https://api.sorvanta.example/sso/start"), Nav::Allow);
  EXPECT_TRUE(sso);
  EXPECT_EQ(step("https://idp.example/login"), Nav::Allow);
  // The API path without its trailing slash is allowed but carries no flag, so sign-on stays
  // active.
  EXPECT_EQ(step("https://api.sorvanta.example/sso"), Nav::Allow);
  EXPECT_EQ(step("https://www.sorvanta.example/about"), Nav::Allow);
  // Even during sign-on, a mail link goes out, and the flag is kept.
  EXPECT_EQ(step("mailto:x@idp.example"), Nav::OpenInBrowser);
  EXPECT_EQ(step("https://sorvanta.example/"), Nav::RedirectToLogin);
  EXPECT_TRUE(sso);
  EXPECT_EQ(step("https://idp.example/callback"), Nav::Allow);
  // Any path on the app host ends sign-on. After that the provider and unrelated hosts go out
  // again.
  EXPECT_EQ(step("https://app.sorvanta.example/sso/done"), Nav::Allow);
  EXPECT_FALSE(sso);
  EXPECT_EQ(step("https://idp.example/"), Nav::OpenInBrowser);
  EXPECT_EQ(step("https://unrelated.example/"), Nav::OpenInBrowser);
}

// The mixed-case host reaches the app-host rule (Allow, flag cleared), so host case is folded
// before comparison. The trailing dot form is a different host string, matches nothing, and goes
// out.
TEST(Navigation, HostsAreComparedAsTheParserGivesThem) {
  EXPECT_EQ(decide_navigation(parse("https://APP.Sorvanta.Example./x"), inputs(), false).action, Nav::OpenInBrowser);
  NavigationDecision d = decide_navigation(parse("https://APP.Sorvanta.Example/x"), inputs(), true);
  EXPECT_EQ(d.action, Nav::Allow);
  EXPECT_EQ(d.sso_active, false);
}

// The login page is the path "/login" joined onto the web app's origin.
TEST(Navigation, LoginPageIsResolvedAgainstTheWebApp) {
  auto login = sorvanta_lib::login_url(parse("https://app.sorvanta.example"));
  ASSERT_TRUE(login);
  EXPECT_EQ(login->href(), "https://app.sorvanta.example/login");
}

// A host matches when it equals a suffix or ends with "." plus the suffix. A label merely ending
// in the suffix's text does not match, nor does the parent domain. Leading or trailing dots defeat
// the match, an empty host matches nothing, and an empty list matches nothing.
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

// The one-argument overload uses the built-in list, which holds just the checkout domain from the
// build constants.
TEST(EmbeddedHost, TheBuiltInListIsTheCheckoutDomain) {
  ASSERT_EQ(sorvanta_lib::EMBEDDED_HOST_SUFFIXES.size(), 1u);
  EXPECT_EQ(sorvanta_lib::EMBEDDED_HOST_SUFFIXES[0], sorvanta_build::CHECKOUT_DOMAIN);
  EXPECT_TRUE(sorvanta_lib::is_embedded_host(sorvanta_build::CHECKOUT_DOMAIN));
  EXPECT_TRUE(sorvanta_lib::is_embedded_host(std::string("x.") + sorvanta_build::CHECKOUT_DOMAIN));
  EXPECT_FALSE(sorvanta_lib::is_embedded_host(std::string("x") + sorvanta_build::CHECKOUT_DOMAIN));
}

// The app host is taken from the host of the endpoint URL, and the API host as given. The web
// domain and embedded suffixes come from the build constants, not from the endpoints.
TEST(PolicyInputs, TakeTheEndpointsAndTheBuildConstants) {
  sorvanta_lib::Endpoints endpoints = sorvanta_lib::make_endpoints("https://app.example.org", "api.example.org");
  PolicyInputs in = sorvanta_lib::policy_inputs(endpoints);
  EXPECT_EQ(in.app_host, "app.example.org");
  EXPECT_EQ(in.api_host, "api.example.org");
  EXPECT_EQ(in.web_domain, sorvanta_build::WEB_DOMAIN);
  EXPECT_EQ(in.embedded_host_suffixes, std::vector<std::string>{sorvanta_build::CHECKOUT_DOMAIN});
}

// One row of the new-window table: the URL, the expected action, and the exact target string.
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

INSTANTIATE_TEST_SUITE_P(Table, NewWindow, ::testing::Values(
    WinRow{"https://app.sorvanta.example/chat/123?x=1#m5", Win::DeliverLink, "sorvanta://chat/123?x=1"},
    WinRow{"https://app.sorvanta.example/a?", Win::DeliverLink, "sorvanta://a?"},
    WinRow{"https://app.sorvanta.example/a?#f", Win::DeliverLink, "sorvanta://a?"},
    WinRow{"https://app.sorvanta.example/", Win::DeliverLink, "sorvanta://"},
    WinRow{"https://app.sorvanta.example", Win::DeliverLink, "sorvanta://"},
    WinRow{"https://app.sorvanta.example/#top", Win::DeliverLink, "sorvanta://"},
    WinRow{"http://app.sorvanta.example:8080/x/y/", Win::DeliverLink, "sorvanta://x/y/"},
    WinRow{"https://app.sorvanta.example/a b?q=%20", Win::DeliverLink, "sorvanta://a%20b?q=%20"},
    WinRow{"https://api.sorvanta.example/files/1.pdf", Win::LoadInMainWindow, "https://api.sorvanta.example/files/1.pdf"},
    WinRow{"https://api.sorvanta.example/sso/start", Win::LoadInMainWindow, "https://api.sorvanta.example/sso/start"},
    WinRow{"https://sorvanta.example/", Win::OpenInBrowser, "https://sorvanta.example/"},
    WinRow{"https://www.sorvanta.example/pricing", Win::OpenInBrowser, "https://www.sorvanta.example/pricing"},
    WinRow{"https://sub.app.sorvanta.example/x", Win::OpenInBrowser, "https://sub.app.sorvanta.example/x"},
    WinRow{"https://pay.checkout.example/s/1", Win::OpenInBrowser, "https://pay.checkout.example/s/1"},
    WinRow{"about:blank", Win::OpenInBrowser, "about:blank"},
    WinRow{"mailto:someone@example.org", Win::OpenInBrowser, "mailto:someone@example.org"},
    WinRow{"https://other.example/page", Win::OpenInBrowser, "https://other.example/page"}));

// One row of the guarded decision. It gives the navigation stage, whether a person's gesture
// started it, the flag going in, the verdict, whether the refusal's own action is to be performed,
// and the flag carried out.
struct GuardRow {
  const char* url;
  shell::NavigationRequest::Stage stage;
  bool gesture;
  bool sso_before;
  shell::NavigationVerdict verdict;
  bool carry_out;
  std::optional<bool> sso_after;
};

std::ostream& operator<<(std::ostream& os, const GuardRow& r) {
  return os << r.url << (r.stage == shell::NavigationRequest::Stage::Start ? " start" : " response")
            << (r.gesture ? " gesture" : "") << " sso=" << r.sso_before;
}

class Guarded : public ::testing::TestWithParam<GuardRow> {};

TEST_P(Guarded, Decides) {
  const GuardRow& row = GetParam();
  auto got = sorvanta_lib::decide_guarded_navigation(parse(row.url), inputs(), row.sso_before, row.stage, row.gesture);
  EXPECT_EQ(got.verdict, row.verdict);
  EXPECT_EQ(got.carry_out, row.carry_out);
  EXPECT_EQ(got.sso_active, row.sso_after);
}

constexpr auto Start = shell::NavigationRequest::Stage::Start;
constexpr auto Response = shell::NavigationRequest::Stage::MainDocumentResponse;
constexpr auto Allow = shell::NavigationVerdict::Allow;
constexpr auto Refuse = shell::NavigationVerdict::Refuse;
constexpr auto Await = shell::NavigationVerdict::AwaitResponse;

// At Start, what the plain policy allows passes at once and carries its flag. A web URL that the
// policy would send out or redirect is answered with AwaitResponse instead. At the main document's
// response the same URLs are refused and carried out. Allowed ones pass with no flag, because the
// flag already moved at Start. Other schemes are refused at Start, and are carried out only with a
// gesture; this includes ftp on the web domain's home.
INSTANTIATE_TEST_SUITE_P(Table, Guarded, ::testing::Values(
    // What the policy allows goes on at once, and the sign-on flag follows it there.
    GuardRow{"https://app.sorvanta.example/chat", Start, false, true, Allow, false, false},
    GuardRow{"https://api.sorvanta.example/sso/start", Start, false, false, Allow, false, true},
    GuardRow{"https://docs.sorvanta.example/", Start, false, false, Allow, false, std::nullopt},
    GuardRow{"https://idp.example/login", Start, false, true, Allow, false, std::nullopt},
    GuardRow{"about:blank", Start, false, false, Allow, false, std::nullopt},
    GuardRow{"data:text/html,x", Start, false, false, Allow, false, std::nullopt},
    GuardRow{"app://localhost/index.html", Start, false, false, Allow, false, std::nullopt},
    // A web page that the policy refuses or redirects waits for its answer, gesture or not.
    GuardRow{"https://other.example/video", Start, false, false, Await, false, std::nullopt},
    GuardRow{"https://other.example/video", Start, true, false, Await, false, std::nullopt},
    GuardRow{"http://other.example/", Start, false, false, Await, false, std::nullopt},
    GuardRow{"https://sorvanta.example/", Start, false, false, Await, false, std::nullopt},
    GuardRow{"https://www.sorvanta.example", Start, true, false, Await, false, std::nullopt},
    // The main document's answer: refused and carried out, or let through untouched.
    GuardRow{"https://other.example/video", Response, false, false, Refuse, true, std::nullopt},
    GuardRow{"https://sorvanta.example/", Response, false, false, Refuse, true, std::nullopt},
    GuardRow{"https://idp.example/login", Response, false, true, Allow, false, std::nullopt},
    GuardRow{"https://app.sorvanta.example/chat", Response, false, true, Allow, false, std::nullopt},
    GuardRow{"https://api.sorvanta.example/sso/start", Response, false, false, Allow, false, std::nullopt},
    // Nothing answers these: a desktop handler only on a person's gesture, refused in every case.
    GuardRow{"mailto:someone@example.org", Start, true, false, Refuse, true, std::nullopt},
    GuardRow{"mailto:someone@example.org", Start, false, false, Refuse, false, std::nullopt},
    GuardRow{"ssh://host.example/", Start, false, false, Refuse, false, std::nullopt},
    GuardRow{"file:///tmp/doc.txt", Start, true, false, Refuse, true, std::nullopt},
    GuardRow{"sorvanta://chat/1", Start, false, true, Refuse, false, std::nullopt},
    GuardRow{"ftp://sorvanta.example/", Start, true, false, Refuse, true, std::nullopt},
    GuardRow{"ftp://sorvanta.example/", Start, false, false, Refuse, false, std::nullopt}));

}  // namespace
