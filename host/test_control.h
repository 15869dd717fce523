#pragma once
// A line-oriented JSON control socket for end-to-end tests, opened only on request.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "host/app.h"

namespace host {

// Later parts of the host add their own ops ("tray", "hotkey") and state fields here.
struct TestControlExtensions {
  std::function<void(nlohmann::json& state)> state;
  std::function<bool(const nlohmann::json& request, nlohmann::json& answer)> op;
};

// Answers one request line; runs on the socket's thread.
nlohmann::json test_control_answer(App& app, const nlohmann::json& request, const TestControlExtensions& ext);

// Listens on `path` (owner-only) on a background thread; false with a message on failure.
bool start_test_control(App& app, const std::string& path, TestControlExtensions ext, std::string& error);

}  // namespace host
