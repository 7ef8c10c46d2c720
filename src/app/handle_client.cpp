/*
 * Reads a connection in chunks, lets the framer cut them into events and handles the events one by
 * one, so replies go out in the order of their segments. The framer lives as long as the
 * connection, which lets a segment span several reads. A failed write ends the connection; a
 * handler's error does not.
 */
#include "app/handle_client.hpp"

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <sstream>

#include "app/segment_framer.hpp"
#include "logging/logger.hpp"
#include "platform/process/os_error.hpp"

namespace corvantis::app {
namespace {

// Gives the error code as the first element of the result instead of throwing it, so an end of
// stream can be told from a failure.
constexpr auto no_throw = asio::experimental::as_tuple(asio::use_awaitable);

// Handles one framing event; false when the connection must end.
asio::awaitable<bool> handle_event(asio::ip::tcp::socket& socket, SegmentHandler& handler, SegmentFramer::Event event) {
    if (std::holds_alternative<SegmentFramer::Oversized>(event)) {
        handler.reject_oversized();
        co_return true;
    }
    auto reply = co_await handler.handle(std::move(std::get<SegmentFramer::Segment>(event).bytes));
    if (!reply) co_return true;
    const auto [error, written] = co_await asio::async_write(socket, asio::buffer(*reply), no_throw);
    if (error) {
        logging::get("corvantis::app")->error("Handling client error: {}", io_error_text(error));
        co_return false;
    }
    co_return true;
}

}  // namespace

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

asio::awaitable<void> handle_client(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                    SegmentHandler handler) {
    SegmentFramer framer;
    std::array<char, 8192> buffer{};
    std::vector<SegmentFramer::Event> events;
    for (;;) {
        const auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), no_throw);
        if (error == asio::error::eof) {
            // A peer may close without a last carriage return: after "AB\rCD" the tail "CD" is
            // still handled.
            if (auto tail = framer.finish()) {
                if (!co_await handle_event(socket, handler, std::move(*tail))) co_return;
            }
            logging::get("corvantis::app")->info("client ({}) disconnected", endpoint_text(peer));
            co_return;
        }
        if (error) co_return;  // a reset or another read error ends the connection quietly
        framer.push(std::string_view(buffer.data(), count), events);
        for (auto& event : events) {
            if (!co_await handle_event(socket, handler, std::move(event))) co_return;
        }
        // `push` only appends, so events left here would be handled again, moved-from, after the
        // next read.
        events.clear();
    }
}

}  // namespace corvantis::app
