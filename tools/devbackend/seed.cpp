/*
 * Loads two strictly decoded JSON files into the Store at startup. ApplySeed turns each seed
 * account into an Account row and inserts it only when the store lacks that e-mail. It then reads
 * the row back for its id and registers the account's devices. ApplyServers checks each server and
 * upserts it by id. The first invalid account, device or server ends the walk with an error, and
 * rows written before it stay in the store.
 */
#include "devbackend/seed.h"

#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "policy/validate.h"

namespace veltrin::devbackend {
namespace {

// Subscription fields as the seed gives them; days is relative and becomes an absolute expiry only
// in ApplySeed.
struct SeedSubscription {
  bool active = false;
  std::string state;
  std::optional<std::string> plan, planName;
  std::optional<std::int64_t> days;
  int maxDevices = 0;
};

struct SeedDevice {
  std::string name, publicKey;
  std::optional<std::string> platform;
};

struct SeedAccount {
  std::string email, passwordHash, language;
  std::optional<std::string> totpSecret;
  SeedSubscription subscription;
  bool banned = false, admin = false;
  std::vector<SeedDevice> devices;
};

struct Seed {
  std::vector<SeedAccount> accounts;
};

struct ServerFile {
  std::vector<ServerRow> servers;
};

Error DecodeValue(const base::Json& j, SeedSubscription& r) {
  return base::ObjectDecoder("subscription")
      .Member("active", r.active)
      .Member("state", r.state)
      .Member("plan", r.plan)
      .Member("plan_name", r.planName)
      .Member("days", r.days)
      .Member("max_devices", r.maxDevices)
      .Decode(j);
}

Error DecodeValue(const base::Json& j, SeedDevice& r) {
  return base::ObjectDecoder("device")
      .Member("name", r.name)
      .Member("platform", r.platform)
      .Member("public_key", r.publicKey)
      .Decode(j);
}

Error DecodeValue(const base::Json& j, SeedAccount& r) {
  return base::ObjectDecoder("account")
      .Member("email", r.email)
      .Member("password_hash", r.passwordHash)
      .Member("totp_secret", r.totpSecret)
      .Member("language", r.language)
      .Member("subscription", r.subscription)
      .Member("banned", r.banned)
      .Member("admin", r.admin)
      .Member("devices", r.devices)
      .Decode(j);
}

Error DecodeValue(const base::Json& j, Seed& r) {
  return base::ObjectDecoder("seed").Member("accounts", r.accounts).Decode(j);
}

}  // namespace

Error DecodeValue(const base::Json& j, ServerRow& r) {
  return base::ObjectDecoder("server")
      .Member("id", r.id)
      .Member("name", r.name)
      .Member("country_code", r.countryCode)
      .Member("city", r.city)
      .Member("endpoint", r.endpoint)
      .Member("public_key", r.publicKey)
      .Member("uapi_socket", r.uapiSocket)
      .Member("dns", r.dns)
      .Decode(j);
}

namespace {

Error DecodeValue(const base::Json& j, ServerFile& r) {
  return base::ObjectDecoder("servers file").Member("servers", r.servers).Decode(j);
}

template <class T>
Error readStrict(const std::string& path, T& out) {
  // 4u << 20 evaluates to 4,194,304, passed to ReadFile together with the path.
  Result<std::string> text = base::ReadFile(path, 4u << 20);
  if (!text) return errors::Wrap(text.error(), "read " + path);
  return errors::Wrap(base::DecodeStrictJSON(*text, out), path);
}

}  // namespace

Error ApplySeed(Store& store, const std::string& path, std::int64_t now) {
  Seed seed;
  if (Error e = readStrict(path, seed)) return e;
  for (const SeedAccount& s : seed.accounts) {
    // An empty e-mail or hash stops the whole seed here, but accounts inserted earlier in the loop
    // remain.
    if (s.email.empty() || s.passwordHash.empty())
      return errors::New(path + ": an account without e-mail or password hash");
    std::optional<std::int64_t> expires;
    // Days count from now in 86,400-second days: now 1,000,000 with days 30 gives 1,000,000 +
    // 2,592,000 = 3,592,000. Without days the account gets no expiry.
    if (s.subscription.days) expires = now + *s.subscription.days * 86400;
    // Aggregate initialisation must follow Account's member order. The id 0 is never bound by the
    // insert, so the database assigns the real one.
    const Account a{0,
                    s.email,
                    s.passwordHash,
                    s.totpSecret,
                    s.language,
                    s.subscription.active,
                    s.subscription.state,
                    s.subscription.plan,
                    s.subscription.planName,
                    expires,
                    s.subscription.maxDevices,
                    s.banned,
                    s.admin};
    // An e-mail already present skips the account and all its seeded devices, so a restart with
    // the same seed keeps the state the account has reached. The column's NOCASE collation makes
    // the comparison case-insensitive.
    if (!store.InsertAccountIfAbsent(a)) continue;
    // Reads the row back to learn the id the database assigned, which each device needs as its
    // account.
    std::optional<Account> added = store.AccountByEmail(a.email);
    for (const SeedDevice& sd : s.devices) {
      // The parsed key is only a check; the device keeps the seed's original string.
      if (Result<policy::Key> k = policy::ParseKey("public_key", sd.publicKey); !k) {
        return errors::Wrap(k.error(), path + ": device of " + a.email);
      }
      DeviceRow d;
      d.accountID = added->id;
      d.name = sd.name;
      d.platform = sd.platform;
      d.publicKey = sd.publicKey;
      d.createdVia = "seed";
      d.createdAt = now;
      // No reserved addresses and the default limit are passed, so a seeded device can fail only
      // on a taken key or a full address pool, and either failure ends the seed.
      if (store.InsertDevice(d, {}).outcome != Store::Insert::Added) {
        return errors::New(path + ": device " + sd.publicKey + " cannot be added (key taken or pool full)");
      }
    }
  }
  return {};
}

Error ApplyServers(Store& store, const std::string& path) {
  ServerFile file;
  if (Error e = readStrict(path, file)) return e;
  for (const ServerRow& s : file.servers) {
    // The id is the servers table's primary key and the upsert's conflict target.
    if (s.id <= 0 || s.endpoint.empty() || s.uapiSocket.empty()) {
      return errors::New(path + ": a server needs an id, an endpoint and a UAPI socket");
    }
    if (Result<policy::Key> k = policy::ParseKey("public_key", s.publicKey); !k) return errors::Wrap(k.error(), path);
    // For an existing id every column is replaced except offline, so a server marked offline stays
    // offline across restarts.
    store.UpsertServer(s);
  }
  return {};
}

}  // namespace veltrin::devbackend
