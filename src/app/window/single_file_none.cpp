// The executables of a build tree or a package: the window module is a file
// beside them or in the package's library folder.
#include "app/window/single_file.h"

namespace qmm {

std::optional<EmbeddedFiles> embedded_files() { return std::nullopt; }

}  // namespace qmm
