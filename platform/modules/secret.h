// secret.h - password handling shared by the password provider and the
// password changer: a bounded, self-wiping buffer for typed text, yescrypt
// hashes through libcrypt, the login-password check through PAM, and the
// stored screen-saver password hash in the registry.
//
// Passwords live only in Buffer (fixed size, explicit_bzero on destruction)
// and in what libcrypt or PAM copy from it; they never reach argv, the
// environment, logs or stderr.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

namespace secret {

// Longest password accepted, in bytes. Longer entries are refused, never cut.
inline constexpr size_t kMaxPasswordBytes = 256;

// Where the hash lives: HKCU\Control Panel\Desktop, value below (REG_SZ).
inline constexpr const char* kDesktopKey = "Control Panel\\Desktop";
inline constexpr const char* kHashValue = "ScreenSavePasswordHash";

void Wipe(void* p, size_t n);

// A typed password: NUL-terminated, at most kMaxPasswordBytes, wiped when
// it goes out of scope. Not copyable.
class Buffer {
 public:
  Buffer() { Clear(); }
  ~Buffer() { Wipe(data_, sizeof data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Room for kMaxPasswordBytes, one byte more to notice an overlong entry,
  // and the NUL.
  char* data() { return data_; }
  const char* c_str() const { return data_; }
  static constexpr int Capacity() { return static_cast<int>(kMaxPasswordBytes + 2); }
  // Sets the length after text was written into data(); false (and the
  // buffer wiped) when the entry was longer than kMaxPasswordBytes.
  bool Accept(size_t length);
  size_t size() const { return length_; }
  void Clear();

 private:
  char data_[kMaxPasswordBytes + 2];
  size_t length_ = 0;
};

bool ConstantTimeEqual(std::string_view a, std::string_view b);

// A fresh yescrypt hash ("$y$...") of password with a salt from getrandom.
bool HashPassword(const char* password, std::string* hash);

// True only when password hashes to stored. An empty, malformed, truncated
// or locked ("*", "!") hash never verifies, whatever the password.
bool VerifyHash(const char* password, std::string_view stored);

// The stored screen-saver password.
enum class StoredHash {
  kNone,       // no hash value: the login password applies
  kSet,        // *hash holds the stored text (which may still be malformed)
  kUnavailable // the registry file cannot be read or is damaged; *error says why
};
StoredHash ReadStoredHash(std::string* hash, std::string* error);
// Stores (or, for an empty hash, removes) the hash, atomically; false with
// a message for the user.
bool StoreHash(const std::string& hash, std::string* error);

// The PAM service file for "keraunel": in /etc/pam.d, or, when the test
// library pam_wrapper is loaded into the process, in its
// PAM_WRAPPER_SERVICE_DIR. Without the file no PAM check is made at all:
// libpam would fall back to the "other" service, whatever that allows.
std::string PamServiceFile();

// The current user's login password through PAM (service "keraunel").
// Any PAM error, a missing service file or a second password prompt is a
// refusal.
bool CheckLoginPassword(const char* password);

// What the screen lock's password prompts check a typed password against:
// the stored screen-saver password when a hash is set, else the login
// password through PAM when the service file exists, else nothing (no
// password can open the lock). Used by the password provider and by the
// grab holder that keeps the lock after the saver died.
struct UnlockCheck {
  bool useHash = false;
  std::string hash;
  bool pamService = false;
  bool CanCheck() const { return useHash || pamService; }
};
// Reads the setting now; a damaged or unreadable registry file leaves the
// login password.
UnlockCheck LoadUnlockCheck();
bool CheckUnlockPassword(const UnlockCheck& check, const Buffer& password);

}  // namespace secret
