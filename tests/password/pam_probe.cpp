// pam_probe - reads one password line from stdin and exits 0 when the login
// password check (secret::CheckLoginPassword) accepts it, 1 when it refuses.
// test_pam.py runs it under pam_wrapper, one process per service setup,
// because pam_wrapper reads its service directory once at start-up.
#include <stdio.h>
#include <string.h>

#include "secret.h"

int main() {
  secret::Buffer password;
  if (!fgets(password.data(), secret::Buffer::Capacity(), stdin)) return 2;
  password.data()[strcspn(password.data(), "\n")] = 0;
  if (!password.Accept(strlen(password.data()))) return 2;
  printf("service file: %s\n", secret::PamServiceFile().c_str());
  return secret::CheckLoginPassword(password.c_str()) ? 0 : 1;
}
