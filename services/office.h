#pragma once
// Office documents the quick panel edits into new copies, images and received files saved
// to Downloads, and goals the local chat hands to the quick panel. Every write makes a new
// file and leaves nothing behind when it fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/command.h"

namespace office {

inline constexpr std::size_t office_limit = 12000000;         // bytes on disk
inline constexpr std::size_t office_result_limit = 24000000;  // base64 characters
inline constexpr std::size_t export_limit = 48000000;         // base64 characters
// Documents the chat makes from inputs of up to 24 MiB come out larger: 32 MiB of bytes.
inline constexpr std::size_t parcel_limit = 44739244;  // base64 characters (32 MiB)
inline constexpr const char* parcel_too_big = "Файл больше 32 МБ, сохранить его нельзя";
inline constexpr std::size_t parcel_name_limit = 240;  // bytes
inline constexpr std::size_t goal_limit = 2400;        // bytes

command::Answer office_file(command::Context& app, const command::Caller& caller, const command::json& args);
command::Answer export_copy(command::Context& app, const command::Caller& caller, const command::json& args);
command::Answer save_parcel(command::Context& app, const command::Caller& caller, const command::json& args);
command::Answer local_goal(command::Context& app, const command::Caller& caller, const command::json& args);

// The same bodies at a given wall-clock time (milliseconds since the Unix epoch), which names
// the copies.
command::Answer office_file_at(command::Context& app, const command::json& args, std::uint64_t epoch_ms);
command::Answer export_copy_at(command::Context& app, const command::json& args, std::uint64_t epoch_ms);

// Whether the latest `locate` remembered exactly this path as a document (not an
// application). The catalog installs its lookup at start-up; until then nothing is remembered.
using Remembered = bool (*)(const std::string& path);
void use_remembered(Remembered lookup);

// Strict standard base64 with padding: nothing when a character, the padding or the length is off.
std::optional<std::string> decode_base64(std::string_view text);
bool parcel_name_ok(const std::string& name);

}  // namespace office
