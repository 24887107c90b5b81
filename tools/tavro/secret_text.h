// SPDX-License-Identifier: BSD-2-Clause
// Text that is a secret (a PIN, the credential, a key): every block it has lived in is wiped
// before it is given back, as it grows and when it goes. A string would leave copies: its
// old blocks when it grows, and short texts inside the string object itself.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "crypto/wipe.h"

namespace tavro::tool {

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* block, std::size_t n) noexcept {
    SecureWipe(block, n * sizeof(T));
    std::allocator<T>().deallocate(block, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

class SecretText {
 public:
  SecretText() { chars_.push_back('\0'); }
  explicit SecretText(std::string_view text) : SecretText() { Assign(text); }

  void Assign(std::string_view text) {
    chars_.clear();  // the block stays ours, so its old contents are overwritten or wiped later
    chars_.reserve(text.size() + 1);
    chars_.insert(chars_.end(), text.begin(), text.end());
    chars_.push_back('\0');
  }
  const char* c_str() const { return chars_.data(); }
  std::string_view View() const { return {chars_.data(), chars_.size() - 1}; }
  bool operator==(const SecretText& other) const { return View() == other.View(); }

 private:
  std::vector<char, WipingAllocator<char>> chars_;  // the text and a NUL
};

}  // namespace tavro::tool
