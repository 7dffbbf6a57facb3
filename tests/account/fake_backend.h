// A small stateful backend on loopback for enrolment tests: it lists, registers and configures
// devices, can be told to refuse the next registrations or configurations with given codes,
// and logs every request it sees.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/models.h"
#include "api/test_server.h"

namespace veltrin::testing {

// Every handler and accessor takes mu, because httplib serves requests on its own threads while
// the test reads and changes the state.
class FakeBackend {
public:
  FakeBackend() {
    auto& s = server.Srv();
    // Logs "METHOD path" without the query string, then returns Unhandled so normal routing still
    // runs.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lk(mu);
      log.push_back(req.method + " " + req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get("/api/v1/devices", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lk(mu);
      // Any status other than 200 set by FailDeviceList gives a refusal with no error code.
      if (listStatus != 200) return refuse(res, listStatus, "");
      base::OrderedJson list = base::OrderedJson::array();
      for (const auto& [id, d] : devices) list.push_back(api::ToJSON(d));
      res.set_content(base::Marshal(list), "application/json");
    });
    s.Post("/api/v1/devices", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      lastBody = req.body;
      // Queued refusals are used one per request, in order. device_limit_reached answers 403 and
      // every other code answers 409.
      if (!registerRefusals.empty()) {
        std::string code = registerRefusals.front();
        registerRefusals.pop_front();
        return refuse(res, code == "device_limit_reached" ? 403 : 409, code);
      }
      base::Json body = base::ParseJSON(req.body).value();
      api::Device d;
      d.ID = nextID++;
      d.Name = body.value("name", "");
      d.PublicKey = body.value("public_key", "");
      d.Platform = body.value("platform", "");
      d.Address = "10.66.0." + std::to_string(d.ID) + "/32";
      devices[d.ID] = d;
      res.status = 201;
      res.set_content(base::Marshal(api::ToJSON(d)), "application/json");
    });
    s.Get(R"(/api/v1/devices/(\d+)/config)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      std::int64_t id = std::stoll(req.matches[1]);
      // A queued refusal answers 404 even for a known device and uses up one refusal. An unknown
      // device also gets 404 with "not_found".
      if (!configRefusals.empty() || !devices.count(id)) {
        if (!configRefusals.empty()) configRefusals.pop_front();
        return refuse(res, 404, "not_found");
      }
      api::DeviceConfig cfg;
      // With server_id=3 the endpoint becomes "vpn3.test:51820".
      cfg.ServerID = std::stoll(req.get_param_value("server_id"));
      cfg.Interface = {devices[id].Address, {"10.66.0.1"}, 1420};
      cfg.Peer = {"SERVERKEY", "vpn" + std::to_string(cfg.ServerID) + ".test:51820", {"0.0.0.0/0", "::/0"}, 25};
      res.set_content(base::Marshal(api::ToJSON(cfg)), "application/json");
    });
    s.Post("/api/v1/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      lastBody = req.body;
      res.status = 204;
    });
    s.Delete("/api/v1/account", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      lastBody = req.body;
      // A non-empty deleteRefusal answers 403 with that code; an empty one accepts the deletion.
      if (!deleteRefusal.empty()) return refuse(res, 403, deleteRefusal);
      res.status = 204;
    });
    server.Start();
  }

  std::string URL() const { return server.URL(); }

  // Adds a device as if registered earlier.
  void Add(std::int64_t id, const std::string& publicKey) {
    std::lock_guard lk(mu);
    api::Device d;
    d.ID = id;
    d.PublicKey = publicKey;
    devices[id] = d;
  }
  std::vector<std::string> Log() {
    std::lock_guard lk(mu);
    return log;
  }
  // The body of the last registration, logout or account deletion.
  std::string LastBody() {
    std::lock_guard lk(mu);
    return lastBody;
  }
  void ClearLog() {
    std::lock_guard lk(mu);
    log.clear();
  }
  void RefuseRegistrations(std::vector<std::string> codes) {
    std::lock_guard lk(mu);
    registerRefusals.assign(codes.begin(), codes.end());
  }
  void RefuseConfigurations(int n) {
    std::lock_guard lk(mu);
    // Queues n "not_found" refusals, used up by the next n config requests.
    configRefusals.assign(static_cast<size_t>(n), "not_found");
  }
  void FailDeviceList(int status) {
    std::lock_guard lk(mu);
    listStatus = status;
  }
  void RefuseDeletion(const std::string& code) {
    std::lock_guard lk(mu);
    deleteRefusal = code;
  }

private:
  // The body is {"detail":{"message":"refused","error":code}}, with "error" left out when code is
  // empty.
  static void refuse(httplib::Response& res, int status, const std::string& code) {
    res.status = status;
    base::OrderedJson detail{{"message", "refused"}};
    if (!code.empty()) detail["error"] = code;
    res.set_content(base::Marshal(base::OrderedJson{{"detail", detail}}), "application/json");
  }

  std::mutex mu;
  std::map<std::int64_t, api::Device> devices;
  std::int64_t nextID = 100;
  std::deque<std::string> registerRefusals, configRefusals;
  std::string deleteRefusal;
  int listStatus = 200;
  std::vector<std::string> log;
  std::string lastBody;
  TestServer server;  // last: stops before the state its handlers use goes away
};

}  // namespace veltrin::testing
