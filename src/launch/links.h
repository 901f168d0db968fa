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

// The open_backups_folder body: the companion's own backups folder (made
// first when there is none yet) shown in the file manager. Failures are
// `launch` errors "could not open {folder}: {why}".
Status open_backups_folder(Context& ctx);

}  // namespace qmm
