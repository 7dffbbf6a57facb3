#include "api/winhttp_doer.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <mutex>

#include "api/hops.h"

namespace veltrin::api {
namespace {

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

struct HandleClose {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleClose>;

// The request handle of one hop. Closing it is how a blocked WinHTTP call is ended when the
// context ends or the time is up (the call then fails); it is closed exactly once.
class RequestHandle {
public:
  explicit RequestHandle(HINTERNET h) : h_(h) {}
  ~RequestHandle() { Close(); }
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  HINTERNET Get() {
    std::lock_guard lk(mu_);
    return h_;
  }
  void Close() {
    std::lock_guard lk(mu_);
    if (h_) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

private:
  std::mutex mu_;
  HINTERNET h_;
};

// A short text for the failures people meet; WinHTTP's own message for the rest.
std::string describe(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:  // Wine's answer to a certificate it does not accept
      return "the server's certificate was not accepted (WinHTTP error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "cannot connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "cannot resolve the host name";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset";
    case ERROR_WINHTTP_TIMEOUT: return "request timed out";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer is not HTTP";
    default: break;
  }
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n ? narrow(std::wstring_view(text, n)) : std::string();
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return (s.empty() ? "WinHTTP error" : s) + " (" + std::to_string(code) + ")";
}

// A failed WinHTTP call: the end of the context or of the time when that is why, else its text.
veltrin::Error failed(const Hop& h, const HopLimits& lim) {
  DWORD code = GetLastError();
  if (lim.Left().count() <= 0 || code == ERROR_WINHTTP_OPERATION_CANCELLED) return TimeUp(h, lim);
  return HopError(h, describe(code));
}

Headers parseHeaders(const std::string& raw) {
  Headers out;
  size_t pos = raw.find("\r\n");  // the status line
  while (pos != std::string::npos && pos + 2 < raw.size()) {
    size_t end = raw.find("\r\n", pos + 2);
    std::string_view line(raw.data() + pos + 2, (end == std::string::npos ? raw.size() : end) - pos - 2);
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      auto trim = [](std::string_view s) {
        size_t b = s.find_first_not_of(" \t");
        return b == std::string_view::npos ? std::string() : std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
      };
      out.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    pos = end;
  }
  return out;
}

// The status and headers of the answer on h, or an error.
Result<Response> readHead(HINTERNET h) {
  Response r;
  DWORD status = 0, size = sizeof(status);
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return errors::New("no status");
  }
  r.Status = static_cast<int>(status);
  size = 0;
  WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return errors::New("no headers");
  }
  raw.resize(size / sizeof(wchar_t));
  r.Header = parseHeaders(narrow(raw));
  r.ContentLength = AnnouncedLength(r.Header, false);
  return r;
}

struct Target {
  std::wstring host, path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

Result<Target> crack(const std::string& url) {
  std::wstring w = widen(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof(c);
  c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(w.c_str(), 0, 0, &c)) return errors::New("cannot split the address");
  Target t;
  t.host.assign(c.lpszHostName, c.dwHostNameLength);
  t.path.assign(c.lpszUrlPath, c.dwUrlPathLength);
  t.path.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  size_t hash = t.path.find(L'#');
  if (hash != std::wstring::npos) t.path.resize(hash);
  if (t.path.empty()) t.path = L"/";
  t.port = c.nPort;
  t.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  return t;
}

void setOption(HINTERNET h, DWORD option, DWORD value) { WinHttpSetOption(h, option, &value, sizeof(value)); }

// Reads the body of the answer on h into resp (at most max bytes, the rest is not read) or, for
// a streamed request, hands it to OnBody chunk by chunk.
veltrin::Error readBody(RequestHandle& rh, const Hop& hop, const HopLimits& lim, const Request& req, Response& resp) {
  const bool stream = static_cast<bool>(req.OnBody);
  std::string chunk(64 * 1024, '\0');
  while (stream || resp.Body.size() < req.MaxBody) {
    if (lim.Left().count() <= 0) return TimeUp(hop, lim);
    DWORD want = static_cast<DWORD>(stream ? chunk.size() : std::min(chunk.size(), req.MaxBody - resp.Body.size()));
    DWORD got = 0;
    if (!WinHttpReadData(rh.Get(), chunk.data(), want, &got)) return failed(hop, lim);
    if (got == 0) break;
    std::string_view data(chunk.data(), got);
    if (!stream) {
      resp.Body.append(data);
    } else if (veltrin::Error e = req.OnBody(data)) {
      return e;
    }
  }
  return {};
}

}  // namespace

struct WinHttpDoer::Session {
  Handle h;
  veltrin::Error err;
};

WinHttpDoer::WinHttpDoer(WinHttpOptions opts) : opts_(std::move(opts)), session_(std::make_unique<Session>()) {
  // The system's proxy settings and automatic configuration (Windows 8.1 and later); where that
  // access type is unknown, the user's configured proxy.
  HINTERNET s = WinHttpOpen(L"", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    bool named = WinHttpGetIEProxyConfigForCurrentUser(&ie) && ie.lpszProxy;
    s = WinHttpOpen(L"", named ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                    named ? ie.lpszProxy : WINHTTP_NO_PROXY_NAME, named && ie.lpszProxyBypass ? ie.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0);
    for (LPWSTR p : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass}) {
      if (p) GlobalFree(p);
    }
  }
  if (!s) {
    session_->err = errors::New("winhttp: cannot open a session: " + describe(GetLastError()));
    return;
  }
  session_->h.reset(s);
  // TLS 1.2 or later; systems that do not know TLS 1.3 get TLS 1.2 alone.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
    setOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
  }
}

