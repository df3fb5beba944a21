// The HTTPS POST of one webhook attempt over libcurl: certificate and host-name verification on,
// https only, no redirects, no proxy, one timeout for the whole exchange, and connections only to
// the addresses the target check approved (pinned with CURLOPT_RESOLVE and enforced again when
// the socket is opened). The trusted roots are the system's, or the bundle named by
// SSL_CERT_FILE / SSL_CERT_DIR when set, as OpenSSL itself reads them.
// Thread-safe: each call uses its own handle.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webhooks/target.h"

namespace velorin::webhooks {

// Initialises libcurl once for the process.
void ensure_curl();

struct PostRequest {
  std::string url;
  WebhookTarget target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int timeout_seconds = 10;
};

struct PostResult {
  std::optional<int> status;  // set when an answer arrived
  std::string error;          // transport failure; empty when an answer arrived
};

PostResult post_pinned(const PostRequest& request);

}  // namespace velorin::webhooks
