// Prints the library's version, then connects to a port where nothing
// listens: the whole library links and its errors reach the caller.
#include <iostream>
#include <string>

#include <vorn/vorn.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer CLOSED_PORT\n";
    return 2;
  }
  std::cout << "vorn " << vorn::kVersion << "\n";
  auto connection = vorn::MakeComponent<vorn::TMSConnection>();
  connection->SetServer("127.0.0.1");
  connection->SetPort(std::stoi(argv[1]));
  connection->SetUsername("nobody");
  connection->SetLoginPrompt(false);
  try {
    connection->Connect();
  } catch (const std::exception& e) {
    std::cout << "refused: " << e.what() << "\n";
    return 0;
  }
  std::cerr << "connected to a closed port\n";
  return 1;
}
