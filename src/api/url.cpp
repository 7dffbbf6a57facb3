// Absolute http(s) addresses: parsing, the loopback test and resolving a redirect's target.
#include <algorithm>
#include <string>
#include <vector>

#include "api/http.h"
#include "base/text.h"

namespace veltrin::api {
namespace {

// The host without its port (IPv6 keeps its brackets).
std::string_view hostName(std::string_view host) {
  // For "[::1]:8080" this keeps "[::1]". With no closing bracket, npos + 1 wraps to 0 and the
  // result is empty, which parseAuthority rejects as a missing host.
  if (!host.empty() && host[0] == '[') return host.substr(0, host.find(']') + 1);
  // Without a colon, rfind returns npos and the whole string is kept.
  return host.substr(0, host.rfind(':'));
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isLoopbackV4(std::string_view h) {
  int parts = 0;
  int first = -1;
  // The loop runs to i == size, so an empty part after a final dot is seen and rejected by
  // isDigits. The length check comes before stoi, which keeps stoi in range.
  for (size_t i = 0; i <= h.size();) {
    size_t end = std::min(h.find('.', i), h.size());
    std::string_view p = h.substr(i, end - i);
    if (!isDigits(p) || p.size() > 3 || std::stoi(std::string(p)) > 255) return false;
    if (first < 0) first = std::stoi(std::string(p));
    ++parts;
    i = end + 1;
  }
  return parts == 4 && first == 127;
}

// Letters, digits and the unreserved marks of a host name; bytes above ASCII pass for
// international names.
bool hostChar(char c) {
  // The byte is cast to unsigned because char may be signed, and bytes of 0x80 and above would
  // otherwise compare as negative.
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool validIPv6(std::string_view h) {  // with its brackets
  // Only the characters between the brackets are checked, not how they are arranged.
  if (h.size() < 4 || h.back() != ']') return false;
  return std::all_of(h.begin() + 1, h.end() - 1, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
  });
}

// "host", "host:port", "[v6]" or "[v6]:port" with a valid host and a port up to 65535.
Result<std::string> parseAuthority(std::string_view a) {
  if (a.find('@') != std::string_view::npos) return errors::New("parse url: user information is not allowed");
  std::string_view host = hostName(a);
  // port holds whatever follows the host in the authority.
  std::string_view port = a.substr(host.size());
  if (host.empty()) return errors::New("parse url: missing host");
  bool hostOK = host[0] == '[' ? validIPv6(host) : std::all_of(host.begin(), host.end(), hostChar);
  if (!hostOK) return errors::New("parse url: bad host name");
  // A lone ":" is treated like no port, and the colon is dropped.
  if (port.empty() || port == ":") return std::string(host);
  port.remove_prefix(1);
  if (!isDigits(port) || port.size() > 5 || std::stoi(std::string(port)) > 65535) {
    return errors::New("parse url: bad port number");
  }
  return std::string(host) + ":" + std::string(port);
}

// The path with "." and ".." segments resolved, as browsers and curl send it.
std::string removeDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  bool trailing = false;
  // The scan starts at 1 to skip the leading '/'. An empty path gives "/". For example,
  // "/a/b/../c" gives "/a/c", and a ".." at the root is dropped.
  for (size_t i = 1; i <= path.size() && !path.empty();) {
    size_t end = std::min(path.find('/', i), path.size());
    std::string_view seg = path.substr(i, end - i);
    // Remembers whether the last segment was a dot segment, so "/a/b/.." gives "/a/" with its
    // trailing slash.
    trailing = seg == "." || seg == "..";
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
    } else if (seg != ".") {
      out.push_back(seg);
    }
    i = end + 1;
  }
  std::string s;
  for (std::string_view seg : out) s += "/" + std::string(seg);
  if (trailing || s.empty()) s += "/";
  return s;
}

}  // namespace

bool URL::IsLoopback() const {
  std::string_view h = hostName(Host);
  // "localhost" is matched without regard to case, while IPv6 loopback is matched only in the
  // exact form "[::1]".
  return base::EqualFoldASCII(h, "localhost") || h == "[::1]" || isLoopbackV4(h);
}

Result<URL> ParseURL(std::string_view text) {
  // Rejects the space, control bytes and DEL anywhere in the text.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return errors::New("parse url: malformed input");
  }
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return errors::New("parse url: not an absolute address");
  URL url;
  url.Scheme = base::ToLowerASCII(text.substr(0, sep));
  if (url.Scheme != "http" && url.Scheme != "https") {
    return errors::New("parse url: unsupported scheme \"" + url.Scheme + "\"");
  }
  std::string_view rest = text.substr(sep + 3);
  size_t authEnd = std::min(rest.find_first_of("/?#"), rest.size());
  Result<std::string> host = parseAuthority(rest.substr(0, authEnd));
  if (!host) return host.error();
  url.Host = *host;
  std::string_view path = rest.substr(authEnd);
  // The query and fragment are dropped from Path. ResolveReference appends the reference's query
  // again.
  url.Path = removeDotSegments(path.substr(0, std::min(path.find_first_of("?#"), path.size())));
  return url;
}

Result<std::string> ResolveReference(const std::string& base, std::string_view ref) {
  Result<URL> b = ParseURL(base);
  if (!b) return b.error();
  std::string target;
  if (ref.find("://") != std::string_view::npos && ref.find("://") < ref.find_first_of("/?#")) {
    target = std::string(ref);
  } else if (ref.starts_with("//")) {
    target = b->Scheme + ":" + std::string(ref);
  } else if (ref.starts_with("?")) {
    target = b->String() + std::string(ref);
  } else if (ref.starts_with("/")) {
    target = b->Scheme + "://" + b->Host + std::string(ref);
  } else {
    // A relative reference replaces the last path segment: base "/a/b" with "c" gives "/a/c".
    std::string dir = b->Path.substr(0, b->Path.rfind('/') + 1);
    target = b->Scheme + "://" + b->Host + dir + std::string(ref);
  }
  // Parsing again checks the target and resolves any dot segments that the reference brought in.
  Result<URL> t = ParseURL(target);
  if (!t) return t.error();
  // The query travels on; the fragment stays with the client.
  std::string_view q = ref.substr(std::min(ref.find('?'), ref.size()));
  return t->String() + std::string(q.substr(0, std::min(q.find('#'), q.size())));
}

}  // namespace veltrin::api
