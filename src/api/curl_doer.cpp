/*
 * Sends one Request through libcurl with one easy handle per hop. FollowRedirects drives the hops
 * and send performs each one with curl's own redirects off, so every new address is checked here.
 * The write, header and progress callbacks share a per-hop Transfer. It collects headers, caps
 * buffered bodies at MaxBody and watches the context for cancellation. For streaming requests it
 * also passes the final answer's head to OnHead and its body to OnBody, skipping interim and
 * redirect answers. send then turns curl's result into a callback error, a timeout, a hop error,
 * or a HopAnswer with status, headers, body and redirect target.
 */
#include "api/curl_doer.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "api/hops.h"

namespace veltrin::api {
namespace {

// Deleters that free handles and header lists on every return path.
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// curl_global_init is not thread-safe, so it runs once for the whole process before the first
// handle is made.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one hop, shared with libcurl's callbacks.
struct Transfer {
  const base::Context* ctx = nullptr;
  size_t maxBody = 0;
  // Set when the body outgrew maxBody; send then treats curl's write error as a successful,
  // truncated answer.
  bool capped = false;
  Response resp;
  // Streaming state (see Request::OnHead and OnBody).
  const Request* req = nullptr;
  std::string url;
  int status = 0;
  // Set at the end of the first header block that is neither 1xx nor a redirect with a Location;
  // trailer blocks that come later change nothing.
  bool finalHead = false;
  // An OnHead or OnBody error, which send returns in place of curl's abort code.
  Error callbackErr;
};

bool headEnd(Transfer* t);
size_t streamBody(Transfer* t, char* data, size_t len);

size_t onBody(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  // Streaming requests send bodies to streamBody until the final head, which drops redirect
  // bodies, and afterwards only when OnBody is set. Without OnBody, the final body is buffered
  // like any other.
  if (Streaming(t->req) && (!t->finalHead || t->req->OnBody)) return streamBody(t, data, len);
  // room never underflows because the body never exceeds maxBody. With maxBody 10, 8 bytes held
  // and 5 arriving, 2 are kept, capped is set, and returning 0 makes curl stop with a write error.
  size_t room = t->maxBody - t->resp.Body.size();
  if (len <= room) {
    t->resp.Body.append(data, len);
    return len;
  }
  // The cap is reached: keep what fits and stop the transfer, so the rest is never read.
  t->resp.Body.append(data, room);
  t->capped = true;
  return 0;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

size_t onHeader(char* data, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string_view line(data, size * n);
  // The status is the three characters after the first space, so "HTTP/1.1 404 Not Found" gives
  // 404; a status line without a space gives 0. Headers are reset so each hop shows only its own.
  if (line.starts_with("HTTP/")) {
    t->resp.Header.clear();  // a new response begins (after an interim 1xx)
    size_t sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->resp.Header.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  } else if (Streaming(t->req) && trim(line).empty() && !headEnd(t)) {
    return 0;
  }
  return size * n;
}

// A non-zero return makes curl abort; send then sees the finished context and reports it as time
// up.
int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(ud)->ctx->Done() ? 1 : 0;
}

// curl_slist_append returns the new head, or null on failure. Release and reset keep the
// unique_ptr owning exactly the current list, so a failed append still frees what was built.
Result<Slist> headerList(const Headers& headers) {
  Slist list;
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const auto& [name, value] : headers) {
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return errors::New("out of memory");
  }
  // libcurl would otherwise wait for "100 Continue" before sending larger bodies.
  if (!add("Expect:")) return errors::New("out of memory");
  return list;
}

// GET without a body uses plain GET, and HEAD asks for no body. Any other method, or GET with a
// body, goes under its own name, with the body sent as POST fields when there is one.
void setMethod(CURL* c, const std::string& method, const std::string& body) {
  if (method == "GET" && body.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    return;
  }
  if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST" || !body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
}

// The end of a header block: interim and redirect answers pass; the final one goes to OnHead.
bool headEnd(Transfer* t) {
  // Interim answers come before the final one; trailers after its body end with a blank line too.
  if ((t->status >= 100 && t->status < 200) || t->finalHead) return true;
  // A redirect without a Location has no next hop, so it is handled as the final answer.
  if (IsRedirect(t->status) && !HeaderValue(t->resp.Header, "Location").empty()) return true;
  t->finalHead = true;
  // Without OnHead, finalHead is still set, so the body that follows streams to OnBody.
  if (!t->req->OnHead) return true;
  Response head;
  head.Status = t->status;
  head.Header = t->resp.Header;
  head.URL = t->url;
  head.ContentLength = AnnouncedLength(head.Header, false);
  t->callbackErr = t->req->OnHead(head);
  return !t->callbackErr;
}

// Redirect bodies are dropped; the final body goes to OnBody.
size_t streamBody(Transfer* t, char* data, size_t len) {
  if (!t->finalHead) return len;
  t->callbackErr = t->req->OnBody(std::string_view(data, len));
  return t->callbackErr ? 0 : len;
}

}  // namespace

