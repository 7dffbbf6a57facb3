// The sink every downloaded chunk passes through: a running SHA-256, the bytes done and
// progress reports at most every 100 ms, plus one when the bytes done reach a known total.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"

namespace veltrin::update {

// Called with (bytes done, expected total or -1) on the downloading thread.
using ProgressFunc = std::function<void(std::int64_t done, std::int64_t total)>;

// Incremental SHA-256.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  // Lower-case hex of the digest of everything fed so far; ends the hash.
  std::string HexSum();

private:
  struct State;
  std::unique_ptr<State> state_;
};

class progressWriter {
public:
  using Now = std::function<base::Clock::time_point()>;
  progressWriter(std::int64_t total, ProgressFunc report, Now now = base::Clock::now);
  // Hashes and counts the chunk and reports when due; always takes the whole chunk.
  void Write(std::string_view chunk);
  std::int64_t Done() const { return done_; }
  std::string HexSum() { return hash_.HexSum(); }

private:
  Sha256 hash_;
  std::int64_t done_ = 0;
  std::int64_t total_;
  ProgressFunc report_;
  Now now_;
  bool reported_ = false;
  base::Clock::time_point last_{};
};

}  // namespace veltrin::update
