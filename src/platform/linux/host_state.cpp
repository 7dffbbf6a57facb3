/*
 * Reads and writes the tunnel host's state file as JSON, using the same five keys in both
 * directions. Reading is limited to 64 KiB and uses strict decoding; writing replaces the file
 * atomically.
 */
#include "platform/linux/host_state.h"

#include <filesystem>

#include "base/files.h"
#include "base/json.h"

namespace veltrin::platform::linux {

Error DecodeValue(const base::Json& j, HostState& st) {
  return base::ObjectDecoder("HostState")
      .Member("state", st.state)
      .Member("exit_code",
              [&](const base::Json& v) {
                // The exit codes are decoded as 64-bit numbers and then cast to 32 bits, so a
                // larger value keeps only its low 32 bits. Any decode error is still returned.
                std::uint64_t n = 0;
                Error e = base::DecodeValue(v, n);
                st.exitCode = std::uint32_t(n);
                return e;
              })
      .Member("specific_exit_code",
              [&](const base::Json& v) {
                std::uint64_t n = 0;
                Error e = base::DecodeValue(v, n);
                st.specificExitCode = std::uint32_t(n);
                return e;
              })
      .Member("pid", st.pid)
      .Member("device_pid", st.devicePid)
      .Decode(j);
}

std::string HostStatePath(const std::string& dataDir) {
  return (std::filesystem::path(dataDir) / "tunnel.state").string();
}

Result<HostState> ReadHostState(const std::string& path) {
  Result<std::string> raw = base::ReadFile(path, 64 << 10);
  if (!raw) return raw.error();
  HostState st;
  if (Error e = base::DecodeStrictJSON(*raw, st)) return errors::Wrap(e, "tunnel state " + path);
  return st;
}

Error WriteHostState(const std::string& path, const HostState& st) {
  base::OrderedJson j;
  // These keys match the decoder's names exactly, so a written file reads back into the same
  // HostState.
  j["state"] = st.state;
  j["exit_code"] = st.exitCode;
  j["specific_exit_code"] = st.specificExitCode;
  j["pid"] = st.pid;
  j["device_pid"] = st.devicePid;
  return base::WriteFileAtomic(path, base::Marshal(j));
}

}  // namespace veltrin::platform::linux
