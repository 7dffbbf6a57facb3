/*
 * Keeps one fixed-size log file that several processes map at once and write through shared
 * memory. Open creates or resets the file under an exclusive flock, then maps it read-write and
 * shared; the RingLog owns that mapping and descriptor until it is destroyed. Write stamps each
 * message with the system clock and hands it to the shared ring code together with yieldCpu.
 * DumpRingLog maps the file read-only and checks its size and header before decoding it.
 */
#include "platform/linux/ring_log.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/linux/fd.h"

namespace veltrin::platform::linux {

namespace {

namespace ring = service::ring;

Error sysError(const std::string& op, const std::string& path, int err) {
  return errors::New(op + " " + path + ": " + std::strerror(err));
}

void yieldCpu() { sched_yield(); }

// Gives the file this layout unless it has it already. Runs under an exclusive lock, so the
// processes opening the ring at once agree on one initialisation.
Error prepareFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return errors::New("ring log " + path + " is not a regular file");
  char h[ring::kHeaderSize];
  // A file is kept only if its size is exactly kFileSize and its whole header reads back and
  // passes HeaderValid; any other case falls through to a reset.
  if (static_cast<size_t>(st.st_size) == ring::kFileSize && ::pread(fd, h, sizeof h, 0) == sizeof h &&
      ring::HeaderValid(h)) {
    return {};
  }
  // Whatever was there (nothing, an old layout, damage) is replaced by an empty ring.
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(ring::kFileSize)) != 0) {
    return sysError("truncate", path, errno);
  }
  ring::WriteHeader(h);
  if (::pwrite(fd, h, sizeof h, 0) != sizeof h) return sysError("write", path, errno);
  return {};
}

}  // namespace

Result<std::unique_ptr<RingLog>> RingLog::Open(const std::filesystem::path& path, std::string tag) {
  const std::string p = path.string();
  Fd fd(::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return sysError("open", p, errno);
  // The lock serialises prepareFile across processes and is released straight after it, because
  // writing through the mapping takes no flock.
  if (::flock(fd.get(), LOCK_EX) != 0) return sysError("lock", p, errno);
  Error prepared = prepareFile(fd.get(), p);
  ::flock(fd.get(), LOCK_UN);
  if (prepared) return prepared;
  void* map = ::mmap(nullptr, ring::kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return sysError("mmap", p, errno);
  // fd.release() gives the descriptor to the RingLog, whose destructor unmaps the file and closes
  // the descriptor.
  return std::unique_ptr<RingLog>(new RingLog(fd.release(), map, ring::kFileSize, std::move(tag)));
}

RingLog::~RingLog() {
  ::munmap(map_, size_);
  ::close(fd_);
}

void RingLog::Write(std::string_view message) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The timestamp is in nanoseconds since the epoch of the system clock.
  ring::Write(map_, tag_, message, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), yieldCpu);
}

Result<std::string> dumpRingBytes(std::string_view file) { return ring::DumpBytes(file); }

Result<std::string> DumpRingLog(const std::filesystem::path& path) {
  const std::string p = path.string();
  Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    Error e = sysError("open", p, err);
    // A missing file is reported as ErrNotExist, keeping the message text, so callers can tell "no
    // log yet" apart from other failures.
    return err == ENOENT ? errors::WithText(errors::ErrNotExist, e.Text()) : e;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", p, errno);
  // The size is checked before mapping so that reading the full kFileSize mapping never runs past
  // the end of the file.
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != ring::kFileSize) {
    return errors::Wrap(ring::ErrNotRing, p);
  }
  void* map = ::mmap(nullptr, ring::kFileSize, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return sysError("mmap", p, errno);
  std::string out;
  bool valid = ring::HeaderValid(map);
  if (valid) out = ring::Dump(map);
  ::munmap(map, ring::kFileSize);
  if (!valid) return errors::Wrap(ring::ErrNotRing, p);
  return out;
}

std::string readServiceLog(const std::filesystem::path& dataDir) {
  // Every error, a missing file included, gives empty text.
  return DumpRingLog(dataDir / kRingLogFile).value_or(std::string());
}

}  // namespace veltrin::platform::linux
