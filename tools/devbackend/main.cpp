// veltrin-devbackend: the development backend.
//   veltrin-devbackend --listen ADDR:PORT --data DIR [--seed FILE] [--servers FILE]
//                      [--tls-cert FILE --tls-key FILE] [--ctl SOCKET] [--updates DIR]
//                      [--access-ttl SECONDS]
//   veltrin-devbackend ctl --socket SOCKET COMMAND [ARG]
//   veltrin-devbackend hash-password        (reads the password from standard input)
//   veltrin-devbackend make-feed --out DIR --key FILE [--version V] [--host NAME] [--package DEB]
//                      (writes the signed update feeds, with DEB, a Debian package of release
//                      V, as the Linux installer; prints the public key in hex)
// Without TLS it listens on loopback only.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "devbackend/crypto.h"
#include "devbackend/ctl.h"
#include "devbackend/feed.h"
#include "devbackend/server.h"

namespace {

using veltrin::devbackend::Options;

// Prints the synopsis of all four forms to standard error and returns 2, which callers pass
// straight back as the exit status for a bad command line.
int usage() {
  std::fprintf(
      stderr,
      "usage: veltrin-devbackend --listen ADDR:PORT --data DIR [--seed FILE] [--servers FILE]\n"
      "         [--tls-cert FILE --tls-key FILE] [--ctl SOCKET] [--updates DIR] [--access-ttl SECONDS]\n"
      "       veltrin-devbackend ctl --socket SOCKET COMMAND [ARG]\n"
      "       veltrin-devbackend hash-password < password\n"
      "       veltrin-devbackend make-feed --out DIR --key FILE [--version V] [--host NAME] [--package DEB]\n");
  return 2;
}

bool loopback(const std::string& host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

// Reads the arguments as flag/value pairs, filling o and putting the control socket path in ctl;
// any unknown flag, a flag without a value, or an unparsable number makes it return false.
bool parse(const std::vector<std::string>& a, Options& o, std::string& ctl) {
  for (size_t i = 0; i < a.size(); i += 2) {
    // An odd number of arguments means the last flag has no value, so the whole line is refused.
    if (i + 1 >= a.size()) return false;
    const std::string& k = a[i];
    const std::string& v = a[i + 1];
    if (k == "--listen") {
      // Splits at the last colon so an IPv6 host keeps its own colons: "::1:8080" gives host "::1"
      // and port 8080.
      size_t colon = v.rfind(':');
      if (colon == std::string::npos) return false;
      o.listenHost = v.substr(0, colon);
      try {
        o.listenPort = std::stoi(v.substr(colon + 1));
      } catch (const std::exception&) {
        return false;
      }
    } else if (k == "--data")
      o.dataDir = v;
    else if (k == "--seed")
      o.seedFile = v;
    else if (k == "--servers")
      o.serversFile = v;
    else if (k == "--tls-cert")
      o.tlsCert = v;
    else if (k == "--tls-key")
      o.tlsKey = v;
    else if (k == "--updates")
      o.updatesDir = v;
    else if (k == "--ctl")
      ctl = v;
    else if (k == "--access-ttl") {
      try {
        o.accessTTL = std::stoll(v);
      } catch (const std::exception&) {
        return false;
      }
    } else
      return false;
  }
  // Also rejects an empty argument list (no data directory), a certificate given without a key or
  // a key without a certificate, and an access TTL that is zero or negative.
  return !o.dataDir.empty() && o.tlsCert.empty() == o.tlsKey.empty() && o.accessTTL > 0;
}

int makeFeed(const std::vector<std::string>& a) {
  veltrin::devbackend::FeedOptions o;
  // The loop stops before an unpaired last argument; the size check below then refuses that case.
  for (size_t i = 0; i + 1 < a.size(); i += 2) {
    if (a[i] == "--out")
      o.outDir = a[i + 1];
    else if (a[i] == "--key")
      o.keyFile = a[i + 1];
    else if (a[i] == "--version")
      o.version = a[i + 1];
    else if (a[i] == "--host")
      o.host = a[i + 1];
    else if (a[i] == "--package")
      o.debPackage = a[i + 1];
    else
      return usage();
  }
  if (o.outDir.empty() || o.keyFile.empty() || a.size() % 2 != 0) return usage();
  // On success the result holds the feed's public key in hex, which is printed to standard output
  // as the command's only output.
  veltrin::Result<std::string> pub = veltrin::devbackend::MakeFeeds(o);
  if (!pub) {
    std::fprintf(stderr, "veltrin-devbackend: %s\n", pub.error().Text().c_str());
    return 1;
  }
  std::printf("%s\n", pub->c_str());
  return 0;
}

// Set only after the socket is bound, so the signal handler has nothing to stop before then.
veltrin::devbackend::Backend* running = nullptr;

void onSignal(int) {
  // Asks the backend to stop, which lets the Serve call at the end of main return.
  if (running) running->Stop();
}

}  // namespace

int main(int argc, char** argv) {
  // The subcommands are tried before the server's flags are parsed, so "hash-password",
  // "make-feed" and "ctl" must come first.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "hash-password") {
    std::string pw;
    std::getline(std::cin, pw);
    std::printf("%s\n", veltrin::devbackend::HashPassword(pw).c_str());
    return 0;
  }
  if (!args.empty() && args[0] == "make-feed") return makeFeed({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "ctl") {
    // Needs at least "ctl --socket SOCKET COMMAND"; everything after the socket path goes to the
    // control client.
    if (args.size() < 4 || args[1] != "--socket") return usage();
    return veltrin::devbackend::RunControlClient(args[2], {args.begin() + 3, args.end()});
  }
  Options opts;
  std::string ctlPath;
  if (!parse(args, opts, ctlPath)) return usage();
  // Without a certificate the server only starts on a loopback host.
  if (opts.tlsCert.empty() && !loopback(opts.listenHost)) {
    std::fprintf(stderr, "veltrin-devbackend: without TLS only a loopback address may be used\n");
    return 2;
  }
  auto backend = veltrin::devbackend::Backend::Create(opts);
  if (!backend) {
    std::fprintf(stderr, "veltrin-devbackend: %s\n", backend.error().Text().c_str());
    return 1;
  }
  std::unique_ptr<veltrin::devbackend::ControlServer> ctl;
  if (!ctlPath.empty()) {
    // The control server takes the backend by reference, so it is declared after the backend and
    // destroyed before it when main returns.
    ctl = std::make_unique<veltrin::devbackend::ControlServer>(**backend, ctlPath);
    if (veltrin::Error e = ctl->Start()) {
      std::fprintf(stderr, "veltrin-devbackend: %s\n", e.Text().c_str());
      return 1;
    }
  }
  // Binding happens after the control socket starts; the port it returns is the one reported in
  // the log line below.
  veltrin::Result<int> port = (*backend)->Bind();
  if (!port) {
    std::fprintf(stderr, "veltrin-devbackend: %s\n", port.error().Text().c_str());
    return 1;
  }
  running = backend->get();
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::fprintf(stderr, "veltrin-devbackend: listening on %s:%d\n", opts.listenHost.c_str(), *port);
  // Serve blocks until the server stops; its result becomes exit status 0 or 1.
  return (*backend)->Serve() ? 0 : 1;
}
