// registry.cpp - RegOpenKeyA, RegQueryValueExA, RegCloseKey over the
// per-user registry file (registry_store.h).
//
// Implements: HKEY_CURRENT_USER and keys opened below it; values read as raw
// bytes. Lacks: every other root (they hold nothing here: ERROR_FILE_NOT_FOUND),
// writing through the Win32 surface (keraunel-reg and the password changer
// use registry_store directly). An open key holds a snapshot of its values
// taken when it was opened.
#include <string.h>

#include <string>
#include <vector>

#include "registry_store.h"
#include "win32.h"

namespace {

struct OpenKey {
  bool used = false;
  std::string path;
  registry::Key snapshot;
};

std::vector<OpenKey>& Table() {
  static std::vector<OpenKey> table;
  return table;
}

// Our handles are small numbers well apart from the predefined roots
// (0x80000000 and up): 0x1000 + 16 * slot.
constexpr uintptr_t kHandleBase = 0x1000;

OpenKey* Lookup(HKEY h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kHandleBase || (v - kHandleBase) % 16 != 0) return nullptr;
  size_t slot = (v - kHandleBase) / 16;
  if (slot >= Table().size() || !Table()[slot].used) return nullptr;
  return &Table()[slot];
}

// The predefined roots are 32-bit values sign-extended to the pointer size
// (HKEY_CLASSES_ROOT .. HKEY_DYN_DATA).
bool IsPredefined(HKEY h) {
  uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
  uint64_t high = v >> 32;
  uint32_t low = static_cast<uint32_t>(v);
  return (high == 0 || high == 0xFFFFFFFFu) && low >= 0x80000000u && low <= 0x80000006u;
}

}  // namespace

extern "C" LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::string base;
  if (hKey == HKEY_CURRENT_USER) {
    base = "";
  } else if (OpenKey* k = Lookup(hKey)) {
    base = k->path;
  } else if (IsPredefined(hKey)) {
    return ERROR_FILE_NOT_FOUND;  // only the current user's hive is kept
  } else {
    return ERROR_INVALID_HANDLE;
  }
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;  // as Windows: the same handle back
    return ERROR_SUCCESS;
  }
  std::string path = base.empty() ? std::string(lpSubKey) : base + "\\" + lpSubKey;
  if (!registry::ValidKeyPath(path)) return ERROR_FILE_NOT_FOUND;

  registry::Hive hive;
  registry::Result r = registry::Load(registry::FilePath(), &hive);
  if (r.status == registry::Status::kUnreadable) return ERROR_ACCESS_DENIED;
  if (!r.ok() || !hive.KeyExists(path)) return ERROR_FILE_NOT_FOUND;  // a damaged file holds nothing

  OpenKey entry;
  entry.used = true;
  entry.path = path;
  if (const registry::Key* k = hive.FindKey(path)) entry.snapshot = *k;
  std::vector<OpenKey>& table = Table();
  size_t slot = 0;
  while (slot < table.size() && table[slot].used) ++slot;
  if (slot == table.size()) table.emplace_back();
  table[slot] = std::move(entry);
  *phkResult = reinterpret_cast<HKEY>(kHandleBase + 16 * slot);
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  OpenKey* k = Lookup(hKey);
  if (!k) return (hKey == HKEY_CURRENT_USER || IsPredefined(hKey)) ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_HANDLE;
  const registry::Value* v = registry::FindValue(k->snapshot, lpValueName ? lpValueName : "");
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  DWORD size = static_cast<DWORD>(v->data.size());
  if (!lpcbData) return ERROR_SUCCESS;
  if (!lpData) {
    *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = size;  // the caller's buffer is left untouched
    return ERROR_MORE_DATA;
  }
  if (size) memcpy(lpData, v->data.data(), size);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  OpenKey* k = Lookup(hKey);
  if (!k) return ERROR_INVALID_HANDLE;
  *k = OpenKey{};
  return ERROR_SUCCESS;
}
