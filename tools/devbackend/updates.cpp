// Update hosting: the files of the current feed ("good", "tampered" or "tampered-package"), each
// a folder under the updates directory, served under /downloads/ on every host name.
#include <filesystem>

#include "base/files.h"
#include "devbackend/replies.h"
#include "devbackend/server.h"

namespace veltrin::devbackend {
namespace {

constexpr size_t kMaxFile = 256u << 20;

bool safeSegment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void serve(Backend& b, const httplib::Request& req, httplib::Response& res) {
  const std::string& root = b.options().updatesDir;
  if (root.empty()) return SendDetailText(res, 404, "Not Found");
  // The path is checked one segment at a time, so nothing outside the feed can be named.
  std::filesystem::path file = std::filesystem::path(root) / b.UpdateFeed();
  std::string_view rest = req.path;
  rest.remove_prefix(1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (!safeSegment(seg)) return SendDetailText(res, 404, "Not Found");
    file /= std::string(seg);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return SendDetailText(res, 404, "Not Found");
  Result<std::string> data = base::ReadFile(file, kMaxFile);
  if (!data) return SendDetailText(res, 404, "Not Found");
  std::string type = file.extension() == ".json" ? "application/json" : "application/octet-stream";
  res.status = 200;
  res.set_content(std::move(*data), type.c_str());
}

}  // namespace

void InstallUpdateRoutes(httplib::Server& http, Backend& b) {
  http.Get(R"(/downloads/[A-Za-z0-9._/-]{1,200})",
           [&b](const httplib::Request& q, httplib::Response& r) { serve(b, q, r); });
}

}  // namespace veltrin::devbackend
