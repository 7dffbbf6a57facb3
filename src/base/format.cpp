/*
 * Format builds a Parser over the format text and the arguments. Run copies literal text, and at
 * each "%" directive reads flags, width and precision into a Flags record, then one verb. printArg
 * picks a printer by the argument's variant alternative; printString, printInteger and printFloat
 * each return false for a verb their type does not take, and printArg then writes Go's
 * "%!verb(type=value)" form instead. Arguments are consumed strictly in order through next_,
 * including those taken by "*", and extra lists any left over at the end.
 */
#include "base/format.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"

namespace veltrin::base {
namespace {

// hasWidth and hasPrec tell "no width or precision" apart from an explicit 0, so "%.0d" of 0
// prints nothing while "%d" prints "0".
struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool hasWidth = false, hasPrec = false;
  int width = 0, prec = 0;
};

// Indexed by the variant's alternative, so this order must stay the same as Arg::Value: string,
// int64, uint64, double.
const char* typeName(const Arg::Value& v) {
  static constexpr const char* names[] = {"string", "int", "uint", "float64"};
  return names[v.index()];
}

// Writes s padded with spaces (or zeros before it when zeros is set) to the width in code points.
void pad(std::string& out, std::string_view s, const Flags& f, bool zeros = false) {
  const std::size_t n = utf8::Count(s);
  // No fill without a width or when s already has at least width code points, e.g. width 5 and
  // "héllo" (6 bytes, 5 code points) gives 0.
  const std::size_t fill = f.hasWidth && static_cast<std::size_t>(f.width) > n ? f.width - n : 0;
  if (!f.minus) out.append(fill, zeros ? '0' : ' ');
  out += s;
  if (f.minus) out.append(fill, ' ');
}

void upper(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void fmtInteger(std::string& out, std::uint64_t u, bool negative, int base, char32_t verb, const Flags& f) {
  // A zero value with precision 0 prints no digits, only the padding.
  if (f.hasPrec && f.prec == 0 && u == 0) return pad(out, "", f);
  // A uint64 in base 2 is at most 64 digits, so 72 bytes always hold the to_chars output.
  char buf[72];
  std::string digits(buf, std::to_chars(buf, buf + sizeof buf, u, base).ptr);
  if (verb == 'X') upper(digits);
  std::string prefix;
  if (f.sharp) {
    if (base == 2) prefix = "0b";
    // Octal "#" adds a zero only when the digits do not already start with one, so 0 stays "0".
    if (base == 8 && digits[0] != '0') prefix = "0";
    if (base == 16) prefix = verb == 'X' ? "0X" : "0x";
  }
  // The sign goes before the prefix: -255 with "%#x" gives "-0xff".
  const std::string sign = negative ? "-" : f.plus ? "+" : f.space ? " " : "";
  std::size_t minDigits = 0;
  // A precision sets the minimum digit count and turns the 0 flag off; otherwise the 0 flag widens
  // the digits to fill what the sign and prefix leave of the width, e.g. "%+06d" of 42 gives 5
  // digits and "+00042".
  if (f.hasPrec) {
    minDigits = static_cast<std::size_t>(f.prec);
  } else if (f.zero && f.hasWidth && static_cast<std::size_t>(f.width) > sign.size() + prefix.size()) {
    minDigits = f.width - sign.size() - prefix.size();
  }
  if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
  // When zero fill already reached the width, pad adds nothing.
  pad(out, sign + prefix + digits, f);
}

bool printInteger(std::string& out, std::uint64_t u, bool negative, char32_t verb, const Flags& f) {
  switch (verb) {
    case 'd':
    case 'v':
      fmtInteger(out, u, negative, 10, verb, f);
      return true;
    case 'b':
      fmtInteger(out, u, negative, 2, verb, f);
      return true;
    case 'o':
      fmtInteger(out, u, negative, 8, verb, f);
      return true;
    case 'x':
    case 'X':
      fmtInteger(out, u, negative, 16, verb, f);
      return true;
    case 'c': {
      std::string s;
      // Negative values and values above U+10FFFF print as the replacement character.
      utf8::Append(s, negative || u > 0x10FFFF ? utf8::kRuneError : static_cast<char32_t>(u));
      pad(out, s, f);
      return true;
    }
    default:
      return false;
  }
}

std::string toChars(double v, std::chars_format fmt, int prec = -1) {
  // Enough for 309 integer digits, kMaxWidth decimals, a sign and an exponent.
  char buf[1400];
  // A negative prec selects the shortest form that reads back as v.
  auto r = prec < 0 ? std::to_chars(buf, buf + sizeof buf, v, fmt) : std::to_chars(buf, buf + sizeof buf, v, fmt, prec);
  return {buf, r.ptr};
}

// The shortest digits that read back as v, in exponent form when the exponent is below -4 or
// at least 6, as Go prints %v and %g of a float.
std::string shortestG(double v) {
  std::string sci = toChars(v, std::chars_format::scientific);
  // The exponent is read after the 'e', e.g. "1.5e+07" gives 7, so 15000000 stays in exponent form
  // while 123456 ("1.23456e+05") is printed fixed.
  const int exp = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exp < -4 || exp >= 6) return sci;
  return toChars(v, std::chars_format::fixed);
}

// Returns false for a verb a float does not take. 'f', 'F' and 'v' return early because their text
// needs no upper-casing; 'f' and 'e' default to 6 decimals.
bool floatDigits(double v, char32_t verb, const Flags& f, std::string& s) {
  const int prec = f.hasPrec ? f.prec : -1;
  switch (verb) {
    case 'f':
    case 'F':
      s = toChars(v, std::chars_format::fixed, f.hasPrec ? prec : 6);
      return true;
    case 'e':
    case 'E':
      s = toChars(v, std::chars_format::scientific, f.hasPrec ? prec : 6);
      break;
    case 'g':
    case 'G':
      // With general format a precision of 0 is taken as 1 significant digit.
      s = f.hasPrec ? toChars(v, std::chars_format::general, prec == 0 ? 1 : prec) : shortestG(v);
      break;
    case 'v':
      s = shortestG(v);
      return true;
    default:
      return false;
  }
  if (verb == 'E' || verb == 'G') upper(s);
  return true;
}

bool printFloat(std::string& out, double v, char32_t verb, const Flags& f) {
  std::string num;
  if (std::isnan(v) || std::isinf(v)) {
    // NaN and infinities are first checked against the verb with a dummy 0, so "%s" of NaN still
    // gives the bad-verb form.
    if (!floatDigits(0, verb, f, num)) return false;
    // From here on every num starts with a sign character, so num[0] is always the sign position.
    num = std::isnan(v) ? "+NaN" : v > 0 ? "+Inf" : "-Inf";
  } else if (floatDigits(v, verb, f, num)) {
    if (num[0] != '-') num.insert(0, 1, '+');
  } else {
    return false;
  }
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Only Inf and NaN have a letter after the sign; finite numbers have a digit there.
  const bool special = num[1] == 'I' || num[1] == 'N';
  if (special) {
    // NaN drops its sign unless space or plus was asked for, while "+Inf" keeps it; special values
    // are padded with spaces, never zeros.
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    pad(out, num, f);
  } else if (f.plus || num[0] != '+') {
    // A sign goes before any leading zeros.
    if (f.zero && f.hasWidth && static_cast<std::size_t>(f.width) > num.size()) {
      out += num[0];
      out.append(f.width - num.size(), '0');
      out.append(num, 1);
    } else {
      pad(out, num, f);
    }
  } else {
    // A positive number without the plus flag drops the added '+', and the 0 flag pads on the left
    // with zeros.
    pad(out, std::string_view(num).substr(1), f, f.zero);
  }
  return true;
}

// A text in double quotes with Go's escapes; invalid bytes as \x.., control characters escaped.
bool printString(std::string& out, const std::string& s, char32_t verb, const Flags& f) {
  switch (verb) {
    case 's':
    case 'v':
    case 'q': {
      std::string_view text = s;
      // The precision cuts the text through utf8::PrefixBytes before quoting, so %q quotes only
      // the kept prefix.
      if (f.hasPrec) text = text.substr(0, utf8::PrefixBytes(text, f.prec));
      pad(out, verb == 'q' ? Quote(text) : std::string(text), f);
      return true;
    }
    case 'x':
    case 'X': {
      const char* digits = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      // For hex the precision counts input bytes, each printed as two digits; the "0x" prefix is
      // written only when at least one byte is printed.
      const std::size_t n = f.hasPrec ? std::min<std::size_t>(f.prec, s.size()) : s.size();
      std::string h = f.sharp && n > 0 ? (verb == 'x' ? "0x" : "0X") : "";
      for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        h += digits[b >> 4], h += digits[b & 15];
      }
      pad(out, h, f);
      return true;
    }
    default:
      return false;
  }
}

