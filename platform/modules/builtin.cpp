// builtin.cpp - the table of the platform's built-in system modules.
#include "modules.h"

namespace modules {

void RegisterBuiltinModules() {
  // Each module adds its Register call here.
}

}  // namespace modules
