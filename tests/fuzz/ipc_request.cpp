// Arbitrary bytes as a request stream: the frame reader and the strict decoder must never crash,
// and whatever decodes must encode and decode again to the same record.
#include <cstring>

#include "ipc/protocol.h"

namespace {

class BytesReader : public veltrin::base::Reader {
public:
  BytesReader(const std::uint8_t* d, size_t n) : d_(d), n_(n) {}
  veltrin::Result<size_t> Read(std::span<std::uint8_t> buf) override {
    if (pos_ >= n_) return veltrin::errors::ErrEOF;
    // Short reads: at most 3 bytes at a time.
    size_t k = std::min({buf.size(), n_ - pos_, size_t{3}});
    std::memcpy(buf.data(), d_ + pos_, k);
    pos_ += k;
    return k;
  }

private:
  const std::uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin;
  BytesReader r(data, size);
  Result<std::string> payload = ipc::ReadFrame(r);
  std::string_view text =
      payload ? std::string_view(*payload) : std::string_view(reinterpret_cast<const char*>(data), size);
  ipc::Request req;
  if (ipc::DecodeStrict(text, req)) return 0;
  std::string again = base::Marshal(ipc::ToJSON(req));
  ipc::Request back;
  if (ipc::DecodeStrict(again, back)) __builtin_trap();
  if (base::Marshal(ipc::ToJSON(back)) != again) __builtin_trap();
  return 0;
}
