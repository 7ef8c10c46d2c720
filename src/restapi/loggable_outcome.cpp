#include "restapi/loggable_outcome.hpp"

#include <type_traits>

#include "restapi/bounded_text.hpp"
#include "restapi/masked_url.hpp"

namespace corvantis::restapi {
namespace {

std::string loggable_url(const std::string& url) {
    return bounded_text(masked_url(url));
}

void make_loggable(std::optional<std::string>& text) {
    if (text) text = bounded_text(*text);
}

void make_loggable(StatusError& error) {
    make_loggable(error.response);
    if (error.redirected_from) error.redirected_from = loggable_url(*error.redirected_from);
    if (!error.refused_redirect || !error.refused_redirect->location) return;
    RefusedRedirect refused = *error.refused_redirect;
    refused.location = loggable_url(*refused.location);
    error.refused_redirect = std::make_shared<const RefusedRedirect>(std::move(refused));
}

void make_loggable(TransportError& error) {
    if (error.url) error.url = loggable_url(*error.url);
    make_loggable(error.message);
    make_loggable(error.source);
}

}  // namespace

void make_loggable(Response& response) {
    response.url = loggable_url(response.url);
    response.status_text = bounded_text(response.status_text);
}

void make_loggable(HttpError& error) {
    std::visit([](auto& e) { make_loggable(e); }, error.value());
}

}  // namespace corvantis::restapi
