#include "webhooks/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace velorin::webhooks {

namespace {

struct Endpoint {
  int family = 0;
  unsigned char bytes[16] = {};
};

// The checked addresses in binary form, for the socket guard.
std::vector<Endpoint> endpoints(const std::vector<std::string>& addresses) {
  std::vector<Endpoint> out;
  for (const auto& text : addresses) {
    Endpoint e;
    if (::inet_pton(AF_INET, text.c_str(), e.bytes) == 1)
      e.family = AF_INET;
    else if (::inet_pton(AF_INET6, text.c_str(), e.bytes) == 1)
      e.family = AF_INET6;
    else
      continue;
    out.push_back(e);
  }
  return out;
}

struct Guard {
  std::vector<Endpoint> allowed;
  int port = 0;
};

bool allowed(const Guard& guard, const curl_sockaddr* address) {
  const sockaddr* sa = &address->addr;
  for (const auto& e : guard.allowed) {
    if (e.family != sa->sa_family) continue;
    if (sa->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
      if (std::memcmp(&in->sin_addr, e.bytes, 4) == 0 && ntohs(in->sin_port) == guard.port)
        return true;
    } else if (sa->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
      if (std::memcmp(&in6->sin6_addr, e.bytes, 16) == 0 && ntohs(in6->sin6_port) == guard.port)
        return true;
    }
  }
  return false;
}

// Refuses any connection that is not to a checked address, whatever curl resolved.
curl_socket_t open_socket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
  const auto* guard = static_cast<const Guard*>(clientp);
  if (purpose != CURLSOCKTYPE_IPCXN || !allowed(*guard, address)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

void append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

std::string resolve_entry(const WebhookTarget& target) {
  std::string entry = target.host + ":" + std::to_string(target.port) + ":";
  for (size_t i = 0; i < target.addresses.size(); ++i) {
    const std::string& a = target.addresses[i];
    if (i) entry += ",";
    entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  return entry;
}

}  // namespace

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

PostResult post_pinned(const PostRequest& request) {
  ensure_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return {std::nullopt, "Webhook request failed: cannot create an HTTP client"};
  CURL* h = curl.get();

  Guard guard{endpoints(request.target.addresses), request.target.port};
  List resolve;
  // An address literal needs no pinning: curl connects to it as written (the guard still checks).
  if (!is_ip_literal(request.target.host)) append(resolve, resolve_entry(request.target));
  List headers;
  for (const auto& [name, value] : request.headers) append(headers, name + ": " + value);
  // Only the headers above (plus Host and Content-Length): drop curl's own Accept and Expect.
  append(headers, "Accept:");
  append(headers, "Expect:");

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTPS});
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, long{CURLPROTO_HTTPS});
#endif
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, long{request.timeout_seconds});
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long{request.timeout_seconds});
  curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &guard);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    return {std::nullopt, "Webhook request failed: " + detail};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return {static_cast<int>(status), ""};
}

}  // namespace velorin::webhooks
