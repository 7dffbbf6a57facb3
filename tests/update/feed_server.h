// HTTPS test servers standing in for the update hosts and a foreign host: the update client
// reaches them under their real names through CONNECT_TO mappings to loopback, so addresses,
// certificates and the redirect policy work exactly as in the field. Every request is logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "api/curl_doer.h"
#include "api/test_pki.h"
#include "api/test_server.h"

namespace veltrin::testing {

class FeedServers {
public:
  FeedServers() {
    for (auto* s : {&update_, &foreign_}) {
      // Logged before the handler runs, so the log is complete when the client has its answer.
      s->Srv().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lk(mu_);
        log_.push_back(req.get_header_value("Host") + req.path);
        return httplib::Server::HandlerResponse::Unhandled;
      });
    }
  }
  bool Ok() const { return pki_.Ok(); }
  // Serves www.veltrin.net and account.veltrin.net.
  httplib::Server& Update() { return update_.Srv(); }
  // Serves evil.example.
  httplib::Server& Foreign() { return foreign_.Srv(); }
  void Start() {
    update_.Start();
    foreign_.Start();
  }
  api::CurlOptions Options() const {
    api::CurlOptions o;
    o.CAFile = pki_.Path("ca.pem");
    const std::string u = std::to_string(update_.Port()), f = std::to_string(foreign_.Port());
    o.ConnectTo = {"www.veltrin.net:443:127.0.0.1:" + u, "account.veltrin.net:443:127.0.0.1:" + u,
                   "evil.example:443:127.0.0.1:" + f};
    return o;
  }
  // "host/path" of every request so far, in order.
  std::vector<std::string> Log() {
    std::lock_guard lk(mu_);
    return log_;
  }

private:
  TestPKI pki_{"DNS:www.veltrin.net,DNS:account.veltrin.net,DNS:evil.example"};
  TestServer update_{tlsServer(pki_)};
  TestServer foreign_{tlsServer(pki_)};
  std::mutex mu_;
  std::vector<std::string> log_;
};

}  // namespace veltrin::testing
