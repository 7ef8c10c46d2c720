/*
 * Takes one received segment through to its reply. MessageService::call logs and decodes it, then
 * passes the alarm or watchdog to its service, whose reply layer turns the outcome into OK or
 * ERROR. The builder makes the service once both parts are set.
 */
#include "service/message.hpp"

#include "logging/logger.hpp"
#include "support/diagnostic.hpp"
#include "support/utf8.hpp"

namespace corvantis::service {
namespace {

std::shared_ptr<spdlog::logger> message_log() {
    return logging::get("corvantis::service::message");
}

}  // namespace

MessageService::MessageService(AlarmService alarm_service, WatchdogService watdog_service)
    : alarm_service_(std::move(alarm_service)), watdog_service_(std::move(watdog_service)) {}

asio::awaitable<Result<std::string>> MessageService::call(std::string segment) {
    const auto log = message_log();
    // Control characters are escaped so that one record stays one line.
    if (log->should_log(spdlog::level::info) && utf8::is_valid(segment)) {
        // A segment that is not valid UTF-8 is left out of the log here but is decoded all the
        // same.
        log->info("Received from ZelPO: {}", diag::escape_control_characters(segment));
    }
    auto message = decode_message(segment);
    if (!message) {
        const std::string_view text = message_text(message.error());
        log->info("Failed to decode message: {}", text);
        co_return fail(std::string(text));
    }
    // Passing a pointer makes get_if give null for a watchdog instead of throwing, and leaves
    // Watchdog as the one alternative for the next line.
    if (auto* alarm = std::get_if<Alarm>(&*message)) co_return co_await alarm_service_.call(std::move(*alarm));
    co_return co_await watdog_service_.call(std::get<Watchdog>(*message));
}

void MessageService::reject_oversized() const {
    message_log()->info("Failed to decode message: {}", message_text(MessageDecodeError::InvalidInput));
}

MessageServiceBuilder& MessageServiceBuilder::alarm_service(AlarmService service) {
    alarm_service_.emplace(std::move(service));
    return *this;
}

MessageServiceBuilder& MessageServiceBuilder::watdog_service(WatchdogService service) {
    watdog_service_.emplace(std::move(service));
    return *this;
}

// Moves both services out, so one builder serves for one build. When both are missing, the alarm
// service is the one named.
Result<MessageService> MessageServiceBuilder::build() {
    if (!alarm_service_) return fail("No value for alarm_service!");
    if (!watdog_service_) return fail("No value for watdog_service!");
    return MessageService(std::move(*alarm_service_), std::move(*watdog_service_));
}

}  // namespace corvantis::service