// An explicit CAFile wins. An empty SSL_CERT_FILE counts as unset.
CurlDoer::CurlDoer(CurlOptions opts) : opts_(std::move(opts)) {
  if (opts_.CAFile.empty()) {
    if (const char* env = std::getenv("SSL_CERT_FILE"); env && *env) opts_.CAFile = env;
  }
}

namespace {

// What the curl hops of one request share beyond the common limits.
struct CurlHopOptions {
  const std::string* caFile;
  const Request* req;
  curl_slist* connectTo;
};

void configure(CURL* c, const Hop& o, const CurlHopOptions& l, long timeoutMs, curl_slist* headers, Transfer& t,
               char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, o.url.c_str());
  // Curl never follows redirects itself; FollowRedirects reads each target and sends the next hop.
  // Plain http is allowed only when the hop permits it.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, o.allowHTTP ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl's timeouts from relying on signals, which multi-threaded programs need.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment
  // An empty list offers every encoding curl supports and decodes the body, so MaxBody counts
  // decoded bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  // Each hop gets only the time left from the overall limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (!l.caFile->empty()) curl_easy_setopt(c, CURLOPT_CAINFO, l.caFile->c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  setMethod(c, o.method, o.body);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (l.connectTo) curl_easy_setopt(c, CURLOPT_CONNECT_TO, l.connectTo);
  // A download's announced length must describe the bytes it receives.
  if (Streaming(l.req)) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, nullptr);
}

Result<HopAnswer> send(const Hop& o, const HopLimits& lim, const CurlHopOptions& l) {
  // Zero or less time left ends the exchange before a handle is made.
  std::chrono::milliseconds left = lim.Left();
  if (left.count() <= 0) return TimeUp(o, lim);
  Result<Slist> headers = headerList(o.headers);
  if (!headers) return headers.error();
  Easy easy(curl_easy_init());
  if (!easy) return errors::New("curl: cannot create a handle");
  Transfer t;
  t.ctx = lim.ctx;
  t.maxBody = l.req->MaxBody;
  t.req = l.req;
  t.url = o.url;
  // Curl writes its detailed message here; the buffer lives until perform returns.
  char errbuf[CURL_ERROR_SIZE] = {0};
  configure(easy.get(), o, l, static_cast<long>(left.count()), headers->get(), t, errbuf);

  CURLcode rc = curl_easy_perform(easy.get());
  // A callback's own error comes first. A write error with capped set is the MaxBody cut and still
  // gives an answer with the kept bytes. Cancellation and curl's timeout both become TimeUp.
  if (rc != CURLE_OK && t.callbackErr) return t.callbackErr;
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.capped)) {
    if (lim.ctx->Done() || rc == CURLE_OPERATION_TIMEDOUT) return TimeUp(o, lim);
    return HopError(o, errbuf[0] ? errbuf : curl_easy_strerror(rc));
  }
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  t.resp.Status = static_cast<int>(status);
  HopAnswer answer{std::move(t.resp), {}};
  answer.resp.URL = o.url;
  answer.resp.ContentLength = AnnouncedLength(answer.resp.Header, !Streaming(l.req));
  char* location = nullptr;
  // The Location that curl would follow, resolved against the hop's URL; it stays empty when there
  // is no redirect.
  if (curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    answer.location = location;
  }
  return answer;
}

}  // namespace

// The ConnectTo list is built once per request and shared by all its hops. hop points into opts_,
// req and that list, all of which outlive the call to FollowRedirects.
Result<Response> CurlDoer::Do(const Request& req) {
  globalInit();
  Slist connectTo;
  for (const std::string& entry : opts_.ConnectTo) {
    curl_slist* next = curl_slist_append(connectTo.get(), entry.c_str());
    if (!next) return errors::New("out of memory");
    (void)connectTo.release();
    connectTo.reset(next);
  }
  CurlHopOptions hop{&opts_.CAFile, &req, connectTo.get()};
  return FollowRedirects(req, opts_.Timeout, {opts_.MaxRedirects, opts_.CheckRedirect},
                         [&hop](const Hop& h, const HopLimits& lim) { return send(h, lim, hop); });
}

}  // namespace veltrin::api
