#pragma once
// The 21 host commands: one table binding each name to its caller rule, its answer to a
// wrong caller, its arguments, its body and whether it runs synchronously.
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "host/app.h"

namespace host {

using command::Answer;
using command::Arg;
using command::Caller;
using command::js_literal;
using command::json;
using command::Page;
using command::Param;
using command::Refusal;

// The host's own bodies take the whole application; the services' take the context.
using Body = Answer (*)(App& app, const Caller& caller, const json& args);

struct Command {
  const char* name;
  const char* accepted;  // the window label whose calls are carried out
  Page page;
  Refusal refusal;
  std::vector<Param> params;
  Body body;  // none yet: the name is refused as a command that does not exist
  bool sync;
  bool waits = false;  // may wait long on a server or the user: runs apart from the quick bodies
};

std::span<const Command> commands();

// Looks the name up, decodes the arguments, checks the caller and runs the body,
// on the worker pool unless the row says synchronous (bodies that wait long on workers of
// their own). `done` may run on any thread.
void dispatch(App& app, const Caller& caller, const std::string& name, const json& args,
              std::function<void(Answer)> done);

// The shell's own errors.
std::string unknown_command(const std::string& name);
std::string bad_argument(const std::string& name, const std::string& key);

}  // namespace host
