// The Windows platform parts exercised for real under Wine: one program, one group of checks per
// command-line argument, so that ctest runs each group as its own test in the shared prefix.
// Exit status 0 when every check of the group holds, 1 otherwise.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "ipc/client.h"
#include "platform/fake/scripted_tunnel.h"
#include "platform/windows/caller.h"
#include "platform/windows/data_dir.h"
#include "platform/windows/dpapi_protector.h"
#include "platform/windows/killswitch_wfp.h"
#include "platform/windows/pipe.h"
#include "platform/windows/ring_log.h"
#include "platform/windows/scm.h"
#include "platform/windows/win.h"
#include "service/auth.h"
#include "service/manager.h"
#include "service/session_store.h"
#include "wine_check.h"

namespace fs = std::filesystem;
namespace pw = veltrin::platform::windows;
using namespace veltrin;

namespace {

using winecheck::check;
using winecheck::scratch;

// The process ID keeps groups run side by side from meeting on one pipe; the tag keeps the pipes
// of one group apart.
std::string uniquePipe(const std::string& tag) {
  return std::string(R"(\\.\pipe\Veltrin\test-)") + tag + "-" + std::to_string(::GetCurrentProcessId());
}

// Wine's ntdll exports wine_get_version and Windows' does not, so its presence tells the two
// apart.
bool underWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// The optional second command-line argument, set in main only when exactly three arguments are
// given and read by the datadir group.
std::string linkArg;

// Empty when the process SID cannot be read, which the first pipe check then reports as not valid.
std::string ownSID() { return pw::ProcessUserSID().value_or(std::string()); }

// A manager serving one pipe listener until the listener closes.
struct Server {
  // A scripted fake tunnel, so Status answers without a real one; the checks expect its State to
  // read "disconnected".
  platform::fake::ScriptedTunnel tunnel;
  service::Manager manager;
  std::shared_ptr<ipc::Listener> listener;
  std::thread loop;

