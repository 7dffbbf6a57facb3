/*
 * Builds the lines the command line prints for people, all through the i18n lookups. Each row's
 * label is passed through "cli.field", and Table pads every label to the widest one so the values
 * share a column. The other functions produce the rows or single lines that Table or the caller
 * prints.
 */
#include "cli_text.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "i18n/messages.h"

namespace veltrin::cli {

namespace {

// Characters, not bytes: every byte but a UTF-8 continuation byte starts one.
size_t width(const std::string& s) {
  // A UTF-8 continuation byte has the form 10xxxxxx; for "é", stored as two bytes, only the first
  // is counted, so its width is 1.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string onOff(bool on) { return i18n::T(on ? "cli.on" : "cli.off"); }

}  // namespace

std::vector<std::string> Table(const std::vector<Row>& rows) {
  std::vector<std::string> labels;
  size_t widest = 0;
  for (const Row& r : rows) {
    labels.push_back(i18n::T("cli.field", r.first));
    // The width is measured on the formatted label, so whatever "cli.field" adds is part of the
    // alignment.
    widest = std::max(widest, width(labels.back()));
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Since widest is at least each label's width, the subtraction cannot wrap; with labels of 5
    // and 8 characters, the shorter gets 5 spaces and the longer 2.
    lines.push_back("  " + labels[i] + std::string(widest - width(labels[i]) + 2, ' ') + rows[i].second);
  }
  return lines;
}

std::vector<Row> TunnelRows(const ipc::Status& st, std::int64_t now) {
  // A handshake time of zero or less shows the "none" text instead of an age.
  return {
      {i18n::T("cli.server_address"), st.Endpoint},
      {i18n::T("cli.tunnel_address"), st.Address},
      {i18n::T("cli.interface"), st.Interface},
      {i18n::T("cli.key_exchange"),
       st.LastHandshake > 0 ? Ago(st.LastHandshake, now) : i18n::T("cli.key_exchange_none")},
      {i18n::T("cli.traffic"), i18n::T("cli.traffic_value", i18n::Bytes(st.RxBytes), i18n::Bytes(st.TxBytes))},
  };
}

std::vector<Row> PrefRows(bool killSwitch, bool autoConnect) {
  return {{i18n::T("settings.kill_switch"), onOff(killSwitch)}, {i18n::T("settings.auto_connect"), onOff(autoConnect)}};
}

std::string ServerLine(const api::Server& s, bool selected) {
  std::string line = std::string(selected ? "* " : "  ") + std::to_string(s.ID) + "  " + s.Name + "  " +
                     s.DisplayCity() + ", " + s.CountryCode;
  if (!s.Online) line += "  " + i18n::T("cli.offline");
  // The load is appended only when a count is present.
  if (s.LoadPeers) line += "  " + i18n::N("cli.load", *s.LoadPeers);
  return line;
}

std::string Ago(std::int64_t then, std::int64_t now) {
  // A negative difference becomes 0; 119 s gives seconds, 150 s gives 2 minutes, 7200 s gives 2
  // hours, by integer division.
  std::int64_t d = std::max<std::int64_t>(now - then, 0);
  if (d < 120) return i18n::T("cli.ago_seconds", d);
  if (d < 7200) return i18n::T("cli.ago_minutes", d / 60);
  return i18n::T("cli.ago_hours", d / 3600);
}

}  // namespace veltrin::cli
