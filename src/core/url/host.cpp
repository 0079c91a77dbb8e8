// Hosts (domains, IPv4, IPv6, opaque) and percent-encoding.
#include <idn2.h>

#include <array>
#include <memory>

#include "core/url/url.h"
#include "core/utf8.h"

namespace shell::url {
namespace {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
// Only meaningful for a byte that passed is_ascii_hex or is_ascii_digit; letters map without
// regard to case, e.g. 'C' becomes 'c' and then 12.
constexpr int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// One bit per encode set; every byte carries the sets it belongs to.
constexpr std::uint8_t bit(EncodeSet s) { return std::uint8_t(1u << static_cast<unsigned>(s)); }

struct EncodeTable {
  // Indexed by byte value; each entry is the OR of bit(set) for every EncodeSet that must escape
  // that byte.
  std::uint8_t sets[256] = {};
};

// The sets nest: each add call ORs a byte into its own set and every set that contains it. Query
// bytes therefore also escape in special_query, path, userinfo and component, e.g. '#' gets
// query's mask, so percent_encode with EncodeSet::path writes it as "%23".
constexpr EncodeTable make_encode_table() {
  EncodeTable table;
  auto& t = table.sets;
  auto add = [&t](std::string_view chars, std::uint8_t mask) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= mask;
  };
  const std::uint8_t all = 0x7f;
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7e) t[c] = all;
  }
  const std::uint8_t fragment = bit(EncodeSet::fragment);
  const std::uint8_t query = bit(EncodeSet::query) | bit(EncodeSet::special_query) | bit(EncodeSet::path) |
                             bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  const std::uint8_t path = bit(EncodeSet::path) | bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  const std::uint8_t userinfo = bit(EncodeSet::userinfo) | bit(EncodeSet::component);
  add(" \"<>`", fragment);
  add(" \"#<>", query);
  // The apostrophe is added only to special_query, so non-special queries leave it as it is.
  add("'", bit(EncodeSet::special_query));
  add("?`{}", path);
  add("/:;=@[\\]^|", userinfo);
  add("$%&+,", bit(EncodeSet::component));
  return table;
}

// Built once at compile time; percent_encode indexes it by byte.
constexpr auto kEncodeTable = make_encode_table();

constexpr bool is_forbidden_host(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// A domain forbids every host-forbidden byte plus C0 controls, '%' and DEL. The check works on
// single bytes, so UTF-8 lead and continuation bytes always pass.
constexpr bool is_forbidden_domain(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host(c) || u <= 0x1f || c == '%' || u == 0x7f;
}

// True for an empty view too.
bool is_ascii(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p != end && *p < 0x80) ++p;
  return p == end;
}

bool has_forbidden_domain_code_point(std::string_view s) {
  for (const char *p = s.data(), *end = p + s.size(); p != end; ++p) {
    if (is_forbidden_domain(*p)) return true;
  }
  return false;
}

// Lowercases only the appended part and leaves what out already held untouched; non-ASCII bytes
// pass through unchanged.
void append_lowercase(std::string& out, std::string_view s) {
  const std::size_t old_size = out.size();
  out.append(s);
  for (char *p = out.data() + old_size, *end = out.data() + out.size(); p != end; ++p) *p = ascii_lower(*p);
}

// Matches "xn--" with the letters in any case, e.g. "XN--abc"; both hyphens must be ASCII '-'.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// Replaces the full stops that IDNA maps to '.', so labels split right.
std::string map_label_separators(std::string_view s) {
  // Scans for the two lead bytes that begin the three-byte sequences replaced below and copies
  // everything before them in one append. A lead byte that starts none of them is copied on its
  // own, and the scan resumes after it.
  std::string out;
  out.reserve(s.size());
  for (;;) {
    std::size_t lead = 0;
    while (lead < s.size() && s.data()[lead] != '\xe3' && s.data()[lead] != '\xef') ++lead;
    // With npos, substr takes the rest, so the tail is appended before returning.
    if (lead == s.size()) lead = std::string_view::npos;
    out.append(s.substr(0, lead));
    if (lead == std::string_view::npos) return out;
    s.remove_prefix(lead);
    if (s.starts_with("\xe3\x80\x82") || s.starts_with("\xef\xbc\x8e") || s.starts_with("\xef\xbd\xa1")) {
      out += '.';
      s.remove_prefix(3);
    } else {
      out += s[0];
      s.remove_prefix(1);
    }
  }
}

