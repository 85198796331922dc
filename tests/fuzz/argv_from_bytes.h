// argv_from_bytes.h - turns a fuzz input into a command line: the bytes
// between NULs are the arguments (at most 24), after the program's name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct FuzzArgv {
  std::vector<std::string> args;
  std::vector<char*> argv;

  FuzzArgv(const char* program, const uint8_t* data, size_t size) {
    args.emplace_back(program);
    std::string cur;
    for (size_t i = 0; i < size && args.size() < 25; ++i) {
      if (data[i] == 0) {
        args.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(static_cast<char>(data[i]));
      }
    }
    if (!cur.empty() && args.size() < 25) args.push_back(cur);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(args.size()); }
};