bool printValue(std::string& out, const Arg::Value& v, char32_t verb, const Flags& f) {
  switch (v.index()) {
    case 0:
      return printString(out, std::get<0>(v), verb, f);
    case 1: {
      const std::int64_t i = std::get<1>(v);
      const bool negative = i < 0;
      // The magnitude is taken by unsigned negation, which also holds for the lowest int64: 0 -
      // 2^63 wraps to 2^63.
      const std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
      return printInteger(out, u, negative, verb, f);
    }
    case 2:
      return printInteger(out, std::get<2>(v), false, verb, f);
    default:
      return printFloat(out, std::get<3>(v), verb, f);
  }
}

// "type=value" as the error forms show an argument.
void describe(std::string& out, const Arg::Value& v) {
  out += typeName(v);
  out += '=';
  // Every type accepts 'v', so this cannot fall back to the bad-verb form.
  printValue(out, v, 'v', Flags{});
}

void printArg(std::string& out, const Arg::Value& v, char32_t verb, const Flags& f) {
  if (printValue(out, v, verb, f)) return;
  out += "%!";
  utf8::Append(out, verb);
  out += '(';
  describe(out, v);
  out += ')';
}

class Parser {
public:
  Parser(std::string_view format, std::span<const Arg> args) : fmt_(format), args_(args) {}

