// LoadLibraryA, GetModuleHandleA, GetProcAddress, FreeLibrary over the
// table of built-in modules.
#include "fixture.h"
#include "module_table.h"

namespace {

// The distinctive result lets a test see that the address it looked up really leads here.
INT_PTR Answer() { return 42; }

class Modules : public PlatformTest {
 protected:
  // The base SetUp goes first because it resets the platform, and a reset also forgets registered
  // modules.
  void SetUp() override {
    PlatformTest::SetUp();
    // The two callbacks count into this fixture, so a test can see when a module is really loaded
    // or unloaded, as opposed to merely gaining or losing a reference.
    core::RegisterSystemModule(
        "PASSWORD.CPL", {{"VerifyScreenSavePwd", reinterpret_cast<FARPROC>(&Answer)}}, nullptr,
        [this] { ++loads; }, [this] { ++unloads; });
    // The flag is read when a load is tried, so a test can change it after registration.
    core::RegisterSystemModule("IMM32.DLL", {}, [this] { return imeAvailable; });
  }
  int loads = 0;
  int unloads = 0;
  bool imeAvailable = false;
};

TEST_F(Modules, NamesMatchWithoutCaseOrDirectory) {
  for (const char* name : {"PASSWORD.CPL", "password.cpl", "C:\\WINDOWS\\SYSTEM\\Password.Cpl", "/x/password.CPL"}) {
    HMODULE h = LoadLibraryA(name);
    EXPECT_NE(h, nullptr) << name;
  }
  // The four spellings reach one module, and each load added a reference.
  EXPECT_EQ(core::ModuleRefCount("password.cpl"), 4);
  EXPECT_EQ(LoadLibraryA("PASSWORD"), nullptr);  // means PASSWORD.DLL
  EXPECT_EQ(LoadLibraryA("NOSUCH.DLL"), nullptr);
}

TEST_F(Modules, ReferenceCountsDriveLoadAndUnload) {
  EXPECT_EQ(GetModuleHandleA("PASSWORD.CPL"), nullptr);  // not loaded yet
  HMODULE a = LoadLibraryA("PASSWORD.CPL");
  HMODULE b = LoadLibraryA("password.cpl");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // Just the step from no reference to one runs the load callback; the second load raises the
  // count to 2.
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(GetModuleHandleA("Password.Cpl"), a);
  EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), 2);
  FARPROC fn = GetProcAddress(a, "VerifyScreenSavePwd");
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(GetProcAddress(a, "verifyscreensavepwd"), nullptr);  // export names keep their case
  EXPECT_TRUE(FreeLibrary(a));
  // One reference is left, so the module stays loaded until b is freed too.
  EXPECT_EQ(unloads, 0);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(unloads, 1);
  EXPECT_EQ(GetModuleHandleA("PASSWORD.CPL"), nullptr);
  EXPECT_EQ(GetProcAddress(a, "VerifyScreenSavePwd"), nullptr);  // unloaded
  EXPECT_FALSE(FreeLibrary(a));
}

TEST_F(Modules, AvailabilityDecidesWhetherAModuleLoads) {
  EXPECT_EQ(LoadLibraryA("IMM32"), nullptr);
  imeAvailable = true;
  HMODULE h = LoadLibraryA("IMM32");  // ".DLL" is implied
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetModuleHandleA("imm32.dll"), h);
  // IMM32.DLL was registered without exports, so even a loaded module finds no procedure.
  EXPECT_EQ(GetProcAddress(h, "ImmAssociateContext"), nullptr);
}

TEST_F(Modules, ResetForgetsModules) {
  ASSERT_NE(LoadLibraryA("PASSWORD.CPL"), nullptr);
  headless::Reset();
  // The registration itself is gone; had the reset dropped only the reference, this load would
  // succeed again.
  EXPECT_EQ(LoadLibraryA("PASSWORD.CPL"), nullptr);
}

}  // namespace
