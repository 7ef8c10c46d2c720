#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "support/diagnostic.hpp"

namespace corvantis::restapi {

// A reply whose body is not kept.
struct Response {
    std::uint16_t status = 0;
    std::string status_text;
    std::string url;  // the final URL, after redirects
};

// Response[status: 200, status_text: OK, url: http://host/Interface/Watchdog]
void describe(diag::Writer& w, const Response& response);

// The final reply had a status of 400 or more.
struct StatusError {
    std::uint16_t code = 0;
    Response response;
    std::optional<std::string> redirected_from;  // the first requested URL, after a redirect
};

enum class TransportKind {
    InvalidUrl,
    UnknownScheme,
    Dns,
    ConnectionFailed,
    TooManyRedirects,
    BadStatus,
    BadHeader,
    Io
};

// The exchange failed before a final reply was available.
struct TransportError {
    TransportKind kind = TransportKind::Io;
    std::optional<std::string> message;
    std::optional<std::string> url;
    std::optional<std::string> source;
};

class HttpError {
public:
    HttpError(StatusError error) : error_(std::move(error)) {}
    HttpError(TransportError error) : error_(std::move(error)) {}

    const std::variant<StatusError, TransportError>& value() const { return error_; }
    std::variant<StatusError, TransportError>& value() { return error_; }

    // "{url}: status code {code}[ (redirected from {url})]" or
    // "[{url}: ]{kind text}[: {message}][: {source}]"
    std::string text() const;

private:
    std::variant<StatusError, TransportError> error_;
};

// Status(404, Response[...]) or Transport(Transport { kind: Io, message: ..., url: ..., source: ... })
void describe(diag::Writer& w, const HttpError& error);

using HttpResult = std::expected<Response, HttpError>;

// Ok(Response[...]) or Err(Status(...)) / Err(Transport(...))
void describe(diag::Writer& w, const HttpResult& outcome);

}  // namespace corvantis::restapi
