#pragma once

// The app:// scheme on Windows: what a request for app://localhost/... is answered with, apart
// from WebView2 so that it runs under test. Only files of the embedded UI are served; any other
// address, or a path that tries to leave the embedded files, is 404.

#include "shell/assets.hpp"

#include <string>
#include <string_view>

namespace corvana_arena_client_lib {

struct AppResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::string content_type;  // empty for an error
  std::string body;
  // The response's header lines as CreateWebResourceResponse takes them ("Name: value\r\n...").
  std::string headers() const;
};

// `uri` as WebView2 reports it ("app://localhost/assets/index-abc.js?v=1"), `method` its HTTP method.
AppResponse answer_app_request(const AssetTable& assets, std::string_view uri, std::string_view method);

}  // namespace corvana_arena_client_lib
