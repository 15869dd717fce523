#pragma once
// The one folder the user lets the assistant fetch documents from, and the file the program
// was started with. Both permissions live in memory only.
#include <cstddef>
#include <functional>
#include <string>

#include "services/command.h"

namespace shared {

inline constexpr std::size_t shared_limit = 10485760;
inline constexpr std::size_t shared_name_limit = 150;  // bytes of the lower-cased name
inline constexpr std::size_t shared_listed = 6;        // names a "several found" message shows
inline constexpr std::size_t incoming_image_limit = 12000000;
inline constexpr std::size_t incoming_text_limit = 44000;

command::Answer share_folder(command::Context& app, const command::Caller& caller, const command::json& args);
command::Answer shared_document(command::Context& app, const command::Caller& caller, const command::json& args);
command::Answer incoming(command::Context& app, const command::Caller& caller, const command::json& args);

// The shared folder's canonical path, or "" when nothing is shared.
std::string shared_folder();
// The name of the incoming file waiting for the quick panel, or "".
std::string pending_file_name();

// Reads at most `limit` bytes of an open file; false on a read error.
bool read_at_most(int fd, std::size_t limit, std::string& out);
// Standard base64 with padding.
std::string base64(const std::string& bytes);

// Runs after the found document is opened and before the permission is checked again, so a
// test can change the permission in that window. Empty: nothing runs.
void on_document_opened(std::function<void()> hook);

// Remembers the file the program was started with and tells the quick panel.
void receive_file(command::Context& app, const std::string& path);

}  // namespace shared
