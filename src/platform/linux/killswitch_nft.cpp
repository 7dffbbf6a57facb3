/*
 * Turns the portable kill-switch filter set into one nftables JSON batch and runs it through the
 * nft program. KillSwitchBatch sorts the filters by weight. It then builds a batch that drops and
 * recreates the table, adds the output and input base chains and two neighbour-discovery rules,
 * and adds one rule per filter, each built by filterRule from conditionExpr. RunNftBatch
 * serialises the batch and passes it to runNft, which forks and execs nft with the text on an
 * in-memory file as standard input and collects its combined output through a pipe under a
 * deadline. A non-zero exit status becomes ErrNftFailed with a trimmed excerpt of that output.
 */
#include "platform/linux/killswitch_nft.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "platform/linux/fd.h"

namespace veltrin::platform::linux {

const Error ErrNftFailed = errors::New("nftables batch failed");
const Error ErrNftMissing = errors::New("nft not found");
const Error ErrUntranslatable = errors::New("kill switch: condition not expressible in nftables");

namespace {

using Json = nlohmann::json;
using tunnel::Condition;
using tunnel::Field;
using tunnel::Filter;
using tunnel::ValueType;

// Bounds the whole read of nft's output; when it passes, readOutput reports a timeout and runNft
// kills the child.
constexpr std::chrono::seconds kNftTimeout{30};
// The size check comes before the append, so a 4096-byte read arriving when 65535 bytes are stored
// raises the total to 69631. Later reads are still consumed, so the child never blocks on a full
// pipe.
constexpr size_t kMaxNftOutput = 64 * 1024;
// errorDetail cuts the flattened output to 400 characters and appends an ellipsis.
constexpr size_t kMaxErrorDetail = 400;

Json match(Json left, Json right) {
  return {{"match", {{"op", "=="}, {"left", std::move(left)}, {"right", std::move(right)}}}};
}
Json meta(const char* key) { return {{"meta", {{"key", key}}}}; }
Json payload(const char* protocol, const char* field) {
  return {{"payload", {{"protocol", protocol}, {"field", field}}}};
}

// Renders a host-order IPv4 address as dotted decimal, most significant byte first: 0xC0A80001
// gives 192.168.0.1.
std::string v4Text(std::uint32_t hostOrder) {
  return std::to_string(hostOrder >> 24) + "." + std::to_string(hostOrder >> 16 & 0xFF) + "." +
         std::to_string(hostOrder >> 8 & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

// The condition as seen from this machine: going out the remote end is the destination, coming
// in it is the source.
Result<Json> conditionExpr(const Condition& c, bool v4, bool inbound, const std::string& tunnelIf) {
  // The remote address is in the source field for inbound traffic and in the destination field for
  // outbound traffic.
  const char* remoteAddr = inbound ? "saddr" : "daddr";
  const char* ipProto = v4 ? "ip" : "ip6";
  switch (c.field) {
    // Only the loopback flag has a form here; any other flag value breaks out of the switch to
    // ErrUntranslatable.
    case Field::Flags:
      // Loopback traffic, also to this machine's own addresses, runs over "lo".
      if (c.number != tunnel::kFlagIsLoopback) break;
      return match(meta(inbound ? "iifname" : "oifname"), "lo");
    case Field::IPProtocol:
      // l4proto reads the transport protocol number in the same way for IPv4 and IPv6 packets.
      return match(meta("l4proto"), c.number);
    case Field::IPLocalPort:
      // th is the transport header. The local port is the destination going in and the source
      // going out; the remote port below is the reverse.
      return match(payload("th", inbound ? "dport" : "sport"), c.number);
    case Field::IPRemotePort:
      return match(payload("th", inbound ? "sport" : "dport"), c.number);
    case Field::IPRemoteAddress:
      // A bare 32-bit value is accepted only for IPv4 filters and is compared as a single address.
      if (c.type == ValueType::Uint32 && v4) return match(payload("ip", remoteAddr), v4Text(std::uint32_t(c.number)));
      if ((c.type == ValueType::V4AddrMask && v4 && c.range.Address().Is4()) ||
          (c.type == ValueType::V6AddrMask && !v4 && !c.range.Address().Is4())) {
        Json range = {{"prefix", {{"addr", c.range.Masked().Address().String()}, {"len", c.range.Bits()}}}};
        return match(payload(ipProto, remoteAddr), std::move(range));
      }
      // A range of the other family, or any other value type, ends as ErrUntranslatable.
      break;
    case Field::IPLocalInterface:
      // By name rather than index: a restarted tunnel host makes the interface anew under a new
      // index, and its traffic must still pass.
      return match(meta(inbound ? "iifname" : "oifname"), tunnelIf);
  }
  return ErrUntranslatable;
}

// Wraps an expression list as an add-rule command for the kill-switch table; the comment text is
// stored with the rule and shown in nft listings.
Json ruleCommand(const char* chain, const std::string& comment, Json expr) {
  return {{"add",
           {{"rule",
             {{"family", kKillSwitchFamily},
              {"table", kKillSwitchTable},
              {"chain", chain},
              {"comment", comment},
              {"expr", std::move(expr)}}}}}};
}

// Starts with a family guard, so an IPv4 filter never matches IPv6 packets in the shared inet
// table. Each condition follows in order and all of them must hold, then a counter and the
// verdict. One untranslatable condition fails the whole filter, and the filter's number is
// appended to the error text.
Result<Json> filterRule(const Filter& f, const std::string& tunnelIf) {
  bool v4 = tunnel::IsV4(f.layer);
  bool inbound = tunnel::IsInbound(f.layer);
  Json expr = Json::array({match(meta("nfproto"), v4 ? "ipv4" : "ipv6")});
  for (const Condition& c : f.conditions) {
    Result<Json> e = conditionExpr(c, v4, inbound, tunnelIf);
    if (!e) return errors::WithText(e.error(), e.error().Text() + " (filter " + std::to_string(f.n) + ")");
    expr.push_back(std::move(*e));
  }
  expr.push_back({{"counter", nullptr}});
  // Any action other than Permit becomes drop.
  expr.push_back({{f.action == tunnel::Action::Permit ? "accept" : "drop", nullptr}});
  // Inbound layers go to the input chain; all other layers go to output.
  return ruleCommand(inbound ? "input" : "output", f.name + " " + std::to_string(f.n), std::move(expr));
}

// Neighbour discovery never reaches the layers the filter set was written for; blocking it here
// would make the IPv6 local-network permits useless. Hop limit 255 keeps it to the local link.
Json neighbourDiscovery(bool inbound) {
  // Router adverts are accepted only incoming and router solicitations only outgoing; neighbour
  // solicitations and adverts pass both ways.
  Json types = inbound ? Json::array({"nd-router-advert", "nd-neighbor-solicit", "nd-neighbor-advert"})
                       : Json::array({"nd-router-solicit", "nd-neighbor-solicit", "nd-neighbor-advert"});
  // 58 is the ICMPv6 protocol number.
  Json expr = Json::array({match(meta("nfproto"), "ipv6"),
                           match(meta("l4proto"), 58),
                           match(payload("icmpv6", "type"), {{"set", std::move(types)}}),
                           match(payload("ip6", "hoplimit"), 255),
                           {{"counter", nullptr}},
                           {{"accept", nullptr}}});
  return ruleCommand(inbound ? "input" : "output", "Veltrin neighbour discovery", std::move(expr));
}

// Shared by the add and delete commands, so both name the same family and table.
Json tableObject() { return {{"table", {{"family", kKillSwitchFamily}, {"name", kKillSwitchTable}}}}; }

// The chain name doubles as the hook name. With policy drop, any packet that no rule accepts is
// dropped.
Json chainCommand(const char* name) {
  return {{"add",
           {{"chain",
             {{"family", kKillSwitchFamily},
              {"table", kKillSwitchTable},
              {"name", name},
              {"type", "filter"},
              {"hook", name},
              {"prio", kKillSwitchPriority},
              {"policy", "drop"}}}}}};
}

// Adding before deleting makes the delete valid whether or not the table exists; in one batch
// both are a single transaction with what follows.
Json dropTableCommands() {
  // The metainfo entry comes first. KillSwitchBatch appends its commands after these three, so
  // dropping the old table and building the new one happen in one transaction.
  return Json::array(
      {{{"metainfo", {{"json_schema_version", 1}}}}, {{"add", tableObject()}}, {{"delete", tableObject()}}});
}

// Only fixed locations are tried, with no PATH search; an empty result makes runNft return
// ErrNftMissing.
std::string nftPath() {
  for (const char* c : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
    if (::access(c, X_OK) == 0) return c;
  }
  return "";
}

// Reads errno when it is called, so it must run straight after the failing call.
Error sysError(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

// Descriptor owner for the exec helper.

Error writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write nft input");
    done += size_t(n);
  }
  return {};
}

// Reads the child's output until it closes it or the deadline passes (then true).
bool readOutput(int fd, std::string& out) {
  auto deadline = std::chrono::steady_clock::now() + kNftTimeout;
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked before each poll, so retries after EINTR or an empty poll still stop at the
    // deadline.
    if (left.count() <= 0) return true;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()));
    // A poll result of 0 or -1 goes back to the deadline check.
    if (r <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file, once every write end is closed, or a read error ends the read without a
    // timeout.
    if (n <= 0) return false;
    if (out.size() < kMaxNftOutput) out.append(buf, size_t(n));
  }
}

struct NftResult {
  // The exit code, or 128 plus the signal number when a signal ended nft.
  int status = 0;
  std::string output;
};

// Runs nft with the batch on its standard input (a sealed in-memory file, so no pipe can fill
// up); standard output and error are captured together. Nothing goes through a shell.
Result<NftResult> runNft(const std::string& input) {
  std::string nft = nftPath();
  if (nft.empty()) return ErrNftMissing;
  // MFD_CLOEXEC keeps this descriptor from surviving exec. The dup2 onto descriptor 0 in the child
  // makes a copy without that flag.
  Fd in(::memfd_create("veltrin-nft", MFD_CLOEXEC));
  if (in.get() < 0) return sysError("memfd_create");
  if (Error e = writeAll(in.get(), input)) return e;
  // Rewinds so nft reads the batch from the start; the child shares this file offset through the
  // duplicated descriptor.
  if (::lseek(in.get(), 0, SEEK_SET) < 0) return sysError("seek nft input");
  int pipeFds[2];
  // O_CLOEXEC keeps both ends out of any program exec'd elsewhere in this process.
  if (::pipe2(pipeFds, O_CLOEXEC) < 0) return sysError("pipe");
  Fd outRead(pipeFds[0]), outWrite(pipeFds[1]);
  const char* argv[] = {nft.c_str(), "-j", "-f", "-", nullptr};
  // nft inherits nothing from this environment; LC_ALL=C keeps its messages in a fixed locale.
  const char* envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};
  pid_t pid = ::fork();
  if (pid < 0) return sysError("fork");
  if (pid == 0) {
    // Between fork and exec the child calls only async-signal-safe functions; 127 is its exit
    // status when setup or exec fails. close_range then marks every descriptor above 2
    // close-on-exec.
    if (::dup2(in.get(), 0) < 0 || ::dup2(outWrite.get(), 1) < 0 || ::dup2(outWrite.get(), 2) < 0) ::_exit(127);
    ::syscall(SYS_close_range, 3, ~0u, CLOSE_RANGE_CLOEXEC);
    // The child inherits the parent's signal mask and execve keeps it; an empty mask lets nft
    // receive signals normally.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  // The parent's copy of the write end must be closed, or the pipe never reaches end of file and
  // readOutput waits out the full timeout.
  outWrite.reset();
  NftResult res;
  bool timedOut = readOutput(outRead.get(), res.output);
  // After a timeout the child is killed, and in every case it is reaped so no zombie remains.
  if (timedOut) ::kill(pid, SIGKILL);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return errors::WithText(ErrNftFailed, std::string(ErrNftFailed.Text()) + ": nft timed out");
  // A child ended by a signal reads as 128 plus the signal, so SIGKILL gives 137; the final 0
  // covers a status that shows neither exit nor signal.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  return res;
}

// Trailing newlines and spaces are dropped and inner newlines become spaces, so the detail stays
// on one line: "a\nb\n" gives "a b".
std::string errorDetail(std::string out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  std::replace(out.begin(), out.end(), '\n', ' ');
  if (out.size() > kMaxErrorDetail) out = out.substr(0, kMaxErrorDetail) + "...";
  return out;
}

}  // namespace

