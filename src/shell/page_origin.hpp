#pragma once

// Which pages may drive the backend and what the web view may load. The command bridge answers
// only the app's own page, app://localhost/ (or the development server given with --dev-url), and
// the view loads nothing from another origin: a page from elsewhere could otherwise call every
// command, the update service's included.

#include <optional>
#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

// "scheme://host[:port]" in lower case, without user name and password; empty when `url` has no
// such origin (about:, data:, a relative address).
std::string origin_of(std::string_view url);

class PageOrigins {
 public:
  // `dev_url`: the --dev-url address, whose origin is then the app's too.
  explicit PageOrigins(const std::optional<std::string>& dev_url);

  // Whether the document at `uri` is the app's own page: the bridge answers only such a page.
  bool is_app_page(std::string_view uri) const;
  // Whether the view may load `uri`: the app's pages, blobs they made (downloads) and about:blank.
  bool may_load(std::string_view uri) const;

 private:
  std::string dev_origin_;
};

}  // namespace corvana_arena_client_lib
