// The update and donation commands of the page. Thread: any.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace wug {

// This platform has no update channel.
std::string update_platform();

// Always fails: "Unsupported platform" for a well-formed x.y.z version, else "Invalid release version".
Status open_update_download(std::string_view version);

// Checks the address; "Invalid donation address" when it is not a plain HTTPS URL.
Status check_donation_url(std::string_view url);

// Runs the system opener with the address and waits for it; fails with the opener's error text.
// Blocks the calling thread until the opener has exited.
Status run_system_opener(const std::string& url);

}  // namespace wug