  // The accept loop runs on its own thread and hands each connection to a detached thread of its
  // own, all sharing the one manager; Uptime is fixed at 100 seconds. Callers pass nullptr for
  // authorize where a check does not test authorization.
  Server(std::shared_ptr<ipc::Listener> l, std::function<Error(ipc::Conn&)> authorize) : listener(std::move(l)) {
    manager.Tunnel = &tunnel;
    manager.Authorize = std::move(authorize);
    manager.Uptime = [] { return std::chrono::seconds(100); };
    loop = std::thread([this] {
      for (;;) {
        auto conn = listener->Accept();
        // Accept fails once the listener is closed, which is how the destructor ends this loop.
        if (!conn) return;
        std::shared_ptr<ipc::Conn> c(std::move(*conn));
        std::thread([this, c] { manager.ServeConn(base::Context::Background(), *c); }).detach();
      }
    });
  }
  // Close must come before join: the loop thread waits in Accept and only returns once the
  // listener is closed.
  ~Server() {
    listener->Close();
    loop.join();
  }
};

// One Status call through a client dialing the named pipe with a 10-second timeout; serverSID goes
// to the dialer as the account expected to serve the pipe.
Result<std::optional<ipc::Status>> statusOver(const std::string& pipe, std::optional<std::string> serverSID) {
  ipc::Client client(pw::PipeDialer(pipe, std::move(serverSID)), std::chrono::seconds(10));
  return client.Status(base::Context::Background());
}

// The listener's access list is built from this process's own SID, so this process can connect to
// each pipe the group creates.
int pipeChecks() {
  const std::string sid = ownSID();
  check(service::validSID(sid), "the process has a user SID: " + sid);
  const std::string sddl = service::buildPipeSDDL({sid});
  const std::string self = pw::ExePath();

  // Served: the caller runs an installed image. Refused: neither installed nor an admitted user.
  struct Case {
    const char* name;
    std::vector<std::string> installed;
    std::vector<std::string> allowed;
    bool served;
  } cases[] = {
      {"installed image", {self}, {}, true},
      {"installed image with \\\\?\\ prefix", {"\\\\?\\" + self}, {}, true},
      {"another program, user not admitted", {"C:\\Program Files\\Veltrin\\Veltrin.exe"}, {}, false},
  };
  for (const Case& c : cases) {
    // A name per case: the previous case's connections may still hold its pipe open.
    const std::string name = uniquePipe("auth" + std::to_string(&c - cases));
    auto l = pw::PipeListener::Listen(name, sddl);
    check(static_cast<bool>(l), std::string(c.name) + ": listen" + (l ? "" : ": " + l.error().Text()));
    if (!l) continue;
    pw::AuthorizeOptions opts;
    // Authorization gets the system temporary folder as its data folder and, whatever folder it
    // asks about, the case's user list.
    opts.dataDir = [] { return Result<std::string>(fs::temp_directory_path().string()); };
    opts.allowedUsers = [allowed = c.allowed](const fs::path&) { return allowed; };
    opts.installed = c.installed;
    Server server(std::shared_ptr<ipc::Listener>(std::move(*l)), pw::Authorize(opts));
    // The client expects the pipe's server to be this same account, since the test serves the pipe
    // itself.
    auto st = statusOver(name, sid);
    if (c.served) {
      check(st && *st && (*st)->State == "disconnected",
            std::string(c.name) + ": served" + (st ? "" : ": " + st.error().Text()));
    } else {
      check(!st && st.error().Text().find("unauthorized") != std::string::npos,
            std::string(c.name) + ": refused with unauthorized" + (st ? "" : ": " + st.error().Text()));
    }
  }

  // The caller's identity as the server reads it from the pipe.
  {
    const std::string name = uniquePipe("ident");
    auto l = pw::PipeListener::Listen(name, sddl);
    check(static_cast<bool>(l), "identity: listen");
    if (l) {
      // The client writes one byte and stays connected, so the server reads that byte and then has
      // nothing more to read.
      std::thread client([&] {
        auto c = pw::DialPipe(base::Context::Background(), name, sid);
        if (c) (*c)->Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("x"), 1));
        ::Sleep(1500);  // stays connected past the server's read deadline
      });
      auto conn = (*l)->Accept();
      check(static_cast<bool>(conn), "identity: accept");
      if (conn) {
        // The server side reads the peer's pid, SID and image from the pipe; all three must be
        // this process, the image compared after normalizeImage on both sides.
        auto id = pw::identityFromConn(**conn);
        check(id && id->Pid == ::GetCurrentProcessId() && base::EqualFoldASCII(id->SID, sid) &&
                  service::normalizeImage(id->Image) == service::normalizeImage(self),
              "identity: pid, SID and image of the caller" + (id ? ": " + id->Image : ": " + id.error().Text()));
        // When the identity could not be read, the expected key falls back to "sid " with an empty
        // SID.
        check(pw::CallerKey(**conn) == std::optional<std::string>("sid " + id.value_or(pw::CallerIdentity{}).SID),
              "caller key names the account");
        // The read deadline: nothing more arrives, so the second read ends at the deadline.
        std::uint8_t buf[8];
        auto first = (*conn)->Read(buf);
        (*conn)->SetDeadline(base::Clock::now() + std::chrono::milliseconds(300));
        // The 300 ms deadline is set only after the first read; the check allows 50 ms of slack by
        // requiring at least 250 ms of waiting.
        auto t0 = base::Clock::now();
        auto second = (*conn)->Read(buf);
        auto waited = base::Clock::now() - t0;
        check(first && *first == 1, "read the byte the client wrote");
        check(!second && errors::Is(second.error(), errors::ErrDeadlineExceeded) &&
                  waited >= std::chrono::milliseconds(250),
              "a read past the deadline fails with the deadline error" +
                  (second ? std::string() : ": " + second.error().Text()));
      }
      // The client sleeps 1.5 s, so this join waits until it is done, before the listener leaves
      // the scope.
      client.join();
    }
  }

  // The client refuses a pipe served by another account before writing.
  {
    const std::string name = uniquePipe("owner");
    auto l = pw::PipeListener::Listen(name, sddl);
    if (l) {
      Server server(std::shared_ptr<ipc::Listener>(std::move(*l)), nullptr);
      // The server here runs as this user, so a client expecting LocalSystem must refuse it, and
      // the error text names the SID it expected.
      auto st = statusOver(name, std::string(pw::kLocalSystemSID));
      check(!st && st.error().Text().find("not S-1-5-18") != std::string::npos,
            "a server that is not LocalSystem is refused" + (st ? "" : ": " + st.error().Text()));
    }
  }

  // No pipe: the not-running error.
  {
    // Dialing a pipe name nobody created gives ErrServiceNotRunning rather than a general error.
    auto st = statusOver(uniquePipe("absent"), sid);
    check(!st && errors::Is(st.error(), ipc::ErrServiceNotRunning), "a missing pipe means the service is not running");
  }

  // A name someone else created first is refused, never joined.
  {
    const std::string name = uniquePipe("planted");
    // The pipe is created first, outside the listener, and its handle is held open while Listen
    // runs; Listen must fail instead of adding an instance to it.
    HANDLE planted = ::CreateNamedPipeW(pw::Wide(name).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                        PIPE_UNLIMITED_INSTANCES, 0, 0, 0, nullptr);
    auto l = pw::PipeListener::Listen(name, sddl);
    check(!l, "a pipe name planted by someone else is refused");
    ::CloseHandle(planted);
  }

  // Re-creation with a new access list while the old listener still serves, then the old one
  // retires: one pipe, served by the new listener.
  {
    const std::string name = uniquePipe("replace");
    auto first = pw::PipeListener::Listen(name, sddl);
    check(static_cast<bool>(first), "replace: first listener");
    if (first) {
      std::shared_ptr<ipc::Listener> old(std::move(*first));
      auto oldServer = std::make_unique<Server>(old, nullptr);
      // The second listener, whose access list names an extra SID, is created while the first
      // still accepts; resetting the old server then closes the first listener and joins its
      // accept loop.
      auto second = pw::PipeListener::Listen(name, service::buildPipeSDDL({sid, "S-1-5-21-1-2-3-1001"}));
      check(static_cast<bool>(second),
            "replace: the new listener joins the pipe" + (second ? std::string() : ": " + second.error().Text()));
      oldServer.reset();  // closes the old listener
      if (second) {
        Server server(std::shared_ptr<ipc::Listener>(std::move(*second)), nullptr);
        // Three calls in a row, each a fresh connection, must all be served once only the new
        // listener is left.
        for (int i = 0; i < 3; ++i) {
          auto st = statusOver(name, sid);
          check(st && *st, "replace: call " + std::to_string(i + 1) + " served by the new listener" +
                               (st ? std::string() : ": " + st.error().Text()));
        }
        // The pipe carries the new access list.
        HANDLE h = ::CreateFileW(pw::Wide(name).c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // The pipe is opened with READ_CONTROL, which is enough to read its DACL; the descriptor
        // is turned into SDDL and searched for the extra SID.
        PSECURITY_DESCRIPTOR sd = nullptr;
        PACL dacl = nullptr;
        bool found = false;
        // found stays false on any failure along the way, so the check fails; the descriptor and
        // the SDDL text are both freed with LocalFree.
        if (h != INVALID_HANDLE_VALUE && ::GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                           nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS) {
          wchar_t* text = nullptr;
          if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr)) {
            found = pw::Narrow(text).find("S-1-5-21-1-2-3-1001") != std::string::npos;
            ::LocalFree(text);
          }
          ::LocalFree(sd);
        }
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        check(found, "replace: the pipe's access list names the new user");
      }
    }
  }
  return winecheck::groupResult();
}

