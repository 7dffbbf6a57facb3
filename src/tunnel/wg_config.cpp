/*
 * Parses WireGuard configuration text for a named tunnel into a WgConfig. A Parser walks the text
 * line by line, strips '#' comments and blank lines, and hands each key = value to the handler of
 * the current section; each section header resets the set of keys that may appear only once.
 * Errors from a line get its number and wrap ErrBadConfig. After the last line, finish checks
 * rules that span the text: one [Interface] with a PrivateKey, and a distinct PublicKey on every
 * peer. Hook commands are refused, since the tunnel runs none.
 */
#include "tunnel/wg_config.h"

#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "base/codec.h"

namespace veltrin::tunnel {

const Error ErrBadConfig = errors::New("invalid configuration");

namespace {

// An address as a configuration may write it: no zone (an interface-scoped address means nothing
// to the tunnel).
Result<base::Addr> parseIP(std::string_view text) {
  Result<base::Addr> a = base::ParseAddr(text);
  // A zoned address such as fe80::1%eth0 is refused even when ParseAddr accepts it.
  if (!a || !a->Zone().empty()) return errors::New("invalid IP address \"" + std::string(text) + "\"");
  return a;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::string_view> splitList(std::string_view v) {
  std::vector<std::string_view> out;
  while (true) {
    size_t comma = v.find(',');
    std::string_view item = trim(v.substr(0, comma));
    // Empty items are dropped: "a,,b," gives two items and an empty value gives none.
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) return out;
    v.remove_prefix(comma + 1);
  }
}

std::optional<std::uint64_t> parseUnsigned(std::string_view s, std::uint64_t max) {
  int base = 10;
  // A "0x" prefix selects hex; "0x" alone is not stripped and then fails on the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty() || s.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                : -1;
    if (d < 0) return std::nullopt;
    v = v * std::uint64_t(base) + std::uint64_t(d);
    // Checking against max after every digit keeps v at most max, and for the limits used here (at
    // most 0xffffffff) the next multiply cannot overflow.
    if (v > max) return std::nullopt;
  }
  return v;
}

// Letters, digits, '-', '.', '_' and '~' up to 253 characters; any other character, a space
// included, makes the item no search domain.
bool validSearchDomain(std::string_view d) {
  if (d.empty() || d.size() > 253) return false;
  for (char c : d) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~') {
      return false;
    }
  }
  return true;
}

// One parse run; every failure becomes "line N: reason".
class Parser {
public:
  Result<WgConfig> Run(std::string_view text, std::string_view name) {
    cfg_.name = std::string(name);
    // The name is checked before any line is read.
    if (!ValidTunnelName(name)) return errors::WithText(ErrBadConfig, "invalid tunnel name");
    int lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
      lineNo++;
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) nl = text.size();
      std::string_view line = text.substr(pos, nl - pos);
      pos = nl + 1;
      // '#' starts a comment anywhere on a line, so no value can contain '#'.
      if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
      line = trim(line);
      if (line.empty()) continue;
      if (Error e = parseLine(line)) {
        return errors::WithText(ErrBadConfig, "line " + std::to_string(lineNo) + ": " + e.Text());
      }
    }
    return finish();
  }

