// secret.cpp - hashing (libcrypt yescrypt), the PAM check and the stored
// hash; see secret.h.
#include "secret.h"

#include <crypt.h>
#include <dlfcn.h>
#include <errno.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "registry_store.h"

namespace secret {

namespace {

constexpr uint32_t kRegSz = 1;

// crypt_data is about 32 KiB; kept on the heap and wiped after each use,
// since it holds the passphrase's derived state.
struct CryptScratch {
  CryptScratch() : data(new crypt_data) { memset(data.get(), 0, sizeof *data); }
  ~CryptScratch() { Wipe(data.get(), sizeof *data); }
  std::unique_ptr<crypt_data> data;
};

// Only yescrypt hashes in crypt's alphabet are ever accepted: that refuses
// the empty string, "*" and "!" locks, and legacy or foreign formats.
bool WellFormedHash(std::string_view h) {
  if (h.size() < 4 || h.size() >= CRYPT_OUTPUT_SIZE || h.substr(0, 3) != "$y$") return false;
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
              c == '$';
    if (!ok) return false;
  }
  return true;
}

bool FillRandom(unsigned char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(p + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

void Wipe(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

bool Buffer::Accept(size_t length) {
  if (length > kMaxPasswordBytes || strnlen(data_, sizeof data_) != length) {
    Clear();
    return false;
  }
  length_ = length;
  return true;
}

void Buffer::Clear() {
  Wipe(data_, sizeof data_);
  length_ = 0;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // The length of a hash is not secret; its bytes are compared without an
  // early exit.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool HashPassword(const char* password, std::string* hash) {
  hash->clear();
  if (!password || strlen(password) > kMaxPasswordBytes) return false;
  unsigned char salt[32];
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  bool ok = FillRandom(salt, sizeof salt) &&
            crypt_gensalt_rn("$y$", 0, reinterpret_cast<const char*>(salt), sizeof salt, setting, sizeof setting);
  Wipe(salt, sizeof salt);
  if (!ok) return false;
  CryptScratch scratch;
  const char* out = crypt_rn(password, setting, scratch.data.get(), sizeof *scratch.data);
  if (!out || !WellFormedHash(out)) return false;
  *hash = out;
  return true;
}

bool VerifyHash(const char* password, std::string_view stored) {
  if (!password || !WellFormedHash(stored)) return false;
  std::string setting(stored);  // crypt_rn needs it NUL-terminated
  CryptScratch scratch;
  const char* out = crypt_rn(password, setting.c_str(), scratch.data.get(), sizeof *scratch.data);
  if (!out || out[0] == '*' || out[0] == '!') return false;
  return ConstantTimeEqual(out, stored);
}

StoredHash ReadStoredHash(std::string* hash, std::string* error) {
  hash->clear();
  registry::Hive hive;
  registry::Result r = registry::Load(registry::FilePath(), &hive);
  if (!r.ok()) {
    if (error) *error = r.message;
    return StoredHash::kUnavailable;
  }
  const registry::Key* key = hive.FindKey(kDesktopKey);
  const registry::Value* v = key ? registry::FindValue(*key, kHashValue) : nullptr;
  if (!v) return StoredHash::kNone;
  // A value that is not one clean string is kept as a hash that never
  // verifies: an embedded NUL makes the text differ from the bytes.
  if (v->type == kRegSz && !v->data.empty() && v->data.back() == 0 &&
      memchr(v->data.data(), 0, v->data.size() - 1) == nullptr)
    hash->assign(v->data.begin(), v->data.end() - 1);
  else
    hash->assign("!");
  return StoredHash::kSet;
}

bool StoreHash(const std::string& hash, std::string* error) {
  registry::Result r;
  if (hash.empty()) {
    r = registry::DeleteValue(kDesktopKey, kHashValue);
    if (r.status == registry::Status::kNotFound) r = {};
  } else {
    std::vector<uint8_t> data(hash.begin(), hash.end());
    data.push_back(0);
    r = registry::SetValue(kDesktopKey, kHashValue, kRegSz, data, true);
  }
  if (!r.ok() && error) *error = r.message;
  return r.ok();
}

// ----------------------------------------------------------------- PAM

std::string PamServiceFile() {
  std::string dir = "/etc/pam.d";
  // pam_wrapper reads services from its own directory; honoured only when
  // that library is really in the process, so the variable alone changes
  // nothing for the real libpam.
  if (void* wrapper = dlopen("libpam_wrapper.so", RTLD_LAZY | RTLD_NOLOAD)) {
    dlclose(wrapper);
    const char* on = getenv("PAM_WRAPPER");
    const char* d = getenv("PAM_WRAPPER_SERVICE_DIR");
    if (on && strcmp(on, "1") == 0 && d && d[0] == '/') dir = d;
  }
  return dir + "/keraunel";
}

namespace {

struct Conversation {
  const char* password;
  bool answered;
};

int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* appdata) {
  auto* conv = static_cast<Conversation*>(appdata);
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* out = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!out) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    int style = messages[i]->msg_style;
    if (style == PAM_TEXT_INFO || style == PAM_ERROR_MSG) continue;
    // One hidden prompt is answered with the password; a visible prompt or
    // a second one (a new password, a token) ends the conversation.
    if (style == PAM_PROMPT_ECHO_OFF && !conv->answered) {
      out[i].resp = strdup(conv->password);
      conv->answered = true;
      if (out[i].resp) continue;
    }
    for (int j = 0; j < count; ++j) {
      if (out[j].resp) {
        Wipe(out[j].resp, strlen(out[j].resp));
        free(out[j].resp);
      }
    }
    free(out);
    return PAM_CONV_ERR;
  }
  *responses = out;
  return PAM_SUCCESS;
}

}  // namespace

bool CheckLoginPassword(const char* password) {
  if (!password) return false;
  struct stat st;
  std::string service = PamServiceFile();
  if (stat(service.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  struct passwd* pw = getpwuid(getuid());
  if (!pw || !pw->pw_name) return false;
  std::string user = pw->pw_name;

  Conversation conv{password, false};
  struct pam_conv pc = {Converse, &conv};
  pam_handle_t* handle = nullptr;
  if (pam_start("keraunel", user.c_str(), &pc, &handle) != PAM_SUCCESS) {
    if (handle) pam_end(handle, PAM_ABORT);
    return false;
  }
  int rc = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, rc);
  return rc == PAM_SUCCESS;
}



UnlockCheck LoadUnlockCheck() {
  UnlockCheck check;
  std::string error;
  check.useHash = ReadStoredHash(&check.hash, &error) == StoredHash::kSet;
  if (!check.useHash) {
    struct stat st;
    check.pamService = stat(PamServiceFile().c_str(), &st) == 0;
  }
  return check;
}

bool CheckUnlockPassword(const UnlockCheck& check, const Buffer& password) {
  if (password.size() == 0) return false;
  if (check.useHash) return VerifyHash(password.c_str(), check.hash);
  return check.pamService && CheckLoginPassword(password.c_str());
}

}  // namespace secret