// An empty string, a 19-byte line naming a key and 70000 bytes are each sealed and must open back
// to exactly themselves; no sealed form may contain the word "secret".
int dpapiChecks() {
  pw::DpapiProtector p;
  for (std::string plain : {std::string(), std::string("PrivateKey = secret"), std::string(70000, 'x')}) {
    auto sealed = p.Protect(plain);
    check(sealed && sealed->find("secret") == std::string::npos, "protect " + std::to_string(plain.size()) + " bytes");
    if (!sealed) continue;
    auto opened = p.Unprotect(*sealed);
    check(opened && *opened == plain, "open what was protected (" + std::to_string(plain.size()) + " bytes)");
  }
  auto sealed = p.Protect("state");
  std::string whole = sealed.value_or(std::string(64, 'a'));
  std::string lastFlipped = whole;
  // XOR with 0x5a changes four bits of the last byte.
  lastFlipped.back() ^= 0x5a;
  for (auto& [name, blob] : std::map<std::string, std::string>{
           {"random bytes", std::string("\x01\x00\x00\x00 not a protected blob at all", 34)},
           {"a blob with its signature damaged", lastFlipped},
           {"a truncated blob", whole.substr(0, whole.size() / 2)},
           {"empty input", std::string()}}) {
    // All four inputs, including an empty one, must fail to open.
    check(!p.Unprotect(blob), "a foreign blob is refused: " + name);
  }
  return winecheck::groupResult();
}