// Deleter, so the buffer that libidn2 allocates is released with idn2_free on every return path.
struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// One label through libidn2: mapping, normalisation and validity checks.
bool idna_label_to_ascii(std::string_view label, std::string& out) {
  // libidn2 takes NUL-terminated input, so the label is copied into a std::string.
  const std::string z(label);
  char* raw = nullptr;
  const int rc = idn2_to_ascii_8z(z.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Owned before rc is checked, so any buffer is freed even when the call fails.
  const std::unique_ptr<char, Idn2Free> result(raw);
  if (rc != IDN2_OK || !result) return false;
  // The libidn2 output is lowercased and appended after the labels already in out.
  append_lowercase(out, result.get());
  return true;
}

// Parses one IPv4 part; values saturate past 32 bits, which fail later anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part, as in "1..2", is not a number.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" means hex, any other leading 0 followed by more digits means octal, and anything
  // else is decimal. E.g. "0x" alone leaves an empty hex string that yields 0, and "010" yields 8.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Saturating at 2^40 keeps value * 16 from overflowing 64 bits while still exceeding any valid
  // IPv4 part.
  constexpr std::uint64_t kCap = std::uint64_t(1) << 40;
  std::uint64_t value = 0;
  for (char c : s) {
    const bool ok = radix == 16 ? is_ascii_hex(c) : (radix == 10 ? is_ascii_digit(c) : (c >= '0' && c <= '7'));
    if (!ok) return std::nullopt;
    // hex_value also serves decimal and octal, because the digits map to 0..9.
    value = value * radix + unsigned(hex_value(c));
    if (value > kCap) value = kCap;
  }
  return value;
}

