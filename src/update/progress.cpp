/*
 * Hides libsodium's SHA-256 state behind Sha256 and passes every chunk through progressWriter,
 * which hashes and counts it and throttles progress callbacks by an injected clock.
 */
#include "update/progress.h"

#include <sodium.h>

#include "base/codec.h"

namespace veltrin::update {

struct Sha256::State {
  crypto_hash_sha256_state st;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // sodium_init only selects faster code paths; the hash works without it.
  [[maybe_unused]] int ready = sodium_init();
  crypto_hash_sha256_init(&state_->st);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  crypto_hash_sha256_update(&state_->st, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string Sha256::HexSum() {
  unsigned char out[crypto_hash_sha256_BYTES];
  // The final call ends the hash state, so each Sha256 gives one digest.
  crypto_hash_sha256_final(&state_->st, out);
  return base::EncodeHex(out, sizeof out);
}

progressWriter::progressWriter(std::int64_t total, ProgressFunc report, Now now)
    : total_(total), report_(std::move(report)), now_(std::move(now)) {}

void progressWriter::Write(std::string_view chunk) {
  hash_.Update(chunk);
  done_ += static_cast<std::int64_t>(chunk.size());
  // Hashing and counting have already happened, so they do not depend on a callback.
  if (!report_) return;
  base::Clock::time_point t = now_();
  // The first chunk always reports. After that, a report comes only when more than 100 ms have
  // passed or when done equals total, and a total of -1 never matches.
  if (!reported_ || t - last_ > std::chrono::milliseconds(100) || done_ == total_) {
    reported_ = true;
    last_ = t;
    report_(done_, total_);
  }
}

}  // namespace veltrin::update
