// alloc_count.h - counts every malloc-family call of the process, for the
// probes' allocation figures. Include it in one source file of a probe:
// it defines malloc and its kin over glibc's own. Left out under the
// sanitizers, which own malloc themselves (PROBE_COUNTS_ALLOCATIONS 0).
#pragma once

#include <stddef.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
#define PROBE_COUNTS_ALLOCATIONS 0
#else
#define PROBE_COUNTS_ALLOCATIONS 1
#endif

static std::atomic<long> gAllocations{0};

#if PROBE_COUNTS_ALLOCATIONS
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" {
void* malloc(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  *out = __libc_memalign(a, n);
  return *out ? 0 : 12;  // ENOMEM
}
}
#endif

