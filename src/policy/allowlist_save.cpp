// Writing the effective allowlist back to disk.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "policy/allowlist.h"

namespace veltrin::policy {
namespace {

// Members are written in the order decodeList reads them. hosts and ips are always arrays,
// possibly empty; ports, peer_keys and resolve_at_install are left out when empty.
base::OrderedJson toJSON(const List& l) {
  base::OrderedJson j = base::OrderedJson::object();
  j["version"] = l.Version;
  j["tunnel_pool"] = l.TunnelPool;
  j["hosts"] = base::OrderedJson::array();
  for (const std::string& h : l.Hosts) j["hosts"].push_back(h);
  j["ips"] = base::OrderedJson::array();
  for (const std::string& ip : l.IPs) j["ips"].push_back(ip);
  if (!l.Ports.empty()) j["ports"] = l.Ports;
  if (!l.PeerKeys.empty()) j["peer_keys"] = l.PeerKeys;
  if (!l.ResolveAtInstall.empty()) j["resolve_at_install"] = l.ResolveAtInstall;
  base::PutOmitEmpty(j, "updated_at", l.UpdatedAt);
  return j;
}

}  // namespace

veltrin::Error List::Save(const std::filesystem::path& path) {
  // UpdatedAt and IPs change before anything is written, so they stay changed even when the write
  // fails.
  UpdatedAt = base::FormatUTC(std::chrono::system_clock::now());
  IPs.clear();
  for (const Addr& a : ips_) IPs.push_back(a.String());
  std::sort(IPs.begin(), IPs.end());
  std::string data = base::MarshalIndent(toJSON(*this)) + "\n";
  // A bare file name has no parent, so no folder is created.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return errors::New("mkdir " + path.parent_path().string() + ": " + ec.message());
  }
  return base::WriteFileAtomic(path, data);
}

}  // namespace veltrin::policy
