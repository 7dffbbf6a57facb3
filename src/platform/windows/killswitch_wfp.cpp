/*
 * Turns the portable kill-switch filter list into persistent WFP objects. Each operation opens the
 * engine inside an Engine holder and begins a transaction. It removes the provider, the sublayer
 * and every known filter key, and for install adds them back from the list built by
 * KillSwitchFilters. wfpCondition converts each condition into a WfpCondition whose wide values
 * live in that struct. Nothing takes effect until commit; any early return lets Engine's
 * destructor abort the transaction.
 */
#include "platform/windows/killswitch_wfp.h"

// clang-format off
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <fwpmtypes.h>

#include <cstring>
#include <deque>

#include "platform/windows/win.h"

namespace veltrin::platform::windows {

namespace {

// The Fwpm calls return DWORD codes, so these not-found results are compared as DWORD.
constexpr DWORD kNotFound[] = {static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND), static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND),
                               static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND)};

// The persistence flags, which this tool chain's headers lack (the same bit for all three).
#ifndef FWPM_PROVIDER_FLAG_PERSISTENT
constexpr UINT32 FWPM_PROVIDER_FLAG_PERSISTENT = 0x00000001;
#endif
#ifndef FWPM_SUBLAYER_FLAG_PERSISTENT
constexpr UINT32 FWPM_SUBLAYER_FLAG_PERSISTENT = 0x00000001;
#endif
#ifndef FWPM_FILTER_FLAG_PERSISTENT
constexpr UINT32 FWPM_FILTER_FLAG_PERSISTENT = 0x00000001;
#endif

bool notFound(DWORD rc) {
  for (DWORD c : kNotFound) {
    if (rc == c) return true;
  }
  return false;
}

// Every return from a caller runs this destructor: an uncommitted transaction is aborted, so a
// failure part way leaves the filtering objects as they were, and the engine handle is closed.
struct Engine {
  HANDLE h = nullptr;
  bool inTransaction = false;
  ~Engine() {
    if (inTransaction) ::FwpmTransactionAbort0(h);
    if (h) ::FwpmEngineClose0(h);
  }
};

Error open(Engine& e) {
  FWPM_SESSION0 session{};  // not dynamic: what is added stays after the session ends
  DWORD rc = ::FwpmEngineOpen0(nullptr, RPC_C_AUTHN_DEFAULT, nullptr, &session, &e.h);
  if (rc != ERROR_SUCCESS) return Win32Error("kill switch: open filtering engine", rc);
  rc = ::FwpmTransactionBegin0(e.h, 0);
  if (rc != ERROR_SUCCESS) return Win32Error("kill switch: begin transaction", rc);
  e.inTransaction = true;
  return {};
}

// Filters go first, then the sublayer, then the provider, because the filters refer to both;
// absent objects count as removed, so clearing an empty set succeeds.
Error removeAll(Engine& e) {
  for (const tunnel::GUID& key : tunnel::filterIDs()) {
    ::GUID k = toWin(key);
    DWORD rc = ::FwpmFilterDeleteByKey0(e.h, &k);
    if (rc != ERROR_SUCCESS && !notFound(rc)) return Win32Error("kill switch: remove filter", rc);
  }
  ::GUID sub = toWin(tunnel::kSublayerKey), prov = toWin(tunnel::kProviderKey);
  DWORD rc = ::FwpmSubLayerDeleteByKey0(e.h, &sub);
  if (rc != ERROR_SUCCESS && !notFound(rc)) return Win32Error("kill switch: remove sublayer", rc);
  rc = ::FwpmProviderDeleteByKey0(e.h, &prov);
  if (rc != ERROR_SUCCESS && !notFound(rc)) return Win32Error("kill switch: remove provider", rc);
  return {};
}

Error commit(Engine& e) {
  DWORD rc = ::FwpmTransactionCommit0(e.h);
  // Cleared before the result is checked, so after any commit attempt the destructor only closes
  // the engine.
  e.inTransaction = false;
  if (rc != ERROR_SUCCESS) return Win32Error("kill switch: commit", rc);
  return {};
}

}  // namespace

::GUID toWin(const tunnel::GUID& g) {
  ::GUID out{};
  out.Data1 = g.Data1;
  out.Data2 = g.Data2;
  out.Data3 = g.Data3;
  std::memcpy(out.Data4, g.Data4.data(), 8);
  return out;
}