// A missing file reads as a state with nothing wanted; saved fields come back as saved, and a
// field never set, such as AutoConnect, comes back false.
int sessionChecks() {
  fs::path dir = scratch("session");
  pw::DpapiProtector p;
  service::FileSessionStore store(p, dir / "session.bin");
  auto empty = store.LoadSession();
  check(empty && !empty->Want, "no file: nothing wanted");
  service::SessionState s;
  s.Want = true;
  s.KillSwitch = true;
  s.WGQuick = "[Interface]\nPrivateKey = c2VjcmV0\n";
  s.Address = "10.64.0.2/32";
  s.Endpoint = "203.0.113.7:51820";
  check(!store.SaveSession(s), "save");
  auto raw = base::ReadFile(dir / "session.bin");
  // The file is sealed, so the key line of the tunnel configuration is not readable in it.
  check(raw && raw->find("PrivateKey") == std::string::npos, "the file does not hold the key in the clear");
  auto back = store.LoadSession();
  check(back && back->Want && back->KillSwitch && !back->AutoConnect && back->WGQuick == s.WGQuick &&
            back->Address == s.Address && back->Endpoint == s.Endpoint,
        "read back what was saved");
  // Content that is not a sealed session makes LoadSession fail instead of returning an empty
  // state.
  base::WriteFileAtomic(dir / "session.bin", "garbage", fs::perms::owner_all);
  check(!store.LoadSession(), "a damaged file is an error");
  fs::remove_all(dir);
  return winecheck::groupResult();
}

// The access list of path as SDDL (owner, group, access list).
std::string sddlOf(const fs::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION;
  // Owner, group and access list are read together; an empty string comes back when the descriptor
  // cannot be read or converted.
  if (::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  std::string out;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, &text, nullptr)) {
    out = pw::Narrow(text);
    ::LocalFree(text);
  }
  ::LocalFree(sd);
  return out;
}

// EnsureDataDirAt returns the path it made, and the second call below shows it accepts a folder
// that already exists.
int dataDirChecks(const std::string& linkArg) {
  fs::path root = scratch("datadir");
  fs::path dir = root / "Veltrin";
  auto made = pw::EnsureDataDirAt(dir.string());
  check(made && *made == dir.string(), "create the data directory" + (made ? "" : ": " + made.error().Text()));
  std::string sddl = sddlOf(dir);
  // Wine keeps no access lists on files (it maps them onto Unix modes); Windows does.
  if (underWine() && sddl.find("(A;OICI;FA;;;BA)") == std::string::npos) {
    std::printf("note: access list not checked, Wine keeps none on files: %s\n", sddl.c_str());
  } else {
    // The DACL must be protected from inheritance (the P in D:PAI) and grant full access,
    // inherited by files and folders (OICI), to LocalSystem (SY) and Administrators (BA).
    check(sddl.find("D:PAI") != std::string::npos && sddl.find("(A;OICI;FA;;;SY)") != std::string::npos &&
              sddl.find("(A;OICI;FA;;;BA)") != std::string::npos,
          "protected access list for LocalSystem and Administrators: " + sddl);
  }
  auto again = pw::EnsureDataDirAt(dir.string());
  check(static_cast<bool>(again), "an existing data directory is accepted");

  // A file where the directory should be, and a junction to another folder, are refused.
  fs::path file = root / "file";
  base::WriteFileAtomic(file, "x", fs::perms::owner_all);
  auto onFile = pw::EnsureDataDirAt(file.string());
  // A plain file at the path fails with ErrDataDirNotPlain.
  check(!onFile && errors::Is(onFile.error(), pw::ErrDataDirNotPlain), "a file is not a plain directory");

  // A link to another folder: made here where the system can (a junction), else given by the
  // caller (under Wine a Unix symbolic link, which Wine cannot make itself).
  std::error_code ec;
  // ec stays clear when the caller gave the link, so only a failed local link creation is reported
  // as an error.
  fs::path link = linkArg;
  if (link.empty()) {
    fs::path target = root / "elsewhere";
    fs::create_directories(target);
    link = root / "junction";
    fs::create_directory_symlink(target, link, ec);
  }
  if (ec) {
    check(false, "make a directory link for the check: " + ec.message());
  } else {
    auto onLink = pw::EnsureDataDirAt(link.string());
    // Either ErrDataDirNotPlain or ErrDataDirMoved counts as a refusal.
    check(!onLink &&
              (errors::Is(onLink.error(), pw::ErrDataDirNotPlain) || errors::Is(onLink.error(), pw::ErrDataDirMoved)),
          "a directory link is refused" + (onLink ? std::string() : ": " + onLink.error().Text()));
  }
  fs::remove_all(root, ec);
  return winecheck::groupResult();
}

