#include "service/stdlog.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/timefmt.h"
#include "service/filelog.h"

namespace veltrin::service {

namespace {

struct Spec {
  bool minus = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  char verb = 0;
};

const char* kindName(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::Signed: return "int";
    case FormatArg::Kind::Unsigned: return "uint";
    case FormatArg::Kind::Bool: return "bool";
    case FormatArg::Kind::Float: return "float64";
    case FormatArg::Kind::Text: break;
  }
  return "string";
}

std::string pad(std::string s, const Spec& sp, bool numeric) {
  if (static_cast<int>(s.size()) >= sp.width) return s;
  size_t fill = static_cast<size_t>(sp.width) - s.size();
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    size_t sign = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    return s.insert(sign, fill, '0');
  }
  return std::string(fill, ' ') + s;
}

// Length of the valid UTF-8 sequence at the front of s, or 0 when it is not one.
size_t utf8Length(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  while (!s.empty()) {
    char c = s[0];
    size_t n = utf8Length(s);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (n == 0 || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[static_cast<unsigned char>(c) >> 4];
          out += hex[static_cast<unsigned char>(c) & 0xF];
          n = 1;
        } else {
          out.append(s.substr(0, n));
        }
    }
    s.remove_prefix(n == 0 ? 1 : n);
  }
  return out + "\"";
}

std::string hexText(const FormatArg& a) {
  char buf[32];
  if (a.kind() == FormatArg::Kind::Signed) {
    long long v = a.signedValue();
    unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    auto r = std::to_chars(buf, buf + sizeof buf, mag, 16);
    std::string out = v < 0 ? "-" : "";
    return out.append(buf, r.ptr);
  }
  if (a.kind() == FormatArg::Kind::Unsigned) {
    auto r = std::to_chars(buf, buf + sizeof buf, a.unsignedValue(), 16);
    return std::string(buf, r.ptr);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : a.text()) {
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out;
}

std::string fixed(double v, int precision) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, v);
  return buf;
}

std::string bad(const Spec& sp, const FormatArg& a) {
  return std::string("%!") + sp.verb + "(" + kindName(a) + "=" + a.text() + ")";
}

bool isInteger(const FormatArg& a) {
  return a.kind() == FormatArg::Kind::Signed || a.kind() == FormatArg::Kind::Unsigned;
}

std::string render(const Spec& sp, const FormatArg& a) {
  switch (sp.verb) {
    case 's':
    case 'v':
    case 'w':
      if (a.kind() == FormatArg::Kind::Float && sp.precision >= 0) return pad(fixed(a.floatValue(), sp.precision), sp, true);
      return pad(a.text(), sp, a.kind() != FormatArg::Kind::Text && a.kind() != FormatArg::Kind::Bool);
    case 'd':
      return isInteger(a) ? pad(a.text(), sp, true) : bad(sp, a);
    case 'x':
      return a.kind() == FormatArg::Kind::Text || isInteger(a) ? pad(hexText(a), sp, isInteger(a)) : bad(sp, a);
    case 'q':
      return a.kind() == FormatArg::Kind::Text ? pad(quote(a.text()), sp, false) : bad(sp, a);
    case 'f':
      return a.kind() == FormatArg::Kind::Float ? pad(fixed(a.floatValue(), sp.precision), sp, true) : bad(sp, a);
    case 't':
      return a.kind() == FormatArg::Kind::Bool ? pad(a.text(), sp, false) : bad(sp, a);
    default:
      return bad(sp, a);
  }
}

// Reads flags, width and precision after a '%'; i ends on the verb (or past the end).
Spec parseSpec(std::string_view f, size_t& i) {
  Spec sp;
  for (; i < f.size() && (f[i] == '-' || f[i] == '0' || f[i] == '+' || f[i] == ' ' || f[i] == '#'); ++i) {
    if (f[i] == '-') sp.minus = true;
    if (f[i] == '0') sp.zero = true;
  }
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) sp.width = std::min(sp.width * 10 + (f[i] - '0'), 1000);
  if (i < f.size() && f[i] == '.') {
    sp.precision = 0;
    for (++i; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) sp.precision = std::min(sp.precision * 10 + (f[i] - '0'), 100);
  }
  if (i < f.size()) sp.verb = f[i];
  return sp;
}

std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}
StdLogSink& sink() {
  static StdLogSink s;
  return s;
}

}  // namespace

FormatArg::FormatArg(double f) : kind_(Kind::Float), f_(f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  text_.assign(buf, r.ptr);
}

std::string FormatArg::durationText(long long ns) {
  if (ns == 0) return "0s";
  unsigned long long u = ns < 0 ? 0ull - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  // v/unit with the fraction's trailing zeros trimmed.
  auto frac = [](unsigned long long v, unsigned long long unit, int digits) {
    std::string s = std::to_string(v / unit);
    if (unsigned long long r = v % unit) {
      std::string f = std::to_string(r);
      f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
      while (f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = frac(u, 1000, 3) + "µs";
  } else if (u < 1000000000) {
    out = frac(u, 1000000, 6) + "ms";
  } else {
    constexpr unsigned long long sec = 1000000000, min = 60 * sec, hour = 60 * min;
    unsigned long long h = u / hour, m = u % hour / min;
    std::string s = frac(u % min, sec, 9) + "s";
    if (h > 0) {
      out = std::to_string(h) + "h" + std::to_string(m) + "m" + s;
    } else if (m > 0) {
      out = std::to_string(m) + "m" + s;
    } else {
      out = s;
    }
  }
  if (ns < 0) out.insert(out.begin(), '-');
  return out;
}

std::string formatArgs(std::string_view f, std::span<const FormatArg> args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    ++i;
    Spec sp = parseSpec(f, i);
    if (sp.verb == 0) {
      out += "%!(NOVERB)";
    } else if (sp.verb == '%') {
      out += '%';
    } else if (next >= args.size()) {
      out += std::string("%!") + sp.verb + "(MISSING)";
    } else {
      out += render(sp, args[next++]);
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += std::string(kindName(args[k])) + "=" + args[k].text();
    }
    out += ")";
  }
  return out;
}

void SetStdLogSink(StdLogSink s) {
  std::lock_guard lk(sinkMu());
  sink() = std::move(s);
}

void StdLog(std::string message) {
  message = scrubLog(message);
  std::lock_guard lk(sinkMu());
  if (sink()) {
    sink()(message);
    return;
  }
  std::string line = base::FormatLocal(std::chrono::system_clock::now()) + " " + message;
  if (line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace veltrin::service
