// The texts of states: the subscription card and banner, the tunnel's health, traffic sizes.
#include <algorithm>
#include <iterator>

#include "i18n/messages.h"

namespace veltrin::i18n {
namespace {

constexpr std::int64_t kAwaitHandshake = 15;   // seconds without a first handshake before waiting shows
constexpr std::int64_t kStaleHandshake = 180;  // seconds since the last handshake before it counts as stale
// Seven days or fewer left makes the card a warning and brings up a banner. At eight days neither
// happens.
constexpr int kWarningDays = 7;

std::string planName(const api::SubscriptionInfo& info) {
  // PlanName wins over Plan. An empty string counts as absent, so an empty PlanName falls through
  // to Plan.
  if (info.PlanName && !info.PlanName->empty()) return *info.PlanName;
  if (info.Plan && !info.Plan->empty()) return *info.Plan;
  return {};
}

}  // namespace

SubscriptionCard Subscription(const api::SubscriptionInfo& info, const Zone& zone) {
  SubscriptionCard card;
  if (!info.Active) {
    card.title = T("sub.expired_title");
  } else if (info.DaysLeft > 0) {
    card.title = N("sub.days_left", info.DaysLeft);
  } else {
    card.title = T("sub.today");
  }
  card.detail = planName(info);
  // A missing or zero expiry leaves only the plan name in the detail. A plan "Pro" with an expiry
  // gives "Pro · " followed by the validity text.
  if (info.ExpiresAt && !info.ExpiresAt->IsZero()) {
    const std::string date = Date(std::chrono::sys_seconds(std::chrono::seconds(info.ExpiresAt->Unix())), zone);
    const std::string validity = T(info.Active ? "sub.valid_until" : "sub.expired_on", date);
    card.detail = card.detail.empty() ? validity : card.detail + " · " + validity;
  }
  // An expired subscription is always critical. An active one with DaysLeft of 7 or less,
  // including 0 and negative values, is a warning.
  card.severity = !info.Active ? SeverityCritical : info.DaysLeft <= kWarningDays ? SeverityWarning : SeverityOK;
  card.action = T(info.Active ? "sub.renew" : "sub.renew_now");
  return card;
}

SubscriptionBanner Banner(const api::SubscriptionInfo& info) {
  if (!info.Active) return {T("banner.none"), T("sub.renew"), SeverityCritical};
  // An empty banner, meaning no banner, is returned for an active subscription with 8 or more days
  // left.
  if (info.DaysLeft > kWarningDays) return {};
  return {N("banner.days", info.DaysLeft), T("sub.extend"), SeverityWarning};
}

std::string HealthNote(const std::optional<ipc::Status>& status, base::SystemTime now) {
  if (!ipc::IsConnected(status)) return {};
  const std::int64_t nowSec = base::UnixSeconds(now);
  if (status->LastHandshake == 0) {
    // A ConnectedSince of 0 counts as just connected, so the note stays "establishing". A tunnel
    // connected for 20 s without a handshake shows "waiting".
    const std::int64_t connectedFor = status->ConnectedSince == 0 ? 0 : nowSec - status->ConnectedSince;
    return T(connectedFor > kAwaitHandshake ? "health.waiting" : "health.establishing");
  }
  // A last handshake 200 s ago gives "stale". Exactly 180 s does not.
  return nowSec - status->LastHandshake > kStaleHandshake ? T("health.stale") : std::string();
}

std::string Bytes(std::uint64_t count) {
  struct Unit {
    std::uint64_t size;
    const char* format;
  };
  static constexpr Unit kUnits[] = {{1ull << 30, "%.2f GB"}, {1ull << 20, "%.1f MB"}, {1ull << 10, "%.0f kB"}};
  // The units run from largest to smallest, so find_if picks the largest unit the count reaches.
  // For 1536, the kB format gives 1.5, which prints as "2 kB". Below 1024 no unit matches, and the
  // whole count is printed with "%d B".
  const Unit* unit = std::find_if(std::begin(kUnits), std::end(kUnits), [&](const Unit& u) { return count >= u.size; });
  const Arg value[] = {unit == std::end(kUnits) ? Arg(count) : Arg(static_cast<double>(count) / unit->size)};
  std::string text = Format(unit == std::end(kUnits) ? "%d B" : unit->format, value);
  // Only the first dot is replaced, and each format has at most one. "1.50 GB" becomes "1,50 GB"
  // in every language except English.
  if (Current() != "en") {
    if (std::size_t dot = text.find('.'); dot != std::string::npos) text[dot] = ',';
  }
  return text;
}

}  // namespace veltrin::i18n