// The installing user's SID is written to installer.sid as the bare SID with no line feed, read
// back, and placed first among the allowed users; a missing file reads as an empty SID.
int installerChecks() {
  fs::path dir = scratch("installer");
  const std::string sid = ownSID();
  check(pw::loadInstallerSID(dir).empty(), "no installer.sid: no installer");
  check(!pw::recordInstallerOwner(dir), "record the installing user");
  check(pw::loadInstallerSID(dir) == sid, "installer.sid holds this process's SID");
  auto text = base::ReadFile(dir / pw::kInstallerFile);
  check(text && *text == sid, "installer.sid is the SID alone, no line feed");
  auto allowed = pw::allowedUserSIDs(dir);
  check(!allowed.empty() && allowed.front() == sid, "the installer comes first in the allowed users");
  // Each malformed text, the empty one included, overwrites the file and must read back as no
  // installer.
  for (const char* bad : {"S-1-5", "not a sid", ""}) {
    base::WriteFileAtomic(dir / pw::kInstallerFile, bad, fs::perms::owner_all);
    check(pw::loadInstallerSID(dir).empty(), std::string("a malformed installer.sid is ignored: '") + bad + "'");
  }
  fs::remove_all(dir);
  return winecheck::groupResult();
}

int ringChecks() {
  fs::path dir = scratch("ring");
  {
    // The ring is written inside its own scope, so it is closed before the dump reads the file.
    auto ring = pw::RingLog::Open(dir / pw::kRingLogFile, "SVC");
    check(static_cast<bool>(ring), "open the ring log");
    if (!ring) return 1;
    (*ring)->Write("  started\nsecond line  ");
    (*ring)->Write("config PrivateKey = c2VjcmV0");
    // With the two writes above, 3002 entries go in, more than the ring keeps.
    for (int i = 0; i < 3000; ++i) (*ring)->Write("line " + std::to_string(i));
  }
  auto dump = pw::DumpRingLog(dir / pw::kRingLogFile);
  check(static_cast<bool>(dump), "dump the ring log");
  std::string text = dump.value_or("");
  std::regex lineForm(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}: \[SVC\] line 2999$)");
  // Starting the search at size()-2 skips the dump's final line feed, so the line found is the
  // newest entry; on an empty dump rfind gives npos and substr(0) yields an empty line.
  size_t lastStart = text.rfind('\n', text.size() - 2);
  std::string last = text.substr(lastStart == std::string::npos ? 0 : lastStart + 1);
  if (!last.empty() && last.back() == '\n') last.pop_back();
  check(std::regex_match(last, lineForm), "the newest entry in the dump form: " + last);
  // Each entry dumps as one line, so the line feeds count the entries.
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  check(lines == pw::kRingEntries, "the ring keeps its capacity of entries");
  check(text.find("line 951\n") == std::string::npos && text.find("line 952\n") != std::string::npos,
        "the oldest entries were overwritten");
  // A second writer (another process in real use) shares the file.
  {
    // A second writer with another tag opens the same file after the first has closed;
    // readServiceLog, given the folder, must show its line.
    auto tun = pw::RingLog::Open(dir / pw::kRingLogFile, "TUN");
    check(tun && (*tun, true), "a second writer opens the same ring");
    if (tun) (*tun)->Write("tunnel up");
  }
  check(pw::readServiceLog(dir).find("[TUN] tunnel up\n") != std::string::npos, "the second writer's line is dumped");
  {
    // A fresh file, so the redaction check sees the key line, which in the full ring was
    // overwritten.
    auto ring = pw::RingLog::Open(dir / "fresh.bin", "SVC");
    if (ring) (*ring)->Write("config PrivateKey = c2VjcmV0");
  }
  std::string fresh = pw::DumpRingLog(dir / "fresh.bin").value_or("");
  // The value must be gone and the redaction marker stored in its place, with no blanks around the
  // equals sign.
  check(fresh.find("c2VjcmV0") == std::string::npos && fresh.find("PrivateKey=(redacted)") != std::string::npos,
        "a key is redacted before it is stored");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return winecheck::groupResult();
}

