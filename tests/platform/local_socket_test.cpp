// Local sockets: who is at the other end of a connection.
#include "platform/local_socket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"

namespace parvell::platform {
namespace {

namespace fs = std::filesystem;

TEST(LocalSocket, NamesThePeerAndReadsWhatItSentUntilItCloses) {
  const fs::path path =
      fs::temp_directory_path() / ("parvell-socket-test-" + std::to_string(own_process_id()));
  fs::remove(path);
  int error = 0;
  std::string_view step;
  OwnedFd listener = listen_local(path.string(), error, step);
  ASSERT_TRUE(listener) << step << ": " << error_text(error);
  OwnedFd client = connect_local(path.string(), error);
  ASSERT_TRUE(client) << error_text(error);
  // One thread can connect first and accept afterwards: the kernel queues the finished connection
  // on the listener until it is taken.
  OwnedFd accepted = accept_local(listener.get(), error);
  ASSERT_TRUE(accepted) << error_text(error);
  fs::remove(path);

  auto peer = peer_of(accepted.get());
  ASSERT_TRUE(peer);
  // Both ends belong to this test, so the peer named must be this very process and its user.
  EXPECT_EQ(peer->user, own_user());
  EXPECT_EQ(peer->process, own_process_id());

  ASSERT_EQ(send_all(client.get(), "watching\nkept\n"), 0);
  // Two lines were sent, but one call gives back only the first, without its newline.
  EXPECT_EQ(receive_line(accepted.get(), 64, std::chrono::seconds(10)), "watching");
}

}  // namespace
}  // namespace parvell::platform
