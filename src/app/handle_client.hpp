#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <string>

#include "support/error.hpp"

namespace corvantis::app {

// What a connection does with its segments: the reply bytes to write, or an error (no reply).
struct SegmentHandler {
    std::function<asio::awaitable<Result<std::string>>(std::string segment)> handle;
    std::function<void()> reject_oversized;
};

// Serves one PO connection: one segment at a time, its reply written whole before the next read.
asio::awaitable<void> handle_client(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer, SegmentHandler handler);

// "127.0.0.1:5000", "[::1]:5000"
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

}  // namespace corvantis::app
