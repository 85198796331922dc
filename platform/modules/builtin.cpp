// builtin.cpp - the table of the platform's built-in system modules.
#include "modules.h"

namespace modules {

void RegisterImm32();  // imm32.cpp
void RegisterPasswordProvider();  // password_provider.cpp: "PASSWORD.CPL"
void RegisterPasswordChanger();   // password_changer.cpp: "MPR.DLL"

void RegisterBuiltinModules() {
  RegisterImm32();
  RegisterPasswordProvider();
  RegisterPasswordChanger();
  // Each module adds its Register call here.
}

}  // namespace modules
