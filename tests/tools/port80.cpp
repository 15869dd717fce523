// Loaded into the host under test with LD_PRELOAD: a connection to port 80 on loopback goes to
// the port named by TAVI_TEST_PORT80 instead, so a test can serve http://tavi.localhost/ from an
// unprivileged port. Every other connection is left alone.
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static Connect real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  const char* port = std::getenv("TAVI_TEST_PORT80");
  if (port && addr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    sockaddr_in a;
    std::memcpy(&a, addr, sizeof a);
    if (ntohs(a.sin_port) == 80 && (ntohl(a.sin_addr.s_addr) >> 24) == 127) {
      a.sin_port = htons(uint16_t(std::atoi(port)));
      return real(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  } else if (port && addr && addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 a;
    std::memcpy(&a, addr, sizeof a);
    if (ntohs(a.sin6_port) == 80 && IN6_IS_ADDR_LOOPBACK(&a.sin6_addr)) {
      a.sin6_port = htons(uint16_t(std::atoi(port)));
      return real(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
  }
  return real(fd, addr, len);
}
