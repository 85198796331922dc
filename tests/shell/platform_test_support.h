// platform_test_support.h - the platform setting that picks the family
// GetVersionExA reports (KERAUNEL_FAMILY), for tests.
#pragma once

#include <cstdlib>

inline void SetPlatformFamily9x(bool win9x) {
  if (win9x) {
    setenv("KERAUNEL_FAMILY", "9x", 1);
  } else {
    unsetenv("KERAUNEL_FAMILY");
  }
}
