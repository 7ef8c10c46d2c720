/*
 * Turns an address text into a listening TCP socket. A literal IP address with a port is used
 * directly; other text goes through a host lookup run by run_blocking, so the coroutine waits
 * without doing the lookup itself. The resulting endpoints are tried in order and the first that
 * listens is returned; if none does, the caller gets the error of the last one tried.
 */
#include "app/bind.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "platform/net/host_lookup.hpp"
#include "platform/process/blocking.hpp"
#include "platform/process/os_error.hpp"

namespace corvantis::app {
namespace {

using asio::ip::tcp;

std::optional<std::uint16_t> parse_port(std::string_view text) {
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Parsing stops at the first non-digit, so the end check refuses "80x"; "65536" fails as out
    // of range for 16 bits. Port 0 is accepted.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return port;
}

// "1.2.3.4:80" or "[::1]:80"; anything else is a name to resolve.
std::optional<tcp::endpoint> parse_literal(const std::string& text) {
    // The last colon starts the port: "[::1]:80" splits into "[::1]" and "80", whatever colons the
    // host contains.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto port = parse_port(std::string_view(text).substr(colon + 1));
    if (!port) return std::nullopt;
    std::string host = text.substr(0, colon);
    asio::error_code error;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const auto address = asio::ip::make_address_v6(host.substr(1, host.size() - 2), error);
        if (error) return std::nullopt;
        return tcp::endpoint(address, *port);
    }
    const auto address = asio::ip::make_address_v4(host, error);
    if (error) return std::nullopt;
    return tcp::endpoint(address, *port);
}

// Splits the text again because parse_literal gives the same empty result for a name and for a
// malformed port; here each problem gets its own error text.
Result<std::vector<tcp::endpoint>> resolve(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return fail("invalid socket address");
    const auto port = parse_port(std::string_view(text).substr(colon + 1));
    if (!port) return fail("invalid port value");
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

    auto endpoints = platform::look_up_host(host);
    if (!endpoints) return fail("failed to lookup address information: " + endpoints.error().text);
    // The lookup was given the host alone, so the port is filled in afterwards.
    for (auto& endpoint : *endpoints) endpoint.port(*port);
    return endpoints;
}

Result<tcp::acceptor> listen_on(const asio::any_io_executor& executor, const tcp::endpoint& endpoint) {
    tcp::acceptor acceptor(executor);
    asio::error_code error;
    acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
    // A start right after a stop binds while the connections the stop closed wait out TIME_WAIT on
    // this port; a port another process listens on is still refused. (On Windows the same option
    // would let a second listener take a port in use.)
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
    // Each step runs only if those before it succeeded, so the error reported is that of the first
    // step that failed.
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(1024, error);
    if (error) return fail(io_error_text(error));
    return acceptor;
}

}  // namespace

asio::awaitable<Result<tcp::acceptor>> bind_server(const std::string& server_address) {
    std::vector<tcp::endpoint> endpoints;
    if (const auto literal = parse_literal(server_address)) {
        endpoints.push_back(*literal);
    } else {
        // The lambda holds its own copy of the text, so the lookup does not depend on the caller's
        // string.
        auto look_up = [server_address] { return resolve(server_address); };
        auto resolved = co_await platform::run_blocking(std::move(look_up));
        if (!resolved) co_return std::unexpected(resolved.error());
        endpoints = std::move(*resolved);
    }
    const auto executor = co_await asio::this_coro::executor;
    // This error survives only when the endpoint list is empty; otherwise the first attempt
    // overwrites it.
    Result<tcp::acceptor> last = fail("could not resolve to any address");
    for (const auto& endpoint : endpoints) {
        last = listen_on(executor, endpoint);
        if (last) break;
    }
    co_return last;
}

}  // namespace corvantis::app
