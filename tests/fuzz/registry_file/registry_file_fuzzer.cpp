// registry_file_fuzzer.cpp - any bytes as the registry file's text.
//
// registry::Parse either refuses the text (an empty hive and a "line N: ..."
// reason) or accepts it; what it accepts must survive the writer: the text
// Serialize gives parses back to the same keys and values, and writing that
// again gives the same text. A value lost or changed on the way would be a
// setting lost when the file is next replaced.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "registry_store.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "registry_file: %s\n", what);
  abort();
}

bool SameHive(const registry::Hive& a, const registry::Hive& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (size_t k = 0; k < a.keys.size(); ++k) {
    const registry::Key& x = a.keys[k];
    const registry::Key& y = b.keys[k];
    if (x.path != y.path || x.values.size() != y.values.size()) return false;
    for (size_t v = 0; v < x.values.size(); ++v) {
      const registry::Value& p = x.values[v];
      const registry::Value& q = y.values[v];
      if (p.name != q.name || p.type != q.type || p.data != q.data) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  registry::Hive hive;
  std::string error;
  if (!registry::Parse(text, &hive, &error)) {
    if (!hive.keys.empty()) Broken("a refused file left keys behind");
    if (error.empty()) Broken("a refused file without a reason");
    return 0;
  }
  if (!error.empty()) Broken("an accepted file with an error");
  for (const registry::Key& key : hive.keys) {
    if (!registry::ValidKeyPath(key.path)) Broken("an accepted key path that is not valid");
    if (hive.FindKey(key.path) != &key) Broken("a key that FindKey does not find as itself");
    for (const registry::Value& value : key.values)
      if (registry::FindValue(key, value.name) != &value) Broken("a value that FindValue does not find as itself");
  }

  std::string written = registry::Serialize(hive);
  registry::Hive again;
  if (!registry::Parse(written, &again, &error)) {
    std::fprintf(stderr, "registry_file: %s\n", error.c_str());
    Broken("the written file does not parse");
  }
  if (!SameHive(hive, again)) Broken("the written file reads back different");
  if (registry::Serialize(again) != written) Broken("writing twice gives different text");
  return 0;
}