Error wfpCondition(const tunnel::Condition& cond, WfpCondition& c) {
  c.condition.fieldKey = toWin(tunnel::FieldKey(cond.field));
  c.condition.matchType = FWP_MATCH_EQUAL;
  FWP_CONDITION_VALUE0& v = c.condition.conditionValue;
  switch (cond.type) {
    case tunnel::ValueType::Uint8:
      v.type = FWP_UINT8;
      v.uint8 = static_cast<UINT8>(cond.number);
      break;
    case tunnel::ValueType::Uint16:
      v.type = FWP_UINT16;
      v.uint16 = static_cast<UINT16>(cond.number);
      break;
    case tunnel::ValueType::Uint32:
      v.type = FWP_UINT32;
      v.uint32 = static_cast<UINT32>(cond.number);
      break;
    case tunnel::ValueType::Uint64:
      v.type = FWP_UINT64;
      // A 64-bit value travels by pointer, so it is kept in c.u64 and the condition is valid only
      // while c lives.
      c.u64 = cond.number;
      v.uint64 = &c.u64;
      break;
    case tunnel::ValueType::V4AddrMask: {
      if (!cond.range.IsValid() || !cond.range.Address().Is4()) return errors::New("kill switch: not an IPv4 range");
      int bits = cond.range.Bits();
      c.v4.addr = cond.range.Address().V4();
      // For 24 bits, ~0 << 8 gives 0xFFFFFF00; zero bits is set directly because shifting a 32-bit
      // value by 32 is undefined.
      c.v4.mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
      v.type = FWP_V4_ADDR_MASK;
      v.v4AddrMask = &c.v4;
      break;
    }
    case tunnel::ValueType::V6AddrMask: {
      if (!cond.range.IsValid() || cond.range.Address().Is4()) return errors::New("kill switch: not an IPv6 range");
      // IPv6 takes the address bytes and a prefix length instead of a mask.
      std::memcpy(c.v6.addr, cond.range.Address().As16().data(), 16);
      c.v6.prefixLength = static_cast<UINT8>(cond.range.Bits());
      v.type = FWP_V6_ADDR_MASK;
      v.v6AddrMask = &c.v6;
      break;
    }
  }
  return {};
}

Error installKillSwitch(const std::optional<base::AddrPort>& endpoint, const std::vector<base::Addr>& tunnelOnly) {
  // The adapter's LUID: non-zero exactly when the tunnel adapter exists now.
  NET_LUID luid{};
  // A failed alias lookup leaves the value at 0 for KillSwitchFilters.
  if (::ConvertInterfaceAliasToLuid(Wide(tunnel::kTunnelAdapter).c_str(), &luid) != NO_ERROR) luid.Value = 0;
  std::vector<tunnel::Filter> filters = tunnel::KillSwitchFilters(endpoint, luid.Value, tunnelOnly);

  Engine e;
  if (Error err = open(e)) return err;
  // The old set is removed in the same transaction, so the new set replaces it only if every add
  // below succeeds.
  if (Error err = removeAll(e)) return err;
  std::wstring name = Wide(tunnel::kKillSwitchName);
  ::GUID providerKey = toWin(tunnel::kProviderKey);
  FWPM_PROVIDER0 provider{};
  provider.providerKey = providerKey;
  provider.displayData.name = name.data();
  provider.displayData.description = name.data();
  provider.flags = FWPM_PROVIDER_FLAG_PERSISTENT;
  DWORD rc = ::FwpmProviderAdd0(e.h, &provider, nullptr);
  if (rc != ERROR_SUCCESS) return Win32Error("kill switch: add provider", rc);
  FWPM_SUBLAYER0 sublayer{};
  sublayer.subLayerKey = toWin(tunnel::kSublayerKey);
  sublayer.displayData.name = name.data();
  sublayer.displayData.description = name.data();
  sublayer.flags = FWPM_SUBLAYER_FLAG_PERSISTENT;
  sublayer.providerKey = &providerKey;
  sublayer.weight = tunnel::kSublayerWeight;
  rc = ::FwpmSubLayerAdd0(e.h, &sublayer, nullptr);
  if (rc != ERROR_SUCCESS) return Win32Error("kill switch: add sublayer", rc);
  for (const tunnel::Filter& f : filters) {
    // A deque sized up front keeps each WfpCondition in place; the copies in plain point into
    // these elements, and both live until FwpmFilterAdd0 returns.
    std::deque<WfpCondition> conds(f.conditions.size());
    std::vector<FWPM_FILTER_CONDITION0> plain;
    for (size_t i = 0; i < f.conditions.size(); ++i) {
      if (Error err = wfpCondition(f.conditions[i], conds[i])) return err;
      plain.push_back(conds[i].condition);
    }
    std::wstring filterName = Wide(f.name);
    FWPM_FILTER0 filter{};
    filter.filterKey = toWin(f.Key());
    filter.displayData.name = filterName.data();
    filter.displayData.description = name.data();
    filter.flags = FWPM_FILTER_FLAG_PERSISTENT;
    filter.providerKey = &providerKey;
    filter.layerKey = toWin(tunnel::LayerKey(f.layer));
    filter.subLayerKey = toWin(tunnel::kSublayerKey);
    filter.weight.type = FWP_UINT8;
    filter.weight.uint8 = f.weight;
    filter.action.type = f.action == tunnel::Action::Permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    filter.numFilterConditions = static_cast<UINT32>(plain.size());
    // A filter without conditions gets a null array with a count of 0.
    filter.filterCondition = plain.empty() ? nullptr : plain.data();
    rc = ::FwpmFilterAdd0(e.h, &filter, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return Win32Error("kill switch: add filter " + f.name, rc);
  }
  // Nothing added above is in force until this commit succeeds.
  return commit(e);
}

Error clearKillSwitch() {
  Engine e;
  if (Error err = open(e)) return err;
  if (Error err = removeAll(e)) return err;
  return commit(e);
}

Error ApplyKillSwitch(bool on, const std::optional<base::AddrPort>& endpoint,
                      const std::vector<base::Addr>& tunnelOnly) {
  return on ? installKillSwitch(endpoint, tunnelOnly) : clearKillSwitch();
}

}  // namespace veltrin::platform::windows
