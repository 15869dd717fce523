#pragma once
// Bodies of the commands the mascot, the quick panel and the studio use to drive their
// windows and each other, and the quick panel's relay into the chat window.
#include <string>

#include "host/commands.h"

namespace host {

Answer pet_action(App& app, const Caller& caller, const json& args);
Answer widget_action(App& app, const Caller& caller, const json& args);
Answer panel_action(App& app, const Caller& caller, const json& args);
Answer drop_preview(App& app, const Caller& caller, const json& args);
Answer music74(App& app, const Caller& caller, const json& args);
Answer make_desktop_folder(App& app, const Caller& caller, const json& args);
Answer relay(App& app, const Caller& caller, const json& args);

inline constexpr std::size_t drop_limit = 1500000;

bool folder_name_ok(const std::string& name);
extern const char* const relay_body;
std::string relay_data(const std::string& service_origin, const json& request);

}  // namespace host
