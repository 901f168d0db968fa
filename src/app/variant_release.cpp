// The release executable: no commands beyond the table, the window on the
// main page.
#include "app/variant.h"

namespace qmm {

void add_variant_commands(CommandTable&) {}

void configure_variant_context(Context&) {}

ShellOptions variant_shell_options(const Platform&) { return {}; }

PlatformOptions variant_platform_options() { return {}; }

}  // namespace qmm
