// copy_sub_buffer_hook.h - for the bench's preloaded tracers: the GLX
// procedure lookup answered by the real one, except that
// glXCopySubBufferMESA (which programs reach only through that lookup)
// comes back as the tracer's own wrapper, the real one kept for the
// wrapper to call.
#pragma once

#include <GL/glx.h>
#include <string.h>

namespace bench_preload {

using CopySubBufferFn = void (*)(Display*, GLXDrawable, int, int, int, int);
using LookupFn = __GLXextFuncPtr (*)(const GLubyte*);

inline __GLXextFuncPtr LookupWrappingCopySubBuffer(LookupFn real, const GLubyte* name, CopySubBufferFn wrapper,
                                                   CopySubBufferFn* realCopy) {
  __GLXextFuncPtr fn = real ? real(name) : nullptr;
  if (!fn || strcmp(reinterpret_cast<const char*>(name), "glXCopySubBufferMESA") != 0) return fn;
  memcpy(realCopy, &fn, sizeof fn);
  memcpy(&fn, &wrapper, sizeof fn);
  return fn;
}

}  // namespace bench_preload
