// command_tail.cpp - finds the tail of the command line: what follows the
// program's own name and the blanks after it.
#include "shell.h"

LPCSTR CommandTail(LPCSTR commandLine) {
  // Bytes compare unsigned, so 0x80 to 0xFF are ordinary characters; every
  // step but the one past a closing quote goes through CharNextA, so a
  // multi-byte character is never split.
  LPCSTR p = commandLine;
  if (static_cast<unsigned char>(*p) == '"') {
    do {
      p = CharNextA(p);
    } while (*p != '\0' && *p != '"');
    // An unclosed quote has consumed the whole line: the tail is empty.
    if (*p == '"') ++p;
  } else if (static_cast<unsigned char>(*p) > 0x20) {
    while (static_cast<unsigned char>(*p) > 0x20) p = CharNextA(p);
  }
  while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20) p = CharNextA(p);
  return p;
}
