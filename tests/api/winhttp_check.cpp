// The transport table against the WinHTTP Doer, run under Wine against transport_server.py:
//   winhttp_check.exe DIR   (DIR: the fixture's folder as a Windows path, holding ca.pem and ports)
// The test authority is trusted in the root store of the tier's own Wine prefix for the run only:
// it is removed again before the program ends. Prints one line per case; exit 1 when any fails.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "api/transport_cases.h"
#include "api/winhttp_doer.h"

namespace {

struct StoreClose {
  void operator()(HCERTSTORE s) const { CertCloseStore(s, 0); }
};
struct CertFree {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};

// The CA of the fixture in the local machine's root store while it lives.
class TrustedCA {
public:
  explicit TrustedCA(const std::string& pemPath) {
    std::ifstream in(pemPath);
    std::stringstream pem;
    pem << in.rdbuf();
    std::string text = pem.str();
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) return;
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                              nullptr, nullptr)) {
      return;
    }
    store_.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!store_) return;
    PCCERT_CONTEXT added = nullptr;
    if (CertAddEncodedCertificateToStore(store_.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         size, CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
      added_.reset(added);
    }
  }
  ~TrustedCA() {
    // CertDeleteCertificateFromStore frees the context it is given.
    if (added_) CertDeleteCertificateFromStore(added_.release());
  }
  bool Ok() const { return static_cast<bool>(added_); }

private:
  std::unique_ptr<void, StoreClose> store_;
  std::unique_ptr<const CERT_CONTEXT, CertFree> added_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrin;
  if (argc != 2) {
    std::fprintf(stderr, "usage: winhttp_check DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  int tls = 0, untrusted = 0, plain = 0;
  std::ifstream(dir + "\\ports") >> tls >> untrusted >> plain;
  TrustedCA ca(dir + "\\ca.pem");
  if (!plain || !ca.Ok()) {
    std::printf("FAIL cannot read the fixture in %s or trust its authority\n", dir.c_str());
    return 1;
  }
  api::WinHttpDoer doer;
  testing::TransportEnv env = testing::TransportEnv::FromPorts(tls, untrusted, plain);
  int failed = 0;
  for (const testing::TransportCase& c : testing::TransportCases()) {
    std::string why = c.run(doer, env);
    std::printf("%s %s%s%s\n", why.empty() ? "ok  " : "FAIL", c.name.c_str(), why.empty() ? "" : ": ", why.c_str());
    failed += why.empty() ? 0 : 1;
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}
