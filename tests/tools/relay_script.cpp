// Prints the relay script the host would evaluate for a request read from standard input.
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
  std::cout << host::relay_script(argv[1], request);
  return 0;
}