private:
  enum class Section { None, Interface, Peer };

  Error parseLine(std::string_view line) {
    // Headers match regardless of case; any other bracketed text, such as "[Peer]x", is an unknown
    // section.
    if (line.front() == '[') {
      std::string s = lower(line);
      if (s == "[interface]") {
        if (sawInterface_) return errors::New("more than one [Interface] section");
        sawInterface_ = true;
        section_ = Section::Interface;
      } else if (s == "[peer]") {
        section_ = Section::Peer;
        // Each [Peer] adds a peer and a matching false flag in peerKeys_, kept index for index so
        // finish can tell which peer lacked a PublicKey.
        cfg_.peers.emplace_back();
        peerKeys_.emplace_back();
      } else {
        return errors::New("unknown section " + std::string(line));
      }
      // Duplicate tracking is per section, so every peer may set its own PublicKey and Endpoint.
      seen_.clear();
      return {};
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return errors::New("expected key = value");
    std::string key = lower(trim(line.substr(0, eq)));
    std::string_view value = trim(line.substr(eq + 1));
    // Keys are lower-cased before dispatch, so PrivateKey and privatekey are one key; a line
    // without '=' before any section reports the missing '=' first.
    if (section_ == Section::None) return errors::New("key outside of a section");
    return section_ == Section::Interface ? interfaceKey(key, value) : peerKey(key, value);
  }

  // Keys that may appear once per section.
  Error once(const std::string& key) {
    // Address, DNS and AllowedIPs never pass through here, so repeating them appends to their
    // lists.
    if (!seen_.insert(key).second) return errors::New("duplicate key " + key);
    return {};
  }

  // Keys are base64 and must decode to exactly the key's size.
  static Error parseKey(std::string_view v, const char* what, WgKey& out) {
    Result<base::Bytes> b = base::DecodeBase64(v);
    if (!b || b->size() != out.size()) return errors::New(std::string("invalid ") + what);
    std::copy(b->begin(), b->end(), out.begin());
    return {};
  }

  static Error parsePrefixes(std::string_view v, std::vector<base::Prefix>& out) {
    for (std::string_view item : splitList(v)) {
      if (item.find('/') != std::string_view::npos) {
        Result<base::Prefix> p = base::ParsePrefix(item);
        if (!p) return errors::New("invalid prefix \"" + std::string(item) + "\"");
        out.push_back(*p);
        continue;
      }
      Result<base::Addr> a = parseIP(item);
      if (!a) return errors::New("invalid address \"" + std::string(item) + "\"");
      out.push_back(base::Prefix(*a, a->BitLen()));
    }
    return {};
  }

  Error interfaceKey(const std::string& key, std::string_view v) {
    WgInterface& i = cfg_.iface;
    if (key == "privatekey") {
      if (Error e = once(key)) return e;
      hasPrivateKey_ = true;
      return parseKey(v, "PrivateKey", i.privateKey);
    }
    if (key == "address") return parsePrefixes(v, i.addresses);
    if (key == "dns") {
      for (std::string_view item : splitList(v)) {
        if (Result<base::Addr> a = parseIP(item)) {
          i.dns.push_back(*a);
        } else if (validSearchDomain(item)) {
          i.dnsSearch.emplace_back(item);
        } else {
          return errors::New("invalid DNS entry \"" + std::string(item) + "\"");
        }
      }
      return {};
    }
    if (key == "mtu") {
      if (Error e = once(key)) return e;
      auto m = parseUnsigned(v, 65535);
      // 0 is accepted; any other MTU must lie in 576..65535.
      if (!m || (*m != 0 && *m < 576)) return errors::New("invalid MTU");
      i.mtu = std::uint16_t(*m);
      return {};
    }
    if (key == "listenport") {
      if (Error e = once(key)) return e;
      auto p = parseUnsigned(v, 65535);
      if (!p) return errors::New("invalid ListenPort");
      i.listenPort = std::uint16_t(*p);
      return {};
    }
    if (key == "fwmark") {
      if (Error e = once(key)) return e;
      // "off" leaves fwMark untouched, yet still counts as the one FwMark of the section.
      if (lower(v) == "off") return {};
      auto m = parseUnsigned(v, 0xffffffffu);
      if (!m) return errors::New("invalid FwMark");
      i.fwMark = std::uint32_t(*m);
      return {};
    }
    if (key == "table") {
      if (Error e = once(key)) return e;
      std::string t = lower(v);
      // "off" sets tableOff, "auto" changes nothing, and a table number must be non-zero.
      if (t == "off") {
        i.tableOff = true;
      } else if (t != "auto") {
        auto n = parseUnsigned(v, 0xffffffffu);
        if (!n || *n == 0) return errors::New("invalid Table");
        i.table = std::uint32_t(*n);
      }
      return {};
    }
    if (key == "saveconfig") {
      std::string s = lower(v);
      // SaveConfig is only validated; it changes nothing and may repeat.
      if (s != "true" && s != "false") return errors::New("invalid SaveConfig");
      return {};
    }
    if (key == "preup" || key == "postup" || key == "predown" || key == "postdown") {
      // Hook keys are an error rather than skipped, so a configuration that relies on them fails
      // to load.
      return errors::New(key + " is not supported: the tunnel runs no commands");
    }
    return errors::New("unknown key " + key + " in [Interface]");
  }

  Error peerKey(const std::string& key, std::string_view v) {
    WgPeer& p = cfg_.peers.back();
    if (key == "publickey") {
      if (Error e = once(key)) return e;
      peerKeys_.back() = true;
      return parseKey(v, "PublicKey", p.publicKey);
    }
    if (key == "presharedkey") {
      if (Error e = once(key)) return e;
      WgKey k{};
      if (Error e = parseKey(v, "PresharedKey", k)) return e;
      p.presharedKey = k;
      return {};
    }
    if (key == "allowedips") return parsePrefixes(v, p.allowedIPs);
    if (key == "endpoint") {
      if (Error e = once(key)) return e;
      return parseEndpoint(v, p);
    }
    if (key == "persistentkeepalive") {
      if (Error e = once(key)) return e;
      if (lower(v) == "off") return {};
      auto k = parseUnsigned(v, 65535);
      if (!k) return errors::New("invalid PersistentKeepalive");
      p.persistentKeepalive = std::uint16_t(*k);
      return {};
    }
    return errors::New("unknown key " + key + " in [Peer]");
  }

  static Error parseEndpoint(std::string_view v, WgPeer& p) {
    // The port follows the last colon, so an IPv6 host must be bracketed, as in [fd00::1]:51820; a
    // bare IPv6 address is refused rather than split at its last colon.
    size_t colon = v.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return errors::New("endpoint must be address:port");
    std::string_view host = v.substr(0, colon);
    if (host.front() == '[') {
      if (host.back() != ']') return errors::New("endpoint must be address:port");
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      return errors::New("an IPv6 endpoint needs square brackets");
    }
    Result<base::Addr> a = parseIP(host);
    if (!a) return errors::New("endpoint must be an IP address, not a name");
    auto port = parseUnsigned(v.substr(colon + 1), 65535);
    // Reached only when a port parsed, so colon + 1 lies within v; the leading-'0' test also
    // refuses padded ports like 051820 and hex ports like 0x1F.
    if (!port || *port == 0 || v[colon + 1] == '0') return errors::New("invalid endpoint port");
    p.endpoint = WgEndpoint{*a, std::uint16_t(*port)};
    return {};
  }

  // These checks run after the last line, so their errors carry no line number; peers are numbered
  // from 1 in file order.
  Result<WgConfig> finish() {
    if (!sawInterface_) return errors::WithText(ErrBadConfig, "no [Interface] section");
    if (!hasPrivateKey_) return errors::WithText(ErrBadConfig, "[Interface] has no PrivateKey");
    std::set<WgKey> keys;
    for (size_t n = 0; n < cfg_.peers.size(); n++) {
      if (!peerKeys_[n]) {
        return errors::WithText(ErrBadConfig, "peer " + std::to_string(n + 1) + " has no PublicKey");
      }
      // A second peer with an earlier peer's PublicKey is refused, naming the later one.
      if (!keys.insert(cfg_.peers[n].publicKey).second) {
        return errors::WithText(ErrBadConfig, "peer " + std::to_string(n + 1) + " repeats a PublicKey");
      }
    }
    return std::move(cfg_);
  }

  WgConfig cfg_;
  Section section_ = Section::None;
  bool sawInterface_ = false;
  bool hasPrivateKey_ = false;
  // One flag per peer in cfg_.peers, true once that peer set its PublicKey.
  std::vector<bool> peerKeys_;
  // Once-only keys seen in the current section; cleared at each header.
  std::set<std::string> seen_;
};

}  // namespace

bool ValidTunnelName(std::string_view name) {
  // One to 15 characters, and neither "." nor "..".
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '=' && c != '+' && c != '.' && c != '-') {
      return false;
    }
  }
  return true;
}

Result<WgConfig> ParseWgConfig(std::string_view text, std::string_view name) { return Parser().Run(text, name); }

}  // namespace veltrin::tunnel