// WriteFileAtomic goes through a temporary named after the file with ".tmp" appended: a directory
// already at that name makes the write fail and leaves the target absent, and a missing parent
// folder gives ErrNotExist.
int fileChecks() {
  fs::path dir = scratch("files");
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  check(!base::WriteFileAtomic(dir / "a", "first", mode), "write a new file");
  check(!base::WriteFileAtomic(dir / "a", "second", mode), "replace it");
  check(base::ReadFile(dir / "a").value_or("") == "second", "the replacement is read back");
  check(!fs::exists(dir / "a.tmp"), "no temporary is left behind");
  Error missing = base::WriteFileAtomic(dir / "no" / "a", "x", mode);
  check(missing && errors::Is(missing, errors::ErrNotExist), "a missing folder is a not-exist error");
  fs::create_directories(dir / "b.tmp" / "inside");
  Error blocked = base::WriteFileAtomic(dir / "b", "x", mode);
  check(blocked && !fs::exists(dir / "b"), "a temporary name that cannot be made fails and writes nothing");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return winecheck::groupResult();
}

// Only the exit status of the program's run.
int runProgram(const std::string& program, const std::string& args) {
  return winecheck::runProgram(program, args).status;
}

// The state of the service "Veltrin" once it settles (or 10 s pass); 0 when it does not exist.
DWORD serviceState(DWORD want) {
  // Polls up to 100 times with 100 ms sleeps, about 10 seconds, stopping early at want; a service
  // that cannot be opened reads as 0, so want 0 waits for its removal. If the service manager
  // itself cannot be opened, 0 comes back at once.
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return 0;
  DWORD st = 0;
  for (int i = 0; i < 100; ++i) {
    SC_HANDLE svc = ::OpenServiceW(scm, L"Veltrin", SERVICE_QUERY_STATUS);
    if (!svc) {
      st = 0;
    } else {
      SERVICE_STATUS s{};
      st = ::QueryServiceStatus(svc, &s) ? s.dwCurrentState : 0;
      ::CloseServiceHandle(svc);
    }
    if (st == want) break;
    ::Sleep(100);
  }
  ::CloseServiceHandle(scm);
  return st;
}

// The whole life of the service under Wine's service manager: install, serve over the pipe,
// stop, uninstall. exe is a copy of the program in a folder with a shipped allowlist that names
// no host to resolve (the tier never leaves the machine).
int serviceChecks(const std::string& exe) {
  // The steps run in order, each building on the last: install starts the service, the pipe
  // answers, the service stops and its pipe goes, then uninstall removes both the service and the
  // data directory.
  const std::string sid = ownSID();
  check(runProgram(exe, "install") == 0, "install exits 0");
  check(serviceState(SERVICE_RUNNING) == SERVICE_RUNNING, "the service runs");
  Result<std::string> dir = pw::DataDir();
  check(dir && fs::exists(fs::path(*dir) / "allowlist.json"), "install wrote allowlist.json");
  check(dir && pw::loadInstallerSID(*dir) == sid, "install recorded the installing user");
  // Wine runs services under the user's account, not LocalSystem: reach it as that account.
  auto st = statusOver(pw::kPipeName, sid);
  check(st && *st && (*st)->State == "disconnected",
        "the service answers status over its pipe" + (st ? std::string() : ": " + st.error().Text()));
  // What clients dial: LocalSystem expected, and the service's own process accepted instead.
  auto asClient = statusOver(pw::kPipeName, std::string(pw::kLocalSystemSID));
  // Under Wine the service runs as this user, yet a client expecting LocalSystem still accepts the
  // process the service manager started as the service.
  check(asClient && *asClient,
        "a client expecting LocalSystem accepts the process the service manager runs as the service" +
            (asClient ? std::string() : ": " + asClient.error().Text()));
  // DumpRingLog succeeding shows the ring file exists in the data directory and reads as a ring.
  check(dir && pw::DumpRingLog(fs::path(*dir) / pw::kRingLogFile),
        "the service keeps its ring log in the data directory");
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE svc = scm ? ::OpenServiceW(scm, L"Veltrin", SERVICE_STOP | SERVICE_QUERY_CONFIG) : nullptr;
  // QueryServiceConfig2W writes the structure and the action array it points at into this one
  // 8192-byte buffer, so lpsaActions stays valid while buf lives.
  std::vector<std::uint8_t> buf(8192);
  DWORD needed = 0;
  if (svc && ::QueryServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, buf.data(), 8192, &needed)) {
    auto* fa = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buf.data());
    // The reset period is in seconds, 3600 for one hour; each of the three actions must be a
    // restart with its delay from kRecoveryDelaysMs, in milliseconds.
    bool ok = fa->dwResetPeriod == 3600 && fa->cActions == 3;
    for (DWORD i = 0; ok && i < 3; ++i) {
      ok = fa->lpsaActions[i].Type == SC_ACTION_RESTART && fa->lpsaActions[i].Delay == pw::kRecoveryDelaysMs[i];
    }
    check(ok, "recovery: restart after 2 s, 10 s, 60 s, reset after an hour");
  } else {
    // When the recovery settings cannot be read, a note with the error code is printed and the
    // group does not fail.
    std::printf("note: recovery actions not read back (%lu)\n", ::GetLastError());
  }
  SERVICE_STATUS ss{};
  check(svc && ::ControlService(svc, SERVICE_CONTROL_STOP, &ss), "stop the service");
  if (svc) ::CloseServiceHandle(svc);
  if (scm) ::CloseServiceHandle(scm);
  check(serviceState(SERVICE_STOPPED) == SERVICE_STOPPED, "the service stopped");
  auto after = statusOver(pw::kPipeName, sid);
  // With the service stopped, dialing its pipe gives ErrServiceNotRunning.
  check(!after && errors::Is(after.error(), ipc::ErrServiceNotRunning), "after the stop the pipe is gone");
  check(runProgram(exe, "uninstall --purge") == 0, "uninstall --purge exits 0");
  // serviceState(0) waits until the service can no longer be opened.
  check(serviceState(0) == 0, "the service is removed");
  check(dir && !fs::exists(*dir), "the data directory is removed");
  return winecheck::groupResult();
}

