/*
 * Implements Rtnl over a libmnl socket. Each operation builds one request in a Msg: the netlink
 * header, then the fixed header of its kind (ifinfomsg, ifaddrmsg, rtmsg or fib_rule_hdr), then
 * attributes. roundTrip stamps a fresh sequence number, sends the request and feeds every reply
 * buffer to a callback. The dump callbacks (addrCb, routeCb, ruleCb) filter the replies by family
 * and interface and append to the dump struct passed as data, which the public method then
 * returns. Notifications from the bound multicast groups are read separately, without blocking, by
 * DrainNotifications and DrainNotices.
 */
#include "platform/linux/netlink.h"

#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <libmnl/libmnl.h>
#include <optional>
#include <vector>

namespace veltrin::platform::linux {

using base::Addr;
using base::Prefix;
using tunnel::Family;

const Error ErrNoSuchInterface = errors::New("no such interface");

namespace {

// Size of each receive buffer; a dump arrives in as many reads of up to this size as it takes.
constexpr size_t kBufSize = 32768;

int af(Family f) { return f == Family::V4 ? AF_INET : AF_INET6; }
int af(const Addr& a) { return a.Is4() ? AF_INET : AF_INET6; }

// The address as the kernel takes it: 4 bytes for IPv4, 16 for IPv6.
const std::uint8_t* rawBytes(const Addr& a) { return a.As16().data() + (a.Is4() ? 12 : 0); }
// Adding 12 skips the mapped prefix of the 16-byte form, so an IPv4 address gives its last four
// bytes and rawSize 4; IPv6 gives all 16.
size_t rawSize(const Addr& a) { return a.Is4() ? 4 : 16; }

// The family's unspecified address.
Addr unspecified(int family) { return family == AF_INET ? Addr::From4(0) : Addr::From16({}); }

// Reads errno when called, so it has to run before anything else can change errno.
Error sysError(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

// An attribute whose payload length does not match the family (for example 16 bytes under AF_INET)
// yields none, and the callers then skip the message.
std::optional<Addr> addrFrom(const nlattr* a, int family) {
  const size_t size = family == AF_INET ? 4 : 16;
  if (mnl_attr_get_payload_len(a) != size) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(mnl_attr_get_payload(a));
  if (family == AF_INET) return Addr::From4(p[0], p[1], p[2], p[3]);
  std::array<std::uint8_t, 16> b;
  std::memcpy(b.data(), p, 16);
  return Addr::From16(b);
}

// Collects a message's attributes by type (the valid ones up to maxType).
struct Attrs {
  // Indexed by attribute type; an attribute type that appears twice keeps the last one seen.
  std::vector<const nlattr*> byType;
  explicit Attrs(size_t maxType) : byType(maxType + 1, nullptr) {}
  const nlattr* operator[](size_t t) const { return t < byType.size() ? byType[t] : nullptr; }
};

int collectAttr(const nlattr* a, void* data) {
  auto* attrs = static_cast<Attrs*>(data);
  uint16_t t = mnl_attr_get_type(a);
  // Types above maxType are dropped, and operator[] answers nullptr for them, so callers can test
  // any type without a bounds check.
  if (t < attrs->byType.size()) attrs->byType[t] = a;
  return MNL_CB_OK;
}

Attrs parseAttrs(const nlmsghdr* nlh, size_t headerSize, size_t maxType) {
  Attrs attrs(maxType);
  // headerSize skips the fixed header of the message kind so that parsing starts at the first
  // attribute.
  mnl_attr_parse(nlh, unsigned(headerSize), collectAttr, &attrs);
  return attrs;
}

struct AddrDump {
  int ifindex;
  int family;
  std::vector<Prefix> out;
};

int addrCb(const nlmsghdr* nlh, void* data) {
  auto* d = static_cast<AddrDump*>(data);
  const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
  // A dump may return addresses of every interface, so the wanted interface and family are
  // filtered here.
  if (int(ifa->ifa_index) != d->ifindex || ifa->ifa_family != d->family) return MNL_CB_OK;
  Attrs a = parseAttrs(nlh, sizeof(ifaddrmsg), IFA_MAX);
  // IFA_LOCAL comes first because on point-to-point links IFA_ADDRESS holds the peer's address;
  // when only IFA_ADDRESS is present, that is used.
  const nlattr* addr = a[IFA_LOCAL] ? a[IFA_LOCAL] : a[IFA_ADDRESS];
  if (!addr) return MNL_CB_OK;
  if (auto ip = addrFrom(addr, d->family)) d->out.push_back(Prefix(*ip, ifa->ifa_prefixlen));
  return MNL_CB_OK;
}

struct RouteDump {
  int family;
  std::vector<NlRoute> out;
};

int routeCb(const nlmsghdr* nlh, void* data) {
  auto* d = static_cast<RouteDump*>(data);
  const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
  if (rtm->rtm_family != d->family) return MNL_CB_OK;
  Attrs a = parseAttrs(nlh, sizeof(rtmsg), RTA_MAX);
  NlRoute r;
  Addr dst = unspecified(d->family);
  if (a[RTA_DST]) {
    auto ip = addrFrom(a[RTA_DST], d->family);
    if (!ip) return MNL_CB_OK;
    dst = *ip;
  }
  r.destination = Prefix(dst, rtm->rtm_dst_len);
  r.hasGateway = a[RTA_GATEWAY] != nullptr || a[RTA_VIA] != nullptr;
  // RTA_TABLE holds the full 32-bit table id; the header byte is only used when the attribute is
  // absent.
  r.table = a[RTA_TABLE] ? mnl_attr_get_u32(a[RTA_TABLE]) : rtm->rtm_table;
  r.outputInterface = a[RTA_OIF] ? int(mnl_attr_get_u32(a[RTA_OIF])) : 0;
  r.protocol = rtm->rtm_protocol;
  r.type = rtm->rtm_type;
  d->out.push_back(r);
  return MNL_CB_OK;
}

struct RuleDump {
  int family;
  std::vector<NlRule> out;
};

int ruleCb(const nlmsghdr* nlh, void* data) {
  auto* d = static_cast<RuleDump*>(data);
  const auto* frh = static_cast<const fib_rule_hdr*>(mnl_nlmsg_get_payload(nlh));
  if (frh->family != d->family) return MNL_CB_OK;
  Attrs a = parseAttrs(nlh, sizeof(fib_rule_hdr), FRA_MAX);
  NlRule r;
  r.family = d->family == AF_INET ? Family::V4 : Family::V6;
  r.priority = a[FRA_PRIORITY] ? mnl_attr_get_u32(a[FRA_PRIORITY]) : 0;
  r.table = a[FRA_TABLE] ? mnl_attr_get_u32(a[FRA_TABLE]) : frh->table;
  r.fwmark = a[FRA_FWMARK] ? mnl_attr_get_u32(a[FRA_FWMARK]) : 0;
  r.invert = (frh->flags & FIB_RULE_INVERT) != 0;
  // Only an explicit value of 0 counts as suppressDefault; a missing attribute or any other length
  // does not.
  r.suppressDefault = a[FRA_SUPPRESS_PREFIXLEN] && mnl_attr_get_u32(a[FRA_SUPPRESS_PREFIXLEN]) == 0;
  d->out.push_back(r);
  return MNL_CB_OK;
}

int ignoreCb(const nlmsghdr*, void*) { return MNL_CB_OK; }

// A request buffer with its header.
struct Msg {
  // Zeroed, so fixed headers and flags start cleared; the extra header has to be added before any
  // attribute, because both are appended at the current message length.
  alignas(nlmsghdr) char buf[1024] = {};
  nlmsghdr* nlh;
  Msg(uint16_t type, uint16_t flags) : nlh(mnl_nlmsg_put_header(buf)) {
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = uint16_t(NLM_F_REQUEST | flags);
  }
  template <class T>
  T* extra() {
    return static_cast<T*>(mnl_nlmsg_put_extra_header(nlh, sizeof(T)));
  }
  void putAddr(uint16_t type, const Addr& a) { mnl_attr_put(nlh, type, rawSize(a), rawBytes(a)); }
};

}  // namespace

// portId_ is the address the kernel assigned at bind, and roundTrip uses it to accept only replies
// addressed to this socket.
Rtnl::Rtnl(mnl_socket* nl) : nl_(nl), portId_(mnl_socket_get_portid(nl)) {}

Rtnl::~Rtnl() { mnl_socket_close(nl_); }

Result<std::unique_ptr<Rtnl>> Rtnl::Open(unsigned groups) {
  mnl_socket* nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!nl) return sysError("netlink socket");
  // On failure the error is built before mnl_socket_close so that errno still describes the bind.
  if (mnl_socket_bind(nl, groups, MNL_SOCKET_AUTOPID) < 0) {
    Error e = sysError("netlink bind");
    mnl_socket_close(nl);
    return e;
  }
  return std::unique_ptr<Rtnl>(new Rtnl(nl));
}

int Rtnl::Fd() const { return mnl_socket_get_fd(nl_); }

Error Rtnl::roundTrip(void* msg, int (*cb)(const nlmsghdr*, void*), void* data) {
  auto* nlh = static_cast<nlmsghdr*>(msg);
  // Each request gets a new sequence number; mnl_cb_run checks replies against it and portId_.
  nlh->nlmsg_seq = ++seq_;
  if (mnl_socket_sendto(nl_, nlh, nlh->nlmsg_len) < 0) return sysError("netlink send");
  std::vector<char> buf(kBufSize);
  while (true) {
    ssize_t n = mnl_socket_recvfrom(nl_, buf.data(), buf.size());
    if (n < 0) return sysError("netlink receive");
    // mnl_cb_run returns MNL_CB_STOP on the acknowledgement or the end of a dump, a negative value
    // with errno set on a netlink error, and MNL_CB_OK when more parts must be read.
    int ret = mnl_cb_run(buf.data(), size_t(n), nlh->nlmsg_seq, portId_, cb, data);
    if (ret < 0) return errors::New(std::strerror(errno));
    if (ret == MNL_CB_STOP) return {};
  }
}

Result<int> Rtnl::LinkIndex(const std::string& name) {
  // if_nametoindex answers 0 when no interface has the name.
  unsigned idx = if_nametoindex(name.c_str());
  if (idx == 0) return errors::WithText(ErrNoSuchInterface, "no such interface " + name);
  return int(idx);
}

Error Rtnl::SetLinkUp(int ifindex, std::uint32_t mtu) {
  Msg m(RTM_NEWLINK, NLM_F_ACK);
  auto* ifi = m.extra<ifinfomsg>();
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = ifindex;
  ifi->ifi_flags = IFF_UP;
  // ifi_change masks the flags, so only IFF_UP changes and the interface's other flags stay as
  // they are.
  ifi->ifi_change = IFF_UP;
  if (mtu != 0) mnl_attr_put_u32(m.nlh, IFLA_MTU, mtu);
  return roundTrip(m.nlh, ignoreCb, nullptr);
}

Result<std::vector<Prefix>> Rtnl::Addresses(int ifindex, Family family) {
  Msg m(RTM_GETADDR, NLM_F_DUMP);
  m.extra<ifaddrmsg>()->ifa_family = uint8_t(af(family));
  AddrDump d{ifindex, af(family), {}};
  if (Error e = roundTrip(m.nlh, addrCb, &d)) return e;
  return d.out;
}

Error Rtnl::AddAddress(int ifindex, const Prefix& p) {
  // CREATE with REPLACE means an address that is already present is replaced instead of failing
  // with EEXIST.
  Msg m(RTM_NEWADDR, NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE);
  auto* ifa = m.extra<ifaddrmsg>();
  ifa->ifa_family = uint8_t(af(p.Address()));
  ifa->ifa_prefixlen = uint8_t(p.Bits());
  ifa->ifa_index = unsigned(ifindex);
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  // NODAD skips IPv6 duplicate address detection so that the address is usable at once instead of
  // staying tentative.
  if (!p.Address().Is4()) ifa->ifa_flags = IFA_F_NODAD;
  m.putAddr(IFA_LOCAL, p.Address());
  m.putAddr(IFA_ADDRESS, p.Address());
  return roundTrip(m.nlh, ignoreCb, nullptr);
}

Error Rtnl::DelAddress(int ifindex, const Prefix& p) {
  Msg m(RTM_DELADDR, NLM_F_ACK);
  auto* ifa = m.extra<ifaddrmsg>();
  ifa->ifa_family = uint8_t(af(p.Address()));
  ifa->ifa_prefixlen = uint8_t(p.Bits());
  ifa->ifa_index = unsigned(ifindex);
  m.putAddr(IFA_LOCAL, p.Address());
  return roundTrip(m.nlh, ignoreCb, nullptr);
}

Result<std::vector<NlRoute>> Rtnl::Routes(Family family) {
  Msg m(RTM_GETROUTE, NLM_F_DUMP);
  m.extra<rtmsg>()->rtm_family = uint8_t(af(family));
  RouteDump d{af(family), {}};
  if (Error e = roundTrip(m.nlh, routeCb, &d)) return e;
  return d.out;
}

Error Rtnl::AddRoute(int ifindex, const Prefix& dst, std::uint32_t table) {
  Msg m(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  auto* rtm = m.extra<rtmsg>();
  rtm->rtm_family = uint8_t(af(dst.Address()));
  rtm->rtm_dst_len = uint8_t(dst.Bits());
  // Table ids below 256 fit the header byte. A larger one, say 1000, puts RT_TABLE_UNSPEC in the
  // header and carries 1000 only in RTA_TABLE.
  rtm->rtm_table = table < 256 ? uint8_t(table) : uint8_t(RT_TABLE_UNSPEC);
  rtm->rtm_protocol = RTPROT_STATIC;
  rtm->rtm_scope = RT_SCOPE_LINK;
  rtm->rtm_type = RTN_UNICAST;
  mnl_attr_put_u32(m.nlh, RTA_TABLE, table);
  if (dst.Bits() > 0) m.putAddr(RTA_DST, dst.Masked().Address());
  mnl_attr_put_u32(m.nlh, RTA_OIF, uint32_t(ifindex));
  return roundTrip(m.nlh, ignoreCb, nullptr);
}

Error Rtnl::DelRoute(const NlRoute& r) {
  Msg m(RTM_DELROUTE, NLM_F_ACK);
  auto* rtm = m.extra<rtmsg>();
  rtm->rtm_family = uint8_t(af(r.destination.Address()));
  rtm->rtm_dst_len = uint8_t(r.destination.Bits());
  rtm->rtm_table = r.table < 256 ? uint8_t(r.table) : uint8_t(RT_TABLE_UNSPEC);
  // For a delete, RT_SCOPE_NOWHERE matches a route of any scope.
  rtm->rtm_scope = RT_SCOPE_NOWHERE;
  mnl_attr_put_u32(m.nlh, RTA_TABLE, r.table);
  if (r.destination.Bits() > 0) m.putAddr(RTA_DST, r.destination.Address());
  // An outputInterface of 0 leaves out RTA_OIF, so the delete is not limited to one interface.
  if (r.outputInterface) mnl_attr_put_u32(m.nlh, RTA_OIF, uint32_t(r.outputInterface));
  return roundTrip(m.nlh, ignoreCb, nullptr);
}

Result<std::vector<NlRule>> Rtnl::Rules(Family family) {
  Msg m(RTM_GETRULE, NLM_F_DUMP);
  m.extra<fib_rule_hdr>()->family = uint8_t(af(family));
  RuleDump d{af(family), {}};
  if (Error e = roundTrip(m.nlh, ruleCb, &d)) return e;
  return d.out;
}

namespace {

void fillRule(Msg& m, const NlRule& r) {
  auto* frh = m.extra<fib_rule_hdr>();
  frh->family = uint8_t(af(r.family));
  frh->action = FR_ACT_TO_TBL;
  frh->table = r.table < 256 ? uint8_t(r.table) : uint8_t(RT_TABLE_UNSPEC);
  if (r.invert) frh->flags |= FIB_RULE_INVERT;
  mnl_attr_put_u32(m.nlh, FRA_PRIORITY, r.priority);
  mnl_attr_put_u32(m.nlh, FRA_TABLE, r.table);
  if (r.fwmark != 0) {
    mnl_attr_put_u32(m.nlh, FRA_FWMARK, r.fwmark);
    // A mask of all ones means the packet mark must equal fwmark exactly.
    mnl_attr_put_u32(m.nlh, FRA_FWMASK, 0xffffffffu);
  }
  if (r.suppressDefault) mnl_attr_put_u32(m.nlh, FRA_SUPPRESS_PREFIXLEN, 0);
}

}  // namespace

Error Rtnl::AddRule(const NlRule& r) {
  Msg m(RTM_NEWRULE, NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL);
  fillRule(m, r);
  return roundTrip(m.nlh, ignoreCb, nullptr);
}

Error Rtnl::DelRule(const NlRule& r) {
  Msg m(RTM_DELRULE, NLM_F_ACK);
  fillRule(m, r);
  return roundTrip(m.nlh, ignoreCb, nullptr);
}

bool Rtnl::DrainNotifications() {
  std::vector<char> buf(kBufSize);
  bool any = false;
  while (recv(Fd(), buf.data(), buf.size(), MSG_DONTWAIT) > 0) any = true;
  return any;
}

namespace {

// The interface a link or address notification is about (IPv4 addresses carry its name as the
// label); empty for every other kind.
std::string noticeName(const nlmsghdr* h) {
  if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) {
    Attrs a = parseAttrs(h, sizeof(ifinfomsg), IFLA_MAX);
    if (a[IFLA_IFNAME] && mnl_attr_validate(a[IFLA_IFNAME], MNL_TYPE_STRING) >= 0)
      return mnl_attr_get_str(a[IFLA_IFNAME]);
  } else if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) {
    Attrs a = parseAttrs(h, sizeof(ifaddrmsg), IFA_MAX);
    if (a[IFA_LABEL] && mnl_attr_validate(a[IFA_LABEL], MNL_TYPE_STRING) >= 0) return mnl_attr_get_str(a[IFA_LABEL]);
  }
  return "";
}

}  // namespace

Rtnl::Notices Rtnl::DrainNotices(const std::string& name) {
  std::vector<char> buf(kBufSize);
  Notices n;
  ssize_t got;
  // One recv may hold several messages, so each buffer is walked message by message; left tracks
  // the bytes not yet consumed.
  while ((got = recv(Fd(), buf.data(), buf.size(), MSG_DONTWAIT)) > 0) {
    int left = int(got);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf.data()); mnl_nlmsg_ok(h, left); h = mnl_nlmsg_next(h, &left)) {
      // Route and rule notices and address notices without a label give an empty name, so for a
      // non-empty name they count toward other. For example, RTM_NEWROUTE with name "wg0" sets
      // other.
      if (noticeName(h) != name) {
        n.other = true;
        continue;
      }
      n.named = true;
      if (h->nlmsg_type == RTM_DELLINK) n.namedGone = true;
    }
  }
  return n;
}

}  // namespace veltrin::platform::linux
