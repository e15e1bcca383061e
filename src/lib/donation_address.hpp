// The check of a donation address before it is handed to the system opener: a plain HTTPS URL
// under the WHATWG URL rules, without credentials. Thread: any (pure).
#pragma once

#include <string_view>

namespace wug {

bool is_valid_donation_address(std::string_view url);

}  // namespace wug
