/*
 * Turns the outcome of an HTTP call into two forms: a one-line error text through
 * HttpError::text(), and a structured diagnostic form through the describe overloads. Both branch
 * on which error the variant holds, and both take a transport kind's wording from one table. The
 * error text is put together unescaped and then escaped once as a whole, whereas the response form
 * escapes its own strings. Nothing here keeps state between calls.
 */
#include "restapi/http_error.hpp"

#include <type_traits>

namespace corvantis::restapi {
namespace {

struct KindNames {
    std::string_view name;  // the diagnostic form: "ConnectionFailed"
    std::string_view text;  // the error text: "Connection Failed"
};

KindNames names(TransportKind kind) {
    switch (kind) {
        case TransportKind::InvalidUrl: return {"InvalidUrl", "Bad URL"};
        case TransportKind::UnknownScheme: return {"UnknownScheme", "Unknown Scheme"};
        case TransportKind::Dns: return {"Dns", "Dns Failed"};
        case TransportKind::ConnectionFailed: return {"ConnectionFailed", "Connection Failed"};
        case TransportKind::TooManyRedirects: return {"TooManyRedirects", "Too Many Redirects"};
        case TransportKind::BadStatus: return {"BadStatus", "Bad Status"};
        case TransportKind::BadHeader: return {"BadHeader", "Bad Header"};
        case TransportKind::Io: return {"Io", "Network Error"};
    }
    // Reached only by a value outside the enumerators, which then reads as Io. With no default
    // case, a compiler can still warn when a new kind is not listed.
    return {"Io", "Network Error"};
}

std::string status_text(const StatusError& error) {
    std::string text = error.response.url + ": status code " + std::to_string(error.code);
    if (error.redirected_from) text += " (redirected from " + *error.redirected_from + ")";
    if (const auto& refused = error.refused_redirect) {
        text += refused->location ? " not followed to " + *refused->location : " not followed";
        text += ": " + refused->reason;
    }
    return text;
}

std::string transport_text(const TransportError& error) {
    std::string text;
    if (error.url) text = *error.url + ": ";
    text += names(error.kind).text;
    if (error.message) text += ": " + *error.message;
    if (error.source) text += ": " + *error.source;
    return text;
}

// redirected_from is not written here; it shows only in text().
void describe(diag::Writer& w, const StatusError& error) {
    auto status = w.variant("Status");
    status.item(error.code).item(error.response);
    if (error.refused_redirect) status.item(*error.refused_redirect);
}

// The record inside the variant: Transport { kind: Io, message: None, url: Some("..."), ... }
struct TransportRecord {
    // Borrowed, so the record must not outlive the error. A type of its own lets the inner record
    // have a describe overload separate from the one that writes the variant around it.
    const TransportError& error;
};

void describe(diag::Writer& w, const TransportRecord& record) {
    const TransportError& error = record.error;
    w.record("Transport")
        .field("kind", diag::Verbatim{names(error.kind).name})
        .field("message", error.message)
        .field("url", error.url)
        .field("source", error.source);
}

void describe(diag::Writer& w, const TransportError& error) {
    w.variant("Transport").item(TransportRecord{error});
}

}  // namespace

void describe(diag::Writer& w, const RefusedRedirect& refused) {
    w.record("Redirect").field("location", refused.location).field("reason", refused.reason);
}

// The reason phrase and the URL come from the REST side: their control characters are escaped.
void describe(diag::Writer& w, const Response& response) {
    w.raw("Response[status: " + std::to_string(response.status) +
          ", status_text: " + diag::escape_control_characters(response.status_text) +
          ", url: " + diag::escape_control_characters(response.url) + "]");
}

std::string HttpError::text() const {
    return diag::escape_control_characters(std::visit(
        [](const auto& error) {
            // decay_t strips the const reference, without which the comparison would never match.
            if constexpr (std::is_same_v<std::decay_t<decltype(error)>, StatusError>) {
                return status_text(error);
            } else {
                return transport_text(error);
            }
        },
        error_));
}

void describe(diag::Writer& w, const HttpError& error) {
    // Each alternative needs its own overload above: HttpError converts implicitly from both, so
    // without one this call would still compile and recurse endlessly.
    std::visit([&](const auto& e) { describe(w, e); }, error.value());
}

void describe(diag::Writer& w, const HttpResult& outcome) {
    if (outcome) {
        w.variant("Ok").item(*outcome);
    } else {
        w.variant("Err").item(outcome.error());
    }
}

}  // namespace corvantis::restapi
