// The device log: what happens on the simulated device, a JSON object a line.
#pragma once

#include <cstring>
#include <string>

namespace sim {

// Device log: one JSON object a line, {"t_ms":..., "event":"...", <fields>}. `fields` is a
// list of JSON members without braces ("\"id\":\"upd005\""), or "".
void Log(const char* event, const char* fields = "");
void Log(const char* event, const std::string& fields);
std::string JsonString(const std::string& text);  // quoted and escaped

// Text kept in a fixed buffer while it fits, on the heap only beyond: the hand-over logs
// after a service thread may have been parked by a fault inside the allocator, and a line
// that allocated could wait for it for ever.
class LogText {
 public:
  LogText& Add(const char* text) { return Add(text, std::strlen(text)); }
  LogText& Add(const char* text, size_t length);
  LogText& AddJson(const char* text, size_t length);  // quoted and escaped
  LogText& AddJson(const char* text) { return AddJson(text, std::strlen(text)); }
  const char* Text() const { return spilled_ ? spill_.c_str() : fixed_; }
  size_t Length() const { return spilled_ ? spill_.size() : length_; }

 private:
  char fixed_[2048] = "";
  size_t length_ = 0;
  bool spilled_ = false;
  std::string spill_;
};

}  // namespace sim
