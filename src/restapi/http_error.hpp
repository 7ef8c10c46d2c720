#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

// A write's 3xx reply that was not followed, so that the write reached nobody: why, and where
// it pointed.
struct RefusedRedirect {
    std::optional<std::string> location;
    std::string reason;  // "a write is only redirected by 307 or 308"
};

// Redirect { location: Some("http://host/login"), reason: "..." }
void describe(diag::Writer& w, const RefusedRedirect& refused);

// The final reply had a status of 400 or more, or was a write's 3xx that was not followed.
struct StatusError {
    std::uint16_t code = 0;
    Response response;
    std::optional<std::string> redirected_from;  // the first requested URL, after a redirect
    std::shared_ptr<const RefusedRedirect> refused_redirect;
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

    // "{url}: status code {code}[ (redirected from {url})][ not followed to {location}: {reason}]" or
    // "[{url}: ]{kind text}[: {message}][: {source}]"
    std::string text() const;

private:
    std::variant<StatusError, TransportError> error_;
};

// Status(404, Response[...]), Status(302, Response[...], Redirect { location: ..., reason: ... })
// or Transport(Transport { kind: Io, message: ..., url: ..., source: ... })
void describe(diag::Writer& w, const HttpError& error);

using HttpResult = std::expected<Response, HttpError>;

// Ok(Response[...]) or Err(Status(...)) / Err(Transport(...))
void describe(diag::Writer& w, const HttpResult& outcome);

}  // namespace corvantis::restapi
