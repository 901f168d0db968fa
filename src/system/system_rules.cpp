/*
 * Picks the rules by family; anything but Windows gets Linux's.
 */
#include "system/system_rules.h"

namespace qmm {

const SystemRules& system_rules(OsFamily family) {
  return family == OsFamily::windows ? windows_rules() : linux_rules();
}

}  // namespace qmm