// The filter plan's conditions in WFP's form: integer widths, and address ranges as WFP wants
// them (IPv4 address and mask as host-order numbers, IPv6 as bytes and a prefix length).
int killSwitchChecks() {
  using tunnel::Condition;
  using tunnel::Field;
  using tunnel::ValueType;
  // Text that does not parse gives an empty Prefix, so a bad case shows up as a failed condition
  // check.
  auto prefix = [](const char* text) { return base::ParsePrefix(text).value_or(base::Prefix{}); };
  struct Case {
    const char* name;
    Condition cond;
    std::function<bool(const FWP_CONDITION_VALUE0&)> ok;
  } cases[] = {
      {"loopback flag",
       {Field::Flags, ValueType::Uint32, 1, {}},
       [](const FWP_CONDITION_VALUE0& v) { return v.type == FWP_UINT32 && v.uint32 == 1; }},
      {"UDP",
       {Field::IPProtocol, ValueType::Uint8, 17, {}},
       [](const FWP_CONDITION_VALUE0& v) { return v.type == FWP_UINT8 && v.uint8 == 17; }},
      {"port 51820",
       {Field::IPRemotePort, ValueType::Uint16, 51820, {}},
       [](const FWP_CONDITION_VALUE0& v) { return v.type == FWP_UINT16 && v.uint16 == 51820; }},
      {"interface LUID",
       {Field::IPLocalInterface, ValueType::Uint64, 0x0006000000000001ull, {}},
       [](const FWP_CONDITION_VALUE0& v) { return v.type == FWP_UINT64 && *v.uint64 == 0x0006000000000001ull; }},
      {"192.168.0.0/16",
       {Field::IPRemoteAddress, ValueType::V4AddrMask, 0, prefix("192.168.0.0/16")},
       [](const FWP_CONDITION_VALUE0& v) {
         return v.type == FWP_V4_ADDR_MASK && v.v4AddrMask->addr == 0xC0A80000u && v.v4AddrMask->mask == 0xFFFF0000u;
       }},
      {"0.0.0.0/0",
       {Field::IPRemoteAddress, ValueType::V4AddrMask, 0, prefix("0.0.0.0/0")},
       [](const FWP_CONDITION_VALUE0& v) { return v.type == FWP_V4_ADDR_MASK && v.v4AddrMask->mask == 0; }},
      {"fe80::/10",
       {Field::IPRemoteAddress, ValueType::V6AddrMask, 0, prefix("fe80::/10")},
       [](const FWP_CONDITION_VALUE0& v) {
         // The IPv6 form keeps the address as bytes in network order with the prefix length beside
         // them: fe80 gives addr[0] 0xfe and addr[1] 0x80.
         return v.type == FWP_V6_ADDR_MASK && v.v6AddrMask->prefixLength == 10 && v.v6AddrMask->addr[0] == 0xfe &&
                v.v6AddrMask->addr[1] == 0x80;
       }},
  };
  for (const Case& c : cases) {
    pw::WfpCondition w;
    Error e = pw::wfpCondition(c.cond, w);
    // Each converted condition must also use an equality match.
    check(!e && w.condition.matchType == FWP_MATCH_EQUAL && c.ok(w.condition.conditionValue),
          std::string("condition ") + c.name);
  }
  pw::WfpCondition w;
  // The returned Error converts to true when set: an IPv6 prefix given for a V4AddrMask condition
  // must fail.
  check(static_cast<bool>(pw::wfpCondition({Field::IPRemoteAddress, ValueType::V4AddrMask, 0, prefix("::1/128")}, w)),
        "an IPv6 range where IPv4 is due is refused");
  // Every filter of the fullest plan converts.
  bool all = true;
  // The plan built from an endpoint and an interface LUID; every condition of every filter must
  // convert without error, all into the one WfpCondition.
  for (const tunnel::Filter& f :
       tunnel::KillSwitchFilters(base::AddrPort{*base::ParseAddr("203.0.113.7"), 51820}, 0x0006000000000001ull)) {
    for (const Condition& c : f.conditions) all = all && !pw::wfpCondition(c, w);
  }
  check(all, "every condition of the plan has a WFP form");
  ::GUID g = pw::toWin(tunnel::kProviderKey);
  // Only the first and last fields of the key are compared.
  check(g.Data1 == tunnel::kProviderKey.Data1 && g.Data4[7] == tunnel::kProviderKey.Data4[7], "keys keep their bytes");
  return winecheck::groupResult();
}

