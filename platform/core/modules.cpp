// modules.cpp - LoadLibraryA and friends over the table of built-in system
// modules (module_table.h). There is no dynamic loading: a module is code
// linked into the program, found by name, with a reference count.
#include <string.h>

#include <memory>

#include "module_table.h"
#include "state.h"

namespace core {

namespace {

constexpr DWORD kErrorModNotFound = 126;
constexpr DWORD kErrorProcNotFound = 127;
// The program's instance handle: fixed and non-null, like an image base.
const HMODULE kInstance = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));
constexpr uintptr_t kModuleBase = 0x10000000;
constexpr uintptr_t kModuleStride = 0x10000;

struct Module {
  std::string key;  // normalised name
  ModuleExports exports;
  std::function<bool()> available;
  std::function<void()> onLoad, onUnload;
  int refs = 0;
  HMODULE handle = nullptr;
};

std::vector<std::unique_ptr<Module>>& Table() {
  static auto* table = new std::vector<std::unique_ptr<Module>>();
  return *table;
}
uintptr_t g_nextHandle = kModuleBase;

// "C:\\x\\Imm32" -> "imm32.dll": the file name, lower case, ".dll" added
// when it has no extension (a trailing dot means "no extension").
std::string Normalise(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  std::string file = Lower(slash == std::string::npos ? name : name.substr(slash + 1));
  if (!file.empty() && file.back() == '.') {
    file.pop_back();
  } else if (file.find('.') == std::string::npos) {
    file += ".dll";
  }
  return file;
}

Module* ByName(const std::string& name) {
  std::string key = Normalise(name);
  for (auto& m : Table())
    if (m->key == key) return m.get();
  return nullptr;
}

Module* ByHandle(HMODULE h) {
  for (auto& m : Table())
    if (m->handle == h) return m.get();
  return nullptr;
}

}  // namespace

void RegisterSystemModule(const std::string& name, ModuleExports exports, std::function<bool()> available,
                          std::function<void()> onLoad, std::function<void()> onUnload) {
  Module* m = ByName(name);
  if (!m) {
    Table().push_back(std::make_unique<Module>());
    m = Table().back().get();
    m->key = Normalise(name);
    m->handle = reinterpret_cast<HMODULE>(g_nextHandle);
    g_nextHandle += kModuleStride;
  }
  m->exports = std::move(exports);
  m->available = std::move(available);
  m->onLoad = std::move(onLoad);
  m->onUnload = std::move(onUnload);
}

void UnregisterSystemModules() { Table().clear(); }

int ModuleRefCount(const std::string& name) {
  Module* m = ByName(name);
  return m ? m->refs : 0;
}

}  // namespace core

using namespace core;

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  Module* m = name && *name ? ByName(name) : nullptr;
  if (!m || (m->refs == 0 && m->available && !m->available())) {
    SetLastErrorCode(kErrorModNotFound);
    return nullptr;
  }
  if (m->refs++ == 0 && m->onLoad) m->onLoad();
  return m->handle;
}

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (!name) return kInstance;
  Module* m = ByName(name);
  if (!m || m->refs == 0) {
    SetLastErrorCode(kErrorModNotFound);
    return nullptr;
  }
  return m->handle;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc) {
  Module* m = ByHandle(module);
  if (!m || m->refs == 0 || !proc || IS_INTRESOURCE(proc)) {  // no ordinals here
    SetLastErrorCode(m ? kErrorProcNotFound : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  for (auto& [exportName, fn] : m->exports)
    if (exportName == proc) return fn;
  SetLastErrorCode(kErrorProcNotFound);
  return nullptr;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE module) {
  Module* m = ByHandle(module);
  if (!m || m->refs == 0) {
    SetLastErrorCode(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--m->refs == 0 && m->onUnload) m->onUnload();
  return TRUE;
}
