/*
 * Parses the app URL text once, ends the program if it does not parse, and stores the parsed URL
 * with its host and the API host.
 */
#include "rules/state.h"

#include "core/result.h"

namespace sorvanta_lib {

Endpoints make_endpoints(std::string_view app_url, std::string_view api_host) {
  auto parsed = shell::url::url_parse(app_url);
  if (!parsed) shell::fatal("valid app url");
  shell::url::Url url = std::move(parsed).value();
  std::string host = shell::url::url_host(url);
  return Endpoints{std::move(url), std::move(host), std::string(api_host)};
}

}  // namespace sorvanta_lib
