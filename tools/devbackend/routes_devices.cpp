// devices (list, register), devices/{id} (delete) and devices/{id}/config.
#include <charconv>

#include "api/models.h"
#include "devbackend/addresses.h"
#include "devbackend/replies.h"
#include "devbackend/server.h"
#include "policy/validate.h"

namespace veltrin::devbackend {
namespace {

// Sent as the interface MTU in every config.
constexpr int kMTU = 1420;
// Keepalive interval in seconds, sent as PersistentKeepalive for the server peer.
constexpr int kKeepalive = 25;
// Longest device name, in code points, after trimming.
constexpr size_t kMaxName = 64;

std::optional<std::int64_t> parseID(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Rejects trailing characters, zero, negative numbers and values beyond int64: "12a" and "0"
  // give nullopt, "007" gives 7.
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

void list(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  // The set of connected keys is read once and each device is then looked up in it.
  std::set<std::string> live = b.ConnectedKeys();
  base::OrderedJson out = base::OrderedJson::array();
  for (const DeviceRow& d : b.store().Devices(c->account.id)) out.push_back(DeviceJSON(d, live.contains(d.publicKey)));
  SendJSON(res, 200, out);
}

// Builds the extra members of a device-limit refusal, so the client can show which devices to
// remove.
base::OrderedJson limitDetails(const Account& a, const std::vector<DeviceRow>& devices) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const DeviceRow& d : devices) {
    base::OrderedJson e = base::OrderedJson::object();
    e["id"] = d.id;
    e["name"] = d.name;
    // A device without a platform gets JSON null rather than leaving the member out.
    e["platform"] = d.platform ? base::OrderedJson(*d.platform) : base::OrderedJson(nullptr);
    list.push_back(e);
  }
  base::OrderedJson extra = base::OrderedJson::object();
  extra["max_devices"] = a.maxDevices;
  extra["devices_used"] = devices.size();
  extra["devices"] = list;
  return extra;
}

void registerDevice(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  base::Json body;
  if (!ParseBody(req, res, body)) return;
  std::string name, publicKey;
  std::optional<std::string> platform;
  base::ObjectDecoder dec("device");
  dec.Member("name", name).Member("platform", platform).Member("public_key", publicKey);
  if (!DecodeBody(res, dec, body)) return;
  // Checked in order: platform length, key format, active subscription, then the store's own
  // checks.
  if (platform && platform->size() > 32) return SendValidation(res, "platform", "at most 32 characters", "too_long");

  if (!policy::ParseKey("public_key", publicKey)) return SendCode(res, 400, "invalid_public_key", c->lang);
  if (!c->account.subActive) return SendCode(res, 403, "subscription_inactive", c->lang);
  DeviceRow d;
  d.accountID = c->account.id;
  d.sessionID = c->session.id;
  // Spaces are trimmed first and the name is cut to 64 code points; a name that is empty
  // afterwards gets a default in the reply language.
  d.name = api::cutCodePoints(api::trimSpace(name), kMaxName);
  if (d.name.empty()) d.name = c->lang == "sv" ? "Enhet" : "Device";
  d.platform = platform;
  d.publicKey = publicKey;
  d.createdVia = "app";
  d.createdAt = b.Now();
  // The store picks a free tunnel address, avoiding those in ForeignAddresses, and enforces the
  // plan's device limit on the same insert.
  Store::InsertResult r = b.store().InsertDevice(d, b.ForeignAddresses(), c->account.maxDevices);
  switch (r.outcome) {
    case Store::Insert::KeyExists:
      // The same key again from its own account is the answer to a retried request.
      // Its peers are set again, in case the first attempt's server update was cut off.
      if (r.device.accountID != c->account.id) return SendCode(res, 409, "public_key_in_use", c->lang);
      b.PutOnServers(r.device);
      // The stored device is returned, so a name or platform sent on the retry is not applied; it
      // is marked not connected.
      return SendJSON(res, 200, DeviceJSON(r.device, false));
    case Store::Insert::LimitReached:
      return SendCode(res, 403, "device_limit_reached", c->lang,
                      limitDetails(c->account, b.store().Devices(c->account.id)));
    case Store::Insert::PoolFull:
      return SendCode(res, 409, "address_pool_exhausted", c->lang);
    case Store::Insert::Added:
      break;
  }
  const DeviceRow& added = r.device;
  b.PutOnServers(added);
  SendJSON(res, 201, DeviceJSON(added, false));
}

std::optional<DeviceRow> ownDevice(Backend& b, const Caller& c, const httplib::Request& req, httplib::Response& res) {
  // matches[1] is the digits captured by the route pattern.
  std::optional<std::int64_t> id = parseID(req.matches[1].str());
  std::optional<DeviceRow> d = id ? b.store().DeviceByID(*id) : std::nullopt;
  // Another account's device gets the same 404 as a missing one, so other accounts' IDs are not
  // revealed.
  if (!d || d->accountID != c.account.id) {
    SendCode(res, 404, "not_found", c.lang);
    return std::nullopt;
  }
  return d;
}

void removeDevice(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  std::optional<DeviceRow> d = ownDevice(b, *c, req, res);
  if (!d) return;
  b.RemoveDevices({*d});
  SendNoContent(res);
}

// Renders the config as a wg-quick text; the private key line is left as a comment because the
// server never has that key.
std::string wgQuick(const api::DeviceConfig& cfg) {
  std::string dns;
  // Servers list several DNS addresses joined with ", ", although the config below sets only one.
  for (const std::string& s : cfg.Interface.DNS) dns += (dns.empty() ? "" : ", ") + s;
  return "[Interface]\n# PrivateKey = the private key this device keeps\nAddress = " + cfg.Interface.Address +
         "\nDNS = " + dns + "\nMTU = " + std::to_string(cfg.Interface.MTU) +
         "\n\n[Peer]\nPublicKey = " + cfg.Peer.PublicKey + "\nEndpoint = " + cfg.Peer.Endpoint +
         "\nAllowedIPs = 0.0.0.0/0, ::/0\n" + "PersistentKeepalive = " + std::to_string(cfg.Peer.PersistentKeepalive) +
         "\n";
}

void config(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  std::optional<DeviceRow> d = ownDevice(b, *c, req, res);
  if (!d) return;
  // Checked in order: device ownership, server_id present and positive, server exists,
  // subscription active, server online.
  if (!req.has_param("server_id")) return SendValidation(res, "server_id", "field required", "missing");
  std::optional<std::int64_t> serverID = parseID(req.get_param_value("server_id"));
  if (!serverID) return SendValidation(res, "server_id", "must be a positive integer", "int_parsing");
  std::optional<ServerRow> s = b.store().Server(*serverID);
  if (!s) return SendCode(res, 404, "not_found", c->lang);
  if (!c->account.subActive) return SendCode(res, 403, "subscription_inactive", c->lang);
  if (s->offline) return SendCode(res, 409, "server_offline", c->lang);
  api::DeviceConfig cfg;
  cfg.ServerID = s->id;
  // The device's stored tunnel address, always as a single-host /32.
  cfg.Interface.Address = FormatIPv4(d->address) + "/32";
  cfg.Interface.DNS = {s->dns};
  cfg.Interface.MTU = kMTU;
  cfg.Peer.PublicKey = s->publicKey;
  cfg.Peer.Endpoint = s->endpoint;
  cfg.Peer.AllowedIPs = {"0.0.0.0/0", "::/0"};
  cfg.Peer.PersistentKeepalive = kKeepalive;
  cfg.WgQuick = wgQuick(cfg);
  SendJSON(res, 200, api::ToJSON(cfg));
}

}  // namespace

base::OrderedJson DeviceJSON(const DeviceRow& d, bool connected) {
  api::Device out;
  out.ID = d.id;
  out.Name = d.name;
  out.PublicKey = d.publicKey;
  out.Address = FormatIPv4(d.address) + "/32";
  out.Platform = d.platform;
  out.CreatedVia = d.createdVia;
  out.CreatedAt = api::Time::FromUnix(d.createdAt);
  out.ConnectedNow = connected;
  return api::ToJSON(out);
}

void InstallDeviceRoutes(httplib::Server& http, Backend& b) {
  using Q = const httplib::Request&;
  using R = httplib::Response&;
  http.Get("/api/v1/devices", [&b](Q q, R r) { list(b, q, r); });
  http.Post("/api/v1/devices", [&b](Q q, R r) { registerDevice(b, q, r); });
  // Bounded repetitions only: the path is matched by std::regex, which recurses per character.
  http.Delete(R"(/api/v1/devices/([0-9]{1,18}))", [&b](Q q, R r) { removeDevice(b, q, r); });
  http.Get(R"(/api/v1/devices/([0-9]{1,18})/config)", [&b](Q q, R r) { config(b, q, r); });
}

}  // namespace veltrin::devbackend
