// The POSIX word splitting: never writes outside the room it asks for, and
// words quoted back with single quotes split into the same words again.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "words.h"

static int Split(const std::string& text, std::vector<std::string>* out) {
  // Exact sizes, so AddressSanitizer sees any write past them.
  std::vector<char> storage(TarryWordStorageSize(text.size()));
  size_t maxWords = TarryMaxWords(text.size());
  std::vector<char*> words(maxWords + 1);
  int count =
      TarrySplitWords(text.c_str(), storage.data(), words.data(), maxWords);
  if (count < -1 || count > (int)maxWords) abort();
  for (int i = 0; i < count; ++i) {
    out->emplace_back(words[(size_t)i]);
  }
  if (count >= 0 && words[(size_t)count] != nullptr) abort();
  return count;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> words;
  int count = Split(text, &words);
  if (count <= 0) {
    return 0;
  }
  std::string requoted;
  for (const std::string& word : words) {
    requoted += " '";
    for (char c : word) {
      requoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    requoted += "'";
  }
  std::vector<std::string> again;
  if (Split(requoted, &again) != count || again != words) abort();
  return 0;
}
