#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/text.h"

namespace veltrin::api {
namespace {

// The host without its port (IPv6 keeps its brackets).
std::string_view hostName(std::string_view host) {
  if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.rfind(':'));
}

bool isLoopbackV4(std::string_view h) {
  int parts = 0;
  size_t i = 0;
  int first = -1;
  while (i <= h.size()) {
    size_t end = h.find('.', i);
    if (end == std::string_view::npos) end = h.size();
    std::string_view p = h.substr(i, end - i);
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    int v = std::stoi(std::string(p));
    if (v > 255) return false;
    if (first < 0) first = v;
    ++parts;
    i = end + 1;
  }
  return parts == 4 && first == 127;
}

struct URLFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct CurlString {
  char* p = nullptr;
  ~CurlString() { curl_free(p); }
};

// One part of a parsed URL; empty when absent.
std::string part(CURLU* u, CURLUPart which) {
  CurlString s;
  if (curl_url_get(u, which, &s.p, 0) != CURLUE_OK || !s.p) return {};
  return s.p;
}

}  // namespace

std::string HeaderValue(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

void DeleteHeader(Headers& h, std::string_view name) {
  std::erase_if(h, [&](const auto& kv) { return base::EqualFoldASCII(kv.first, name); });
}

void SetHeader(Headers& h, std::string_view name, std::string value) {
  DeleteHeader(h, name);
  h.emplace_back(std::string(name), std::move(value));
}

bool URL::IsLoopback() const {
  std::string_view h = hostName(Host);
  return base::EqualFoldASCII(h, "localhost") || h == "[::1]" || isLoopbackV4(h);
}

Result<URL> ParseURL(std::string_view text) {
  std::unique_ptr<CURLU, URLFree> u(curl_url());
  if (!u) return errors::New("parse url: out of memory");
  std::string s(text);
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0); rc != CURLUE_OK) {
    return errors::New(std::string("parse url: ") + curl_url_strerror(rc));
  }
  URL url;
  url.Scheme = part(u.get(), CURLUPART_SCHEME);
  if (url.Scheme != "http" && url.Scheme != "https") {
    return errors::New("parse url: unsupported scheme \"" + url.Scheme + "\"");
  }
  if (!part(u.get(), CURLUPART_USER).empty() || !part(u.get(), CURLUPART_PASSWORD).empty()) {
    return errors::New("parse url: user information is not allowed");
  }
  url.Host = part(u.get(), CURLUPART_HOST);
  if (url.Host.empty()) return errors::New("parse url: missing host");
  if (std::string port = part(u.get(), CURLUPART_PORT); !port.empty()) url.Host += ":" + port;
  url.Path = part(u.get(), CURLUPART_PATH);
  return url;
}

}  // namespace veltrin::api
