// Time formats shared by the logs, the records and the backend client.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace veltrin::base {

using SystemTime = std::chrono::system_clock::time_point;

// "2006-01-02T15:04:05Z" in UTC, whole seconds.
std::string FormatUTC(SystemTime t);
// "2006-01-02T15:04:05.123456Z" in UTC with the fraction trimmed of trailing zeros (none when 0).
std::string FormatUTCNano(SystemTime t);
// "2006-01-02 15:04:05" in local time.
std::string FormatLocal(SystemTime t);
// "2006-01-02 15:04:05.000000" in local time, microseconds.
std::string FormatLocalMicro(SystemTime t);
// Unix seconds.
std::int64_t UnixSeconds(SystemTime t);
SystemTime FromUnix(std::int64_t sec, std::int64_t nsec = 0);

}  // namespace veltrin::base
