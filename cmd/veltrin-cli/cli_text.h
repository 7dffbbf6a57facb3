// The lines veltrin-cli prints for people, in the current language: label and value tables,
// the tunnel's details, the preferences, a location's row and the time since an event.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/models.h"
#include "ipc/protocol.h"

namespace veltrin::cli {

using Row = std::pair<std::string, std::string>;

// "  Label:  value" per row, every value starting in the same column (counted in characters,
// so translated labels line up too).
std::vector<std::string> Table(const std::vector<Row>& rows);

// The rows of a connected tunnel; now is the current Unix time.
std::vector<Row> TunnelRows(const ipc::Status& st, std::int64_t now);

// The rows of the kill switch and auto-connect preferences.
std::vector<Row> PrefRows(bool killSwitch, bool autoConnect);

// A location's line of the list: the mark of the selected one, id, name, city and country,
// whether it is offline and how many devices use it.
std::string ServerLine(const api::Server& s, bool selected);

// How long ago the Unix time then was ("12 s ago"); a time in the future counts as now.
std::string Ago(std::int64_t then, std::int64_t now);

}  // namespace veltrin::cli
