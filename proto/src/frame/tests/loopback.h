// A connected pair of loopback TCP sockets for the frame tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "frame/socket.h"

namespace pellux::proto::testing {

struct SocketPair {
  Socket client;
  Socket server;
  std::string peer_address;  // the client's address as the server's accept saw it
};

inline SocketPair loopback_pair() {
  net_init();
  auto listener = Listener::bind("127.0.0.1", 0);
  EXPECT_TRUE(listener.has_value()) << listener.error().text();
  auto client = tcp_connect("127.0.0.1", listener->port(), std::chrono::seconds(5));
  EXPECT_TRUE(client.has_value()) << client.error().text();
  auto accepted = listener->accept();
  EXPECT_TRUE(accepted.has_value()) << accepted.error().text();
  return {std::move(*client), std::move(accepted->first), accepted->second};
}

}  // namespace pellux::proto::testing
