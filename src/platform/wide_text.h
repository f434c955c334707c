// The Windows layer's bridge between the program's UTF-8 text and the UTF-16 of the system's
// wide interfaces. Included only by the Windows files.
#pragma once

#include <string>

namespace tarnel {

// A UTF-8 string as UTF-16, for a wide system call. Text that is not valid UTF-8 gives no
// conversion: valid() is false.
class WideText {
 public:
  explicit WideText(const char* utf8);
  bool valid() const { return valid_; }
  const wchar_t* text() const { return text_.c_str(); }

 private:
  std::wstring text_;
  bool valid_ = false;
};

// UTF-16 from the system as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(const wchar_t* wide);

}  // namespace tarnel