WinHttpDoer::~WinHttpDoer() = default;

namespace {

Result<HopAnswer> sendHop(HINTERNET session, const Hop& hop, const HopLimits& lim, const Request& req) {
  Result<Target> t = crack(hop.url);
  if (!t) return HopError(hop, t.error().Text());
  Handle connect(WinHttpConnect(session, t->host.c_str(), t->port, 0));
  if (!connect) return failed(hop, lim);
  // Shared with the context's callback, which may still be running when this hop is over.
  auto handle = std::make_shared<RequestHandle>(WinHttpOpenRequest(connect.get(), widen(hop.method).c_str(),
                                                                   t->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                                   t->secure ? WINHTTP_FLAG_SECURE : 0));
  RequestHandle& rh = *handle;
  if (!rh.Get()) return failed(hop, lim);
  // Our loop follows redirects; no cookie jar, and no Windows sign-in offered to any server.
  setOption(rh.Get(), WINHTTP_OPTION_DISABLE_FEATURE,
            WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION);
  setOption(rh.Get(), WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  // Each blocking step is bounded by the time left; the end of the context (or of the total
  // time) closes the handle, which ends whichever step is running.
  int left = static_cast<int>(std::min<long long>(lim.Left().count(), INT32_MAX));
  WinHttpSetTimeouts(rh.Get(), left, left, left, left);
  auto [ctx, cancel] = base::Context::WithDeadline(*lim.ctx, lim.deadline);
  base::Registration closeOnEnd = ctx.OnDone([handle] { handle->Close(); });

  std::wstring headers;
  for (const auto& [name, value] : hop.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
  if (!headers.empty() && !WinHttpAddRequestHeaders(rh.Get(), headers.c_str(), static_cast<DWORD>(-1L),
                                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    return failed(hop, lim);
  }
  auto size = static_cast<DWORD>(hop.body.size());
  void* body = hop.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(hop.body.data());
  if (!WinHttpSendRequest(rh.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, body, size, size, 0) ||
      !WinHttpReceiveResponse(rh.Get(), nullptr)) {
    return failed(hop, lim);
  }
  Result<Response> head = readHead(rh.Get());
  if (!head) return HopError(hop, head.error().Text());
  HopAnswer answer{std::move(*head), {}};
  answer.resp.URL = hop.url;
  if (std::string loc = HeaderValue(answer.resp.Header, "Location"); IsRedirect(answer.resp.Status) && !loc.empty()) {
    // A redirect's own body is never read.
    if (Result<std::string> next = ResolveReference(hop.url, loc)) {
      answer.location = *next;
      return answer;
    }
  }
  if (req.OnHead) {
    if (veltrin::Error e = req.OnHead(answer.resp)) return e;
  }
  if (hop.method != "HEAD") {
    if (veltrin::Error e = readBody(rh, hop, lim, req, answer.resp)) return e;
  }
  return answer;
}

}  // namespace

Result<Response> WinHttpDoer::Do(const Request& req) {
  if (session_->err) return session_->err;
  HINTERNET session = session_->h.get();
  return FollowRedirects(req, opts_.Timeout, {opts_.MaxRedirects, opts_.CheckRedirect},
                         [&](const Hop& h, const HopLimits& lim) { return sendHop(session, h, lim, req); });
}

}  // namespace veltrin::api
