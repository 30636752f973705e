#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/channel.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::shell {

// Decodes the named arguments of one command call. Every failure is the whole call's answer:
// "invalid args `key` for command `cmd`: detail".
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& args, std::function<ChannelPtr(std::uint32_t)> channels);
  // The arguments are read in place, so they must outlive the decoder.
  CommandArgs(std::string_view, const Json&&, std::function<ChannelPtr(std::uint32_t)>) = delete;

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<ChannelPtr> channel(std::string_view key) const;

 private:
  Result<const Json*> required(std::string_view key) const;
  const Json* find(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& detail) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key, std::uint64_t max, const char* type) const;

  std::string command_;
  const Json& args_;
  std::function<ChannelPtr(std::uint32_t)> channels_;
};

// How the JSON reader describes a value of the wrong kind, e.g. `invalid type: string "1", expected u32`.
std::string describe_mismatch(const Json& value, std::string_view expected);

}  // namespace vostrel::shell