// Decides whether a host must be parsed as IPv4: true when its last label, ignoring one trailing
// dot, is all ASCII digits or parses as a hex or octal number. E.g. "example.0x1f" gives true, and
// "example.com" gives false because "com" is not a number.
bool ends_in_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const auto dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    // A fifth part fails, so at most four numbers are read.
    if (count == numbers.size()) return std::nullopt;
    const auto dot = s.find('.');
    const auto n = parse_ipv4_number(s.substr(0, dot));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last number fills every byte that the earlier parts leave, so with count parts it must be
  // below 2^(8*(5-count)). E.g. "1.2" has count 2, so 2 must be below 2^24, and the result is
  // 1<<24 | 2, which serializes as 1.0.0.2.
  if (last >= (std::uint64_t(1) << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  // Earlier parts fill the high bytes in order; each is already known to be at most 255.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Writes dotted decimal, most significant byte first.
std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((a >> shift) & 0xff);
    if (shift) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Parses an IPv6 address without brackets into eight 16-bit pieces. compress records the piece
// index at which "::" appeared, and the pieces written after it are moved to the end at the close.
std::optional<Ipv6> parse_ipv6(std::string_view s) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = s.size();
  const auto eof = [&] { return p >= n; };

  // A leading ':' must be "::", so e.g. ":1" fails.
  if (n > 0 && s[0] == ':') {
    if (n < 2 || s[1] != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof()) {
    if (piece == 8) return std::nullopt;
    if (s[p] == ':') {
      // A second "::" fails.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits go into a piece; a fifth digit is then neither ':' nor '.' and fails
    // below.
    while (length < 4 && !eof() && is_ascii_hex(s[p])) {
      value = value * 16 + unsigned(hex_value(s[p]));
      ++p;
      ++length;
    }
    // A '.' after digits means an embedded IPv4 tail: the pointer rewinds over those digits and
    // re-reads them as decimal, and that needs at least two free pieces.
    if (!eof() && s[p] == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      unsigned numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (s[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_ascii_digit(s[p])) return std::nullopt;
        while (!eof() && is_ascii_digit(s[p])) {
          const unsigned digit = unsigned(s[p] - '0');
          if (!v4) {
            v4 = digit;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two dotted numbers fill one piece, the first as the high byte and the second as the low
        // byte, e.g. "1.2" gives 0x0102.
        address[piece] = std::uint16_t(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && s[p] == ':') {
      ++p;
      // A trailing single ':', as in "1::2:", fails.
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece++] = std::uint16_t(value);
  }
  // Moves the pieces written after "::" to the end, last one first, swapping them with zeros. E.g.
  // for "1::2", compress is 2 and piece is 3, so one swap exchanges address[7] and address[2],
  // which gives 1:0:0:0:0:0:0:2.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Writes the bracketed form, e.g. {1,0,0,0,0,0,0,2} becomes "[1::2]". A lone zero piece stays "0",
// because best_len starts at 1.
std::string serialize_ipv6(const Ipv6& a) {
  // The first longest run of two or more zero pieces becomes "::".
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // At the start the run needs both colons; elsewhere the previous piece has already written
      // one.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (a[i] >> shift) & 0xf;
      // Leading zero nibbles are skipped, but the last nibble is always written, so a zero piece
      // prints as "0".
      if (nibble || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Host failures use the same "invalid URL: " prefix that Parser::fail writes.
Error host_error(std::string_view what) { return Error{"invalid URL: " + std::string(what)}; }

// Hosts of non-special schemes reject the forbidden host bytes and are then escaped under the
// c0_control set, with no IDNA mapping or lowercasing.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host(c)) return host_error("forbidden host code point");
  }
  std::string out;
  percent_encode(out, input, EncodeSet::c0_control);
  return out;
}

}  // namespace

// Appends in to out and writes each byte whose table entry has the set's bit as '%' followed by
// two uppercase hex digits, e.g. a space under EncodeSet::query becomes "%20".
void percent_encode(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint8_t mask = bit(set);
  const auto* begin = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = begin + in.size();
  // Sizing first keeps long runs of escapes from reallocating.
  std::size_t escapes = 0;
  for (const auto* p = begin; p != end; ++p) escapes += (kEncodeTable.sets[*p] & mask) != 0;
  const std::size_t old_size = out.size();
  // This is the exact final size, since each escape adds two bytes over the input byte.
  out.resize(old_size + in.size() + 2 * escapes);
  char* w = out.data() + old_size;
  for (const auto* p = begin; p != end; ++p) {
    if (kEncodeTable.sets[*p] & mask) {
      *w++ = '%';
      *w++ = kHex[*p >> 4];
      *w++ = kHex[*p & 0xf];
    } else {
      *w++ = char(*p);
    }
  }
}

// Decodes "%XY" with two hex digits into one byte. A '%' not followed by two hex digits stays
// literal, so "%4" and "%zz" pass through. The result can hold any byte.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (;;) {
    const auto pct = in.find('%');
    out.append(in.substr(0, pct));
    if (pct == std::string_view::npos) return out;
    in.remove_prefix(pct);
    if (in.size() >= 3 && is_ascii_hex(in[1]) && is_ascii_hex(in[2])) {
      out += char(hex_value(in[1]) * 16 + hex_value(in[2]));
      in.remove_prefix(3);
    } else {
      out += '%';
      in.remove_prefix(1);
    }
  }
}

std::string utf8_decode_lossy(std::string_view text) { return utf8_make_valid(text); }

// Special means a scheme that has a default port, or "file", which has none.
bool is_special_scheme(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Converts a decoded domain to its ASCII form label by label, then rejects an empty result and any
// forbidden domain byte in the final text.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  if (is_ascii(domain) && domain.find("-") == std::string_view::npos) {
    // Without hyphens no label can carry the ACE prefix: lowercase is all.
    append_lowercase(out, domain);
  } else {
    // Separators are mapped before splitting, so the labels that they divide are processed
    // separately.
    const std::string mapped = map_label_separators(domain);
    out.reserve(mapped.size());
    std::string_view rest = mapped;
    for (;;) {
      const auto dot = rest.find('.');
      const std::string_view label = rest.substr(0, dot);
      // ASCII labels need no mapping beyond lowercasing; libidn2 would also
      // apply hyphen and length rules that browsers do not.
      if (is_ascii(label) && !starts_with_ace_prefix(label)) {
        append_lowercase(out, label);
      } else if (has_forbidden_domain_code_point(label)) {
        return host_error("forbidden domain code point");
      } else if (!idna_label_to_ascii(label, out)) {
        return host_error("invalid international domain name");
      }
      if (dot == std::string_view::npos) break;
      out += '.';
      rest.remove_prefix(dot + 1);
    }
  }
  // An empty domain, e.g. from an empty host string, fails here.
  if (out.empty()) return host_error("empty host");
  // Checked over the whole output, because the lowercase-only paths above never test for forbidden
  // bytes.
  if (has_forbidden_domain_code_point(out)) return host_error("forbidden domain code point");
  return out;
}

// Tries IPv6, opaque, domain and then IPv4 parsing, in that order; on success the result is always
// serialized host text.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return host_error("unterminated IPv6 address");
    // The brackets are stripped. An empty "[]" reaches parse_ipv6 as an empty string, which fails
    // because no pieces are read.
    const auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return host_error("invalid IPv6 address");
    return serialize_ipv6(*v6);
  }
  if (is_opaque) return parse_opaque_host(input);
  // U+FFFD from bad bytes is then rejected as a domain code point.
  auto ascii = domain_to_ascii(utf8_decode_lossy(percent_decode(input)));
  if (!ascii) return ascii;
  if (ends_in_number(*ascii)) {
    const auto v4 = parse_ipv4(*ascii);
    if (!v4) return host_error("invalid IPv4 address");
    return serialize_ipv4(*v4);
  }
  return ascii;
}

}  // namespace shell::url
