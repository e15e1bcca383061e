/*
 * Decides whether a string is an HTTPS URL acceptable as a donation address, parsing it in the
 * manner of WHATWG URL rules for a special scheme. is_valid_donation_address checks the raw bytes,
 * the scheme, the credentials and the port, then hands the host to valid_host. valid_host sends
 * bracketed hosts to valid_ipv6 and scans the others for forbidden characters before
 * valid_ipv4_if_numeric. No helper keeps state between calls.
 */
#include "lib/donation_address.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/text.hpp"

namespace wug {
namespace {

// Longer input is rejected before any byte is scanned.
constexpr std::size_t max_address_bytes = 2048;

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One IPv4 part: decimal, 0x hex or 0-prefixed octal. Nothing when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // Example: "0x1F" is read in base 16 as 31 and "017" in base 8 as 15; a lone "0" stays decimal
  // because both prefix tests need two characters.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // A bare "0x" counts as the number zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    // Letters map to 10..15 and anything else to 99, so any digit at or above the radix rejects
    // the part, such as '8' in octal or 'a' in decimal.
    int digit = is_digit(c)                                    ? c - '0'
                : std::isxdigit(static_cast<unsigned char>(c)) ? (std::tolower(c) - 'a' + 10)
                                                               : 99;
    if (digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Returning the oversized value stops the uint64 from overflowing on long digit runs; it
    // exceeds every limit valid_ipv4_if_numeric applies, so the part is still rejected.
    if (value > 0xffffffffULL * 256) return value;  // already out of range; stop growing
  }
  return value;
}

// Always yields at least one part: an empty text gives one empty part, and adjacent separators
// give empty parts between them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A host that ends in a number is an IPv4 address and must be a valid one.
bool valid_ipv4_if_numeric(std::string_view host) {
  auto parts = split(host, '.');
  // One trailing dot is tolerated, as in "1.2.3.4."; parts stays non-empty because a single part
  // is never popped.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  std::string_view last = parts.back();
  bool ends_in_number =
      !last.empty() && (std::all_of(last.begin(), last.end(), is_digit) || ipv4_number(last));
  // A last part that is not numeric marks an ordinary domain name, which passes here.
  if (!ends_in_number) return true;
  if (parts.size() > 4) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto value = ipv4_number(parts[i]);
    if (!value) return false;
    // Parts before the last must fit one byte, and the last fills the remaining bytes, so its
    // limit is 2^(8*(5-n)) for n parts: in "127.1" the last part must be below 2^24, and a single
    // part may be up to 2^32 - 1.
    std::uint64_t limit = i + 1 == parts.size() ? (1ULL << (8 * (5 - parts.size()))) : 256;
    if (*value >= limit) return false;
  }
  return true;
}

bool valid_ipv6(std::string_view inside) {
  if (inside.empty()) return false;
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  if (inside.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
  }
  while (i < inside.size()) {
    std::size_t start = i;
    while (i < inside.size() && std::isxdigit(static_cast<unsigned char>(inside[i])) && i - start < 4) ++i;
    // A dot after hex digits starts an embedded IPv4 tail, which takes the place of two groups,
    // hence at most six groups before it.
    if (i < inside.size() && inside[i] == '.')
      return groups <= 6 && valid_ipv4_if_numeric(inside.substr(start));
    if (i == start) return false;
    ++groups;
    if (i == inside.size()) break;
    if (inside[i] != ':') return false;
    ++i;
    // A second colon marks the one permitted "::" compression; a colon at the very end without it
    // would leave an empty last group, so it fails.
    if (i < inside.size() && inside[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
    } else if (i == inside.size()) {
      return false;
    }
  }
  // With compression any count under eight is accepted, e.g. "::1" has one group; without it all
  // eight must be written.
  return compressed ? groups < 8 : groups == 8;
}

bool valid_host(std::string_view raw) {
  if (raw.empty()) return false;
  // Bracketed hosts skip percent-decoding and the character scan and are judged as IPv6 only.
  if (raw.front() == '[') return raw.back() == ']' && valid_ipv6(raw.substr(1, raw.size() - 2));
  std::string host = percent_decode(raw);
  if (host.empty()) return false;
  for (unsigned char c : host) {
    // Forbidden domain code points (the non-ASCII ones are left to the domain's own encoding).
    if (c < 0x21 || c == 0x7f) return false;
    switch (c) {
      case '#':
      case '%':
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
      case '|':
        return false;
      default:
        break;
    }
  }
  return valid_ipv4_if_numeric(host);
}

}  // namespace

bool is_valid_donation_address(std::string_view url) {
  if (url.size() > max_address_bytes) return false;
  for (unsigned char c : url) {
    // Any space, control byte or DEL anywhere rejects the whole address.
    if (c < 0x21 || c == 0x7f) return false;
  }
  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // The scheme is compared lowercased, so "HTTPS:" is accepted too.
  if (scheme != "https") return false;
  // A special scheme ignores any run of slashes and backslashes before the authority.
  std::string_view rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t split_at = userinfo.find(':');
    std::string_view user = userinfo.substr(0, split_at);
    std::string_view password =
        split_at == std::string_view::npos ? std::string_view() : userinfo.substr(split_at + 1);
    if (!user.empty() || !password.empty()) return false;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::size_t port_colon = authority.rfind(':');
  // A colon counts as a port separator unless it lies inside an IPv6 literal: in "[::1]:443" the
  // first "]" comes before the last colon, so "443" is the port; in "[::1]" it comes after, so the
  // whole authority is the host.
  bool in_brackets = !authority.empty() && authority.front() == '[' &&
                     (port_colon == std::string_view::npos || authority.find(']') > port_colon);
  if (port_colon != std::string_view::npos && !in_brackets) {
    host = authority.substr(0, port_colon);
    std::string_view port = authority.substr(port_colon + 1);
    // An empty port, as in "host:", passes as digits and leaves value 0.
    if (!std::all_of(port.begin(), port.end(), is_digit)) return false;
    std::uint32_t value = 0;
    for (char c : port) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return false;
    }
  }
  return valid_host(host);
}

}  // namespace wug