int controlChecks() {
  using A = pw::ControlAction;
  // Each control and event pair maps to one action: a power event gives Wake only for the event
  // codes listed with Wake, while event code 4 and a pause give None.
  struct {
    DWORD control, event;
    A want;
  } cases[] = {
      {SERVICE_CONTROL_STOP, 0, A::Stop},
      {SERVICE_CONTROL_SHUTDOWN, 0, A::Shutdown},
      {SERVICE_CONTROL_POWEREVENT, 7, A::Wake},
      {SERVICE_CONTROL_POWEREVENT, 18, A::Wake},
      {SERVICE_CONTROL_POWEREVENT, 4, A::None},
      {SERVICE_CONTROL_SESSIONCHANGE, 5, A::ReplaceListener},
      {SERVICE_CONTROL_INTERROGATE, 0, A::Interrogate},
      {SERVICE_CONTROL_PAUSE, 0, A::None},
  };
  for (auto& c : cases) {
    check(pw::actionFor(c.control, c.event) == c.want,
          "control " + std::to_string(c.control) + " event " + std::to_string(c.event));
  }
  // Only arguments with blanks get quotes; /tunnel stays bare.
  check(pw::serviceCommandLine({"C:\\Program Files\\Veltrin\\veltrin-service.exe", "/tunnel", "C:\\a b\\c.conf"}) ==
            "\"C:\\Program Files\\Veltrin\\veltrin-service.exe\" /tunnel \"C:\\a b\\c.conf\"",
        "a command line quotes what has blanks");
  // Started from a shell and not by the service manager, this process must not count as the
  // service.
  check(!pw::StartedAsService(), "a process started from a shell is not the service");
  return winecheck::groupResult();
}

}  // namespace

int main(int argc, char** argv) {
  // The "service" form takes the path of the copied program and bypasses the group table.
  if (argc == 3 && std::string(argv[1]) == "service") return serviceChecks(argv[2]);
  std::map<std::string, std::function<int()>> groups = {
      {"pipe", pipeChecks},           {"dpapi", dpapiChecks},
      {"session", sessionChecks},     {"datadir", [] { return dataDirChecks(linkArg); }},
      {"installer", installerChecks}, {"ring", ringChecks},
      {"control", controlChecks},     {"files", fileChecks},
  };
  groups["killswitch"] = killSwitchChecks;
  winecheck::Groups more = winecheck::tunnelGroups();
  // Tunnel groups take the second argument, or an empty one when it is absent, and are looked up
  // before the local groups.
  if (argc >= 2 && more.count(argv[1])) return more[argv[1]](argc == 3 ? argv[2] : "");
  // Anything else needs one known group name and at most one argument; exit status 2 means wrong
  // usage.
  if (argc < 2 || argc > 3 || !groups.count(argv[1])) {
    std::fprintf(stderr, "usage: wine_checks <group> [argument]\n");
    return 2;
  }
  // Only the datadir group reads linkArg.
  if (argc == 3) linkArg = argv[2];
  return groups[argv[1]]();
}
