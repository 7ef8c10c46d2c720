/*
 * Checks the two renderings of an HttpError: text(), a single line that starts with the URL when
 * there is one, and diag::to_string, a record with the parts marked out. The tests build errors
 * from a StatusError or a TransportError and compare whole strings, so separators and the order of
 * parts count too. An HttpResult holds either a Response or an HttpError, and its rendering wraps
 * theirs in Ok(...) or Err(...).
 */
#include "restapi/http_error.hpp"

#include <gtest/gtest.h>

namespace corvantis::restapi {
namespace {

const std::string url = "http://127.0.0.1:8080/Interface/Watchdog";

TEST(HttpErrorText, Status) {
    const HttpError plain(StatusError{404, Response{404, "Not Found", url}, std::nullopt, nullptr});
    EXPECT_EQ(plain.text(), url + ": status code 404");
    // The third member of StatusError is set here. The text then starts with the URL of the
    // response and puts the earlier one into the suffix.
    const HttpError redirected(
        StatusError{401, Response{401, "Unauthorized", "http://other/Locations"}, "http://api/Locations", nullptr});
    EXPECT_EQ(redirected.text(), "http://other/Locations: status code 401 (redirected from http://api/Locations)");
}

TEST(HttpErrorText, RefusedRedirectNamesStatusLocationAndReason) {
    // Only the location varies between the cases; status, URL and reason stay the same, so a
    // difference in the output comes from the location alone.
    const auto refused = [](std::optional<std::string> location) {
        return HttpError(StatusError{302, Response{302, "Found", url}, std::nullopt,
                                     std::make_shared<const RefusedRedirect>(RefusedRedirect{
                                         std::move(location), "a write is only redirected by 307 or 308"})});
    };
    EXPECT_EQ(refused("http://api/login").text(),
              url + ": status code 302 not followed to http://api/login: a write is only redirected by 307 or 308");
    // Without a location just the "to ..." part goes; the colon and the reason stay.
    EXPECT_EQ(refused(std::nullopt).text(),
              url + ": status code 302 not followed: a write is only redirected by 307 or 308");
    // The refused redirect adds a third part inside Status(...). With a null pointer, as in the
    // 404 case of ResponseAndStatus, Status has two parts.
    EXPECT_EQ(diag::to_string(refused("http://api/login")),
              "Status(302, Response[status: 302, status_text: Found, url: " + url +
                  "], Redirect { location: Some(\"http://api/login\"), reason: \"a write is only redirected by 307 or "
                  "308\" })");
}

TEST(HttpErrorText, TransportPartsAppearWhenPresent) {
    // The full order is URL, words for the kind, message, source, joined by ": ".
    EXPECT_EQ(
        HttpError(TransportError{TransportKind::Io, "Operation timed out", url, "timed out reading response"}).text(),
        url + ": Network Error: Operation timed out: timed out reading response");
    // Absent parts take their separator with them: without URL and message the text starts at the
    // kind, and the source follows directly.
    EXPECT_EQ(
        HttpError(TransportError{TransportKind::InvalidUrl, std::nullopt, std::nullopt, "relative URL without a base"})
            .text(),
        "Bad URL: relative URL without a base");
    EXPECT_EQ(HttpError(TransportError{TransportKind::TooManyRedirects, std::nullopt, url, std::nullopt}).text(),
              url + ": Too Many Redirects");
    const std::pair<TransportKind, std::string> kinds[] = {
        {TransportKind::InvalidUrl, "Bad URL"},
        {TransportKind::UnknownScheme, "Unknown Scheme"},
        {TransportKind::Dns, "Dns Failed"},
        {TransportKind::ConnectionFailed, "Connection Failed"},
        {TransportKind::TooManyRedirects, "Too Many Redirects"},
        {TransportKind::BadStatus, "Bad Status"},
        {TransportKind::BadHeader, "Bad Header"},
        {TransportKind::Io, "Network Error"},
    };
    // With the three optional parts empty, the text is exactly the words for the kind.
    for (const auto& [kind, text] : kinds) {
        EXPECT_EQ(HttpError(TransportError{kind, std::nullopt, std::nullopt, std::nullopt}).text(), text);
    }
}

TEST(HttpErrorDiagnostics, ResponseAndStatus) {
    EXPECT_EQ(diag::to_string(Response{200, "OK", url}), "Response[status: 200, status_text: OK, url: " + url + "]");
    const HttpResult ok = Response{200, "OK", url};
    EXPECT_EQ(diag::to_string(ok), "Ok(Response[status: 200, status_text: OK, url: " + url + "])");
    const HttpResult not_found =
        std::unexpected(HttpError(StatusError{404, Response{404, "Not Found", url}, std::nullopt, nullptr}));
    EXPECT_EQ(diag::to_string(not_found),
              "Err(Status(404, Response[status: 404, status_text: Not Found, url: " + url + "]))");
}

TEST(HttpErrorDiagnostics, TransportRecord) {
    const HttpError error(
        TransportError{TransportKind::ConnectionFailed, "tls connection init failed", url, std::nullopt});
    // Unlike text(), the record keeps absent parts and shows them as None.
    EXPECT_EQ(diag::to_string(error),
              "Transport(Transport { kind: ConnectionFailed, message: Some(\"tls connection init "
              "failed\"), url: Some(\"" +
                  url + "\"), source: None })");
    // The quotes within the message must come out escaped, or the end of the quoted field could
    // not be told.
    const HttpResult failed = std::unexpected(
        HttpError(TransportError{TransportKind::Io, "a \"quoted\" text", url, "timed out reading response"}));
    EXPECT_EQ(diag::to_string(failed),
              "Err(Transport(Transport { kind: Io, message: Some(\"a \\\"quoted\\\" text\"), url: "
              "Some(\"" +
                  url + "\"), source: Some(\"timed out reading response\") }))");
}

}  // namespace
}  // namespace corvantis::restapi
