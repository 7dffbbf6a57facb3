// The backend REST client: JSON requests under "<base>/api/v1/", classified errors, bearer
// tokens kept fresh by a single-flight refresh, and a local session end when the backend refuses
// the tokens or bans the account. The operations themselves are in the lower part of this class.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/errors.h"
#include "api/http.h"
#include "api/models.h"
#include "api/tokens.h"
#include "base/context.h"
#include "base/json.h"

namespace veltrin::api {

// Query members; std::map keeps the keys sorted as the encoding wants.
using Query = std::map<std::string, std::string>;

inline constexpr size_t kMaxResponseBody = 4u << 20;

class Client {
public:
  URL BaseURL;
  std::shared_ptr<Doer> HTTP;
  // Not owned; must outlive the client. Absent counts as a store without tokens.
  TokenStore* Store = nullptr;
  std::string UserAgent;
  std::function<base::SystemTime()> Now = [] { return std::chrono::system_clock::now(); };
  std::function<std::string()> AcceptLanguage;  // may be absent
  std::function<std::string()> Language;        // may be absent
  // The device platform sent at login and registration.
  std::string Platform = "windows";

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // Waits for session-ended handlers still running.
  ~Client();

  // f is called with the reason on a thread of its own whenever the session ends; it must not
  // wait for the owner of the client, which joins it on destruction.
  void SetSessionEndedHandler(std::function<void(const std::string&)> f);
  // Tells the backend (when tokens are held), then clears the tokens whatever it answered. The
  // error says whether the backend heard of it; none also when no tokens were held.
  veltrin::Error Logout(const base::Context& ctx, bool removeDevice);
  // Number of refresh requests sent so far.
  int RefreshCount() const { return refreshCount.load(); }

  // Signs in and stores the tokens; nothing is stored on failure.
  Result<Tokens> Login(const base::Context& ctx, std::string_view email, std::string_view password,
                       std::string_view totp, std::string_view deviceLabel);
  Result<Device> RegisterDevice(const base::Context& ctx, std::string_view name, std::string_view publicKey);
  veltrin::Error DeleteDevice(const base::Context& ctx, std::int64_t deviceID);
  Result<DeviceConfig> Config(const base::Context& ctx, std::int64_t deviceID, std::int64_t serverID);
  // Deletes the account; on success the tokens are cleared.
  veltrin::Error DeleteAccount(const base::Context& ctx, std::string_view password, std::string_view totp,
                               bool confirm);
  Result<api::Me> FetchMe(const base::Context& ctx);
  Result<std::vector<Server>> Servers(const base::Context& ctx);
  Result<std::vector<Device>> Devices(const base::Context& ctx);
  veltrin::Error SetAccountLanguage(const base::Context& ctx, std::string_view code);

  // Where a success body goes: the record's type name for error texts and its decoder.
  struct Output {
    std::string_view Type;
    std::function<veltrin::Error(const base::Json&)> Decode;
  };

  // One request; authorized ones carry the bearer token and refresh it once when the backend
  // calls it expired. out may be null (the body is then not looked at).
  veltrin::Error call(const base::Context& ctx, std::string_view method, std::string_view path, const Query& query,
                      bool authorized, const std::optional<base::OrderedJson>& body, const Output* out);
  // Turns a token answer into stored tokens.
  Result<Tokens> store(const TokenResponse& answer);
  // "<base path>/api/v1/<path>?<query>".
  std::string url(std::string_view path, const Query& query) const;

private:
  Result<Request> newRequest(const base::Context& ctx, std::string_view method, std::string_view path,
                             const Query& query, const std::optional<base::OrderedJson>& body) const;
  veltrin::Error perform(const Request& req, const Output* out);
  veltrin::Error authorizedPerform(Request& req, const std::string& token, const Output* out);
  Result<std::string> validAccessToken(const base::Context& ctx);
  Result<Tokens> refresh(const base::Context& ctx, const std::string& stale);
  std::optional<Tokens> storedTokens();
  bool freshFor60s(const Tokens& t);
  void endSession(const std::string& reason);
  void endSessionLocked(const std::string& reason);

  std::mutex refreshMu;
  std::mutex sessionEndedMu;
  std::function<void(const std::string&)> onSessionEnded;
  std::atomic<int> refreshCount{0};
  std::mutex handlersMu;
  std::vector<std::thread> handlers;
};

// Output into rec, which is only assigned when the whole body decodes.
template <class T>
Client::Output Into(T& rec, std::string_view type) {
  return {type, [&rec](const base::Json& j) {
            using base::DecodeValue;
            T tmp{};
            if (veltrin::Error e = DecodeValue(j, tmp)) return e;
            rec = std::move(tmp);
            return veltrin::Error();
          }};
}

}  // namespace veltrin::api
