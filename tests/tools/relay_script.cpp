// Prints, as one script, the relay the host would have the chat page run for a request read
// from standard input: the fixed body applied to its data.
// Usage: tavi-relay-script SERVICE_ORIGIN < request.json
#include <iostream>
#include <iterator>
#include <string>

#include "host/actions.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto request = nlohmann::json::parse(text, nullptr, false);
  if (request.is_discarded()) return 1;
  std::cout << "(function (data) { data = JSON.parse(data);\n"
            << host::relay_body << "\n})(" << nlohmann::json(host::relay_data(argv[1], request)).dump() << ")";
  return 0;
}
