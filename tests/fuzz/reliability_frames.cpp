// Frames through a real socket pair with short reads and short writes in both directions: the
// bytes of a stream split at arbitrary points must give exactly the frames (and the same error)
// that the whole stream gives, and every JSON payload written back through chunked writes must
// arrive unchanged.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "ipc/protocol.h"

namespace {

using namespace veltrin;

// Chunk sizes (1..16) taken round-robin from a seed: where a read or write is cut short.
class Chunks {
public:
  explicit Chunks(std::string seed) : seed_(seed.empty() ? std::string(1, '\x03') : std::move(seed)) {}
  size_t Next() { return static_cast<unsigned char>(seed_[i_++ % seed_.size()]) % 16 + 1; }

private:
  std::string seed_;
  size_t i_ = 0;
};

class FdReader : public base::Reader {
public:
  FdReader(int fd, Chunks c) : fd_(fd), chunks_(std::move(c)) {}
  Result<size_t> Read(std::span<std::uint8_t> buf) override {
    size_t want = std::min(buf.size(), chunks_.Next());
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), want);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return errors::ErrEOF;
      if (errno != EINTR) return errors::New(std::string("read: ") + std::strerror(errno));
    }
  }

private:
  int fd_;
  Chunks chunks_;
};

class FdWriter : public base::Writer {
public:
  FdWriter(int fd, Chunks c) : fd_(fd), chunks_(std::move(c)) {}
  Error Write(std::span<const std::uint8_t> buf) override {
    size_t done = 0;
    while (done < buf.size()) {
      size_t k = std::min(buf.size() - done, chunks_.Next());
      ssize_t n = ::write(fd_, buf.data() + done, k);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errors::New(std::string("write: ") + std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    return {};
  }

private:
  int fd_;
  Chunks chunks_;
};

class MemReader : public base::Reader {
public:
  explicit MemReader(std::string_view s) : s_(s) {}
  Result<size_t> Read(std::span<std::uint8_t> buf) override {
    if (pos_ >= s_.size()) return errors::ErrEOF;
    size_t k = std::min(buf.size(), s_.size() - pos_);
    std::memcpy(buf.data(), s_.data() + pos_, k);
    pos_ += k;
    return k;
  }

private:
  std::string_view s_;
  size_t pos_ = 0;
};

struct Pair {
  int fd[2] = {-1, -1};
  Pair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) __builtin_trap();
  }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void CloseWriter() {
    ::close(fd[0]);
    fd[0] = -1;
  }
};

struct Frames {
  std::vector<std::string> payloads;
  std::string end;  // the error that ended the stream
};

Frames readAll(base::Reader& r) {
  Frames f;
  for (;;) {
    Result<std::string> p = ipc::ReadFrame(r);
    if (!p) {
      f.end = p.error().Text();
      return f;
    }
    f.payloads.push_back(*p);
  }
}

// Sends bytes through the pair with short writes on one side and short reads on the other.
Frames throughSocket(const std::string& bytes, const std::string& seed) {
  Pair p;
  std::thread writer([&] {
    FdWriter w(p.fd[0], Chunks(seed));
    (void)w.Write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    p.CloseWriter();
  });
  FdReader r(p.fd[1], Chunks(std::string(seed.rbegin(), seed.rend())));
  Frames f = readAll(r);
  // Drain what follows a refused frame so the writer never blocks on a full buffer.
  std::uint8_t sink[4096];
  while (::read(p.fd[1], sink, sizeof sink) > 0) {
  }
  writer.join();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte says how many of the following bytes seed the chunk sizes.
  size_t seedLen = std::min<size_t>(data[0] % 8, size - 1);
  std::string seed(reinterpret_cast<const char*>(data + 1), seedLen);
  std::string stream(reinterpret_cast<const char*>(data + 1 + seedLen), size - 1 - seedLen);

  MemReader whole(stream);
  Frames want = readAll(whole);
  Frames got = throughSocket(stream, seed);
  if (got.payloads != want.payloads || got.end != want.end) __builtin_trap();

  // The other direction: every payload that is JSON goes back out through chunked writes.
  for (const std::string& payload : want.payloads) {
    Result<base::Json> j = base::ParseJSON(payload);
    if (!j) continue;
    base::OrderedJson value = base::OrderedJson::parse(payload);
    Pair p;
    std::string expect = base::Marshal(value);
    Error werr;
    std::thread writer([&] {
      FdWriter w(p.fd[0], Chunks(seed));
      werr = ipc::WriteFrame(w, value);
      p.CloseWriter();
    });
    FdReader r(p.fd[1], Chunks(seed));
    Result<std::string> back = ipc::ReadFrame(r);
    std::uint8_t sink[4096];
    while (::read(p.fd[1], sink, sizeof sink) > 0) {
    }
    writer.join();
    if (werr) {
      // Only an encoding above the limit may be refused, and then nothing is sent.
      if (!errors::Is(werr, ipc::ErrFrameTooLarge) || back.ok()) __builtin_trap();
      continue;
    }
    if (!back || *back != expect) __builtin_trap();
  }
  return 0;
}