  std::string Run() {
    out_.reserve(fmt_.size() + 8 * args_.size());
    while (pos_ < fmt_.size()) {
      const std::size_t pct = fmt_.find('%', pos_);
      // When no "%" is left, pct is npos and substr clamps to the rest of the format.
      out_.append(fmt_.substr(pos_, pct - pos_));
      if (pct == std::string_view::npos) break;
      pos_ = pct + 1;
      // directive returns false only when the format ended after a "%".
      if (!directive()) break;
    }
    // Runs even after "%!(NOVERB)", so unused arguments are still reported.
    extra();
    return std::move(out_);
  }

private:
  // One directive after its "%"; false when the format ended before the verb.
  bool directive() {
    Flags f;
    flags(f);
    width(f);
    precision(f);
    // A minus flag pads on the right with spaces, so zero fill is dropped; this comes after width
    // because a negative "*" width also sets minus.
    if (f.minus) f.zero = false;
    if (pos_ >= fmt_.size()) {
      out_ += "%!(NOVERB)";
      return false;
    }
    // The verb is decoded as one whole UTF-8 character, so a multi-byte verb is echoed whole in
    // the error forms.
    const utf8::Decoded verb = utf8::Decode(fmt_.substr(pos_));
    pos_ += verb.size;
    // "%%" consumes no argument; any flags before it are discarded.
    if (verb.rune == '%') {
      out_ += '%';
    } else if (next_ >= args_.size()) {
      out_ += "%!";
      utf8::Append(out_, verb.rune);
      out_ += "(MISSING)";
    } else {
      printArg(out_, args_[next_++].value(), verb.rune, f);
    }
    return true;
  }

