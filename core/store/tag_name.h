// The name of a tag (`perem`): reads like a std::string, and every assignment keeps the store's
// name index up to date, so a lookup by name never scans the tags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::core {

class TTagName {
 public:
  TTagName() = default;
  TTagName(const TTagName&) = delete;

  // Renames the tag; the store's index follows. Safe against concurrent lookups.
  TTagName& operator=(std::string_view name);
  TTagName& operator=(const std::string& name) { return *this = std::string_view(name); }
  TTagName& operator=(const char* name) { return *this = std::string_view(name); }
  TTagName& operator=(const TTagName& other) { return *this = other.Get(); }

  // Unlocked read: for code that runs while nobody renames tags (project reader and writer,
  // start and stop sequences, the configurator's own thread).
  operator const std::string&() const { return value_; }
  const std::string& str() const { return value_; }
  const char* c_str() const { return value_.c_str(); }
  bool empty() const { return value_.empty(); }
  std::size_t size() const { return value_.size(); }

  // Locked reads: safe while another thread renames tags.
  std::string Get() const;
  bool Equals(std::string_view name) const;

  friend bool operator==(const TTagName& a, std::string_view b) { return a.Equals(b); }
  friend bool operator==(const TTagName& a, const TTagName& b) { return a.Equals(b.Get()); }
  friend std::string operator+(const std::string& a, const TTagName& b) { return a + b.Get(); }
  friend std::string operator+(const TTagName& a, const std::string& b) { return a.Get() + b; }
  friend std::string operator+(const char* a, const TTagName& b) { return a + b.Get(); }
  friend std::string operator+(const TTagName& a, const char* b) { return a.Get() + b; }

 private:
  friend class TNameIndex;
  friend class TTagTable;
  std::string value_;
  std::int32_t nomer_ = 0;  // number of the tag that owns the name; 0 = not in the index
};

}  // namespace tarvik::core