Result<Json> KillSwitchBatch(const std::vector<Filter>& filters, const std::string& tunnelInterface) {
  // Pointers are sorted so the caller's vector is left untouched; stable_sort keeps equal weights
  // in input order.
  std::vector<const Filter*> ordered;
  for (const Filter& f : filters) ordered.push_back(&f);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Filter* a, const Filter* b) { return a->weight > b->weight; });
  Json cmds = dropTableCommands();
  cmds.push_back({{"add", tableObject()}});
  cmds.push_back(chainCommand("output"));
  cmds.push_back(chainCommand("input"));
  // Neighbour-discovery rules come before every filter rule, so no filter's drop can shadow them.
  cmds.push_back(neighbourDiscovery(false));
  cmds.push_back(neighbourDiscovery(true));
  for (const Filter* f : ordered) {
    Result<Json> rule = filterRule(*f, tunnelInterface);
    // The first failing filter aborts the whole batch, so no partial filter set is returned.
    if (!rule) return rule.error();
    cmds.push_back(std::move(*rule));
  }
  return Json{{"nftables", std::move(cmds)}};
}

Json ClearKillSwitchBatch() { return Json{{"nftables", dropTableCommands()}}; }

Error RunNftBatch(const Json& batch) {
  Result<NftResult> r = runNft(batch.dump());
  if (!r) return r.error();
  if (r->status == 0) return {};
  // Only a non-zero status reaches here; nft's output, if any, is appended after the status.
  std::string text = std::string(ErrNftFailed.Text()) + ": exit status " + std::to_string(r->status);
  std::string detail = errorDetail(std::move(r->output));
  if (!detail.empty()) text += ": " + detail;
  return errors::WithText(ErrNftFailed, text);
}

Error installKillSwitch(const std::optional<base::AddrPort>& endpoint, const std::vector<base::Addr>& tunnelOnly) {
  // The interface index stands in for the adapter's identifier: non-zero exactly when it exists.
  std::uint64_t tunnelIndex = ::if_nametoindex(tunnel::kTunnelAdapter);
  // if_nametoindex returns 0 when the interface does not exist, so the filter set reflects the
  // interfaces present at this call.
  Result<Json> batch =
      KillSwitchBatch(tunnel::KillSwitchFilters(endpoint, tunnelIndex, tunnelOnly), tunnel::kTunnelAdapter);
  if (!batch) return batch.error();
  return RunNftBatch(*batch);
}

Error clearKillSwitch() { return RunNftBatch(ClearKillSwitchBatch()); }

Error ApplyKillSwitch(bool on, const std::optional<base::AddrPort>& endpoint,
                      const std::vector<base::Addr>& tunnelOnly) {
  return on ? installKillSwitch(endpoint, tunnelOnly) : clearKillSwitch();
}

}  // namespace veltrin::platform::linux
