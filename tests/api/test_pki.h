// A throw-away certificate authority and a server certificate for the given subject names
// (127.0.0.1 by default), made with the openssl tool in a temporary folder that is removed
// afterwards, and an HTTPS test server that presents that certificate.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace veltrin::testing {

class TestPKI {
public:
  // altNames in openssl's subjectAltName form, such as "IP:127.0.0.1,DNS:www.example.net".
  explicit TestPKI(const std::string& altNames = "IP:127.0.0.1") {
    char tmpl[] = "/tmp/veltrin-pki-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::ofstream(dir_ / "ext.cnf") << "subjectAltName=" << altNames
                                    << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    ok_ = makeCA("ca") && makeCA("other") &&
          run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
              "-out server.csr -subj /CN=test-server") &&
          run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
              "-extfile ext.cnf");
  }
  ~TestPKI() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestPKI(const TestPKI&) = delete;
  TestPKI& operator=(const TestPKI&) = delete;
  bool Ok() const { return ok_; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

private:
  bool run(const std::string& cmd) {
    return std::system(("cd " + dir_.string() + " && " + cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool makeCA(const std::string& name) {
    return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
               ".key -out " + name + ".pem -days 1 -subj /CN=" + name +
               " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  }
  std::filesystem::path dir_;
  bool ok_ = false;
};

inline std::unique_ptr<httplib::Server> tlsServer(const TestPKI& pki) {
  return std::make_unique<httplib::SSLServer>(pki.Path("server.pem").c_str(), pki.Path("server.key").c_str());
}

}  // namespace veltrin::testing
