#include "system/resource_folder.h"

#include "system/system_rules.h"

namespace qmm {

namespace fs = std::filesystem;

Result<fs::path> resource_dir(const Context& ctx) {
  auto exe = ctx.platform().executable_path();
  if (!exe || exe->empty() || !exe->has_parent_path())
    return fail(CommandError::io_text("resolving resource folder", "the path of this program is unknown"));

  // Follow a link to the executable (a launcher in ~/.local/bin, say) so the
  // resources are found beside the real file.
  std::error_code ec;
  fs::path real = fs::canonical(*exe, ec);
  if (ec) real = *exe;
  return system_rules(ctx).resource_folder(real.parent_path());
}

}  // namespace qmm
