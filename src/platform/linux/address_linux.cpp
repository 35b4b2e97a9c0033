// Network addresses in text on Linux: inet_pton(3) and inet_ntop(3).
#include "platform/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace parvell::platform {

std::optional<std::string> normal_ipv6_text(std::string_view text) {
  const std::string address_text(text);
  in6_addr address{};
  char normal[INET6_ADDRSTRLEN] = {};
  if (::inet_pton(AF_INET6, address_text.c_str(), &address) != 1 ||
      ::inet_ntop(AF_INET6, &address, normal, sizeof normal) == nullptr) {
    return std::nullopt;
  }
  return std::string(normal);
}

}  // namespace parvell::platform
