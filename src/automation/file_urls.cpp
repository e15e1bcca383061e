/*
 * Turns a file URL into a local path. It checks the scheme without regard to case and drops the
 * query and fragment. It accepts only an empty or localhost host, then resolves dot segments
 * before percent-decoding each segment.
 */
#include "automation/file_urls.hpp"

#include <vector>

#include "lib/text.hpp"

namespace wug::automation {

std::optional<std::string> file_url_to_path(std::string_view url) {
  constexpr std::string_view scheme = "file:";
  if (url.size() < scheme.size() || !ascii_equal_ignoring_case(url.substr(0, scheme.size()), scheme))
    return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  rest = rest.substr(0, rest.find_first_of("?#"));  // query and fragment are not part of the path
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !ascii_equal_ignoring_case(host, "localhost")) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with("/")) return std::nullopt;
  // Dot segments are resolved as a URL parser resolves them, then each segment is decoded.
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  // Using <= visits the empty segment after a trailing slash, so "/a/" keeps its final slash.
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view segment = rest.substr(start, end - start);
    const bool last = end == rest.size();
    // A ".." at the root stays at the root. As the last segment it leaves an empty segment, so
    // "/a/b/.." gives "/a/".
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string path;
  // Decoding after the split keeps an encoded %2F inside its segment and stops %2E%2E from acting
  // as a dot segment.
  for (auto segment : segments) path += "/" + percent_decode(segment);
  if (path.empty()) path = "/";
  return path;
}

}  // namespace wug::automation