  void flags(Flags& f) {
    for (; pos_ < fmt_.size(); ++pos_) {
      switch (fmt_[pos_]) {
        case '#':
          f.sharp = true;
          break;
        case '0':
          f.zero = true;
          break;
        case '+':
          f.plus = true;
          break;
        case '-':
          f.minus = true;
          break;
        case ' ':
          f.space = true;
          break;
        default:
          return;
      }
    }
  }

  void width(Flags& f) {
    if (pos_ < fmt_.size() && fmt_[pos_] == '*') {
      ++pos_;
      // "*" consumes the next argument even when it is unusable; a negative value means
      // left-justify, e.g. -5 becomes width 5 with minus.
      f.hasWidth = intArg(f.width);
      if (!f.hasWidth) out_ += "%!(BADWIDTH)";
      if (f.width < 0) f.width = -f.width, f.minus = true;
      return;
    }
    if (!number(f.width, f.hasWidth)) out_ += "%!(BADWIDTH)";
  }

  void precision(Flags& f) {
    if (pos_ >= fmt_.size() || fmt_[pos_] != '.') return;
    ++pos_;
    if (pos_ < fmt_.size() && fmt_[pos_] == '*') {
      ++pos_;
      // A negative precision from "*" is refused.
      f.hasPrec = intArg(f.prec) && f.prec >= 0;
      if (!f.hasPrec) f.prec = 0, out_ += "%!(BADPREC)";
      return;
    }
    bool digits;
    // A "." with no digits gives precision 0, as in "%.f", which prints no decimals.
    f.hasPrec = number(f.prec, digits);
    if (!f.hasPrec) out_ += "%!(BADPREC)";
  }

  // Decimal digits at pos_ into n; false when they exceed kMaxWidth (all are consumed).
  bool number(int& n, bool& present) {
    n = 0;
    present = false;
    bool fits = true;
    for (; pos_ < fmt_.size() && fmt_[pos_] >= '0' && fmt_[pos_] <= '9'; ++pos_) {
      present = true;
      // Accumulation stops once n passes kMaxWidth so it cannot overflow, but the loop still
      // consumes the remaining digits so none is taken as the verb.
      if (fits) n = n * 10 + (fmt_[pos_] - '0');
      if (n > kMaxWidth) fits = false;
    }
    if (!fits) n = 0, present = false;
    return fits;
  }

  // The next argument as a width or precision; consumed when present, false unless an integer
  // within kMaxWidth.
  bool intArg(int& n) {
    n = 0;
    if (next_ >= args_.size()) return false;
    const Arg::Value& v = args_[next_++].value();
    // A signed argument may lie between -kMaxWidth and kMaxWidth; an unsigned one only needs the
    // upper bound.
    if (v.index() == 1 && std::get<1>(v) >= -kMaxWidth && std::get<1>(v) <= kMaxWidth) {
      n = static_cast<int>(std::get<1>(v));
      return true;
    }
    if (v.index() == 2 && std::get<2>(v) <= static_cast<std::uint64_t>(kMaxWidth)) {
      n = static_cast<int>(std::get<2>(v));
      return true;
    }
    return false;
  }

  void extra() {
    if (next_ >= args_.size()) return;
    // Unused arguments are listed as "type=value", e.g. "%!(EXTRA int=1, string=a)".
    out_ += "%!(EXTRA ";
    for (std::size_t i = next_; i < args_.size(); ++i) {
      if (i > next_) out_ += ", ";
      describe(out_, args_[i].value());
    }
    out_ += ')';
  }

  std::string_view fmt_;
  std::span<const Arg> args_;
  std::string out_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;
};

}  // namespace

std::string Format(std::string_view format, std::span<const Arg> args) { return Parser(format, args).Run(); }

}  // namespace veltrin::base
