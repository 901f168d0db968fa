// Opening the community service's own pages in the browser.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace qmm {

// Allowed: exactly "https://<host>" or "https://<host>/..." (host compared
// exactly), made only of ASCII letters, digits and ":/._-?=#". Otherwise
// invalid_input "not a <host> link: <url>".
Status check_service_link(std::string_view service_host, std::string_view url);

// The open_link body: a checked link handed to the system's opener.
Status open_link(Context& ctx, std::string_view url);

}  // namespace qmm
