/*
 * Runs ZelDefService::update against a fake REST server and checks what it sends, logs and
 * returns. A test sets the server's answers for the two lists and then calls update with the
 * wanted definitions; the service reads locations and categories, compares them with those
 * definitions and writes the differences. One server, service and log capture serve a whole test,
 * so requests and log lines pile up in the order they happened. The last test stands apart and
 * checks the size estimate for the logged definitions.
 */
#include "service/zeldef_sync.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "harness/fake_rest_server.hpp"
#include "harness/log_capture.hpp"

namespace corvantis::service {
namespace {

using testing::FakeRestServer;

// Each id is stored both as map key and inside the entry, so the two agree. Categories get
// group_delay 0, and an id given twice would keep only its last entry.
zeldef::ZelConfig config(std::initializer_list<std::pair<std::uint32_t, std::string>> locations,
                         std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, std::string>> categories) {
    zeldef::ZelConfig c;
    for (const auto& [id, name] : locations) c.locations[id] = {id, name};
    for (const auto& [l, id, name] : categories) c.categories[{l, id}] = {l, id, name, 0};
    return c;
}

class ZelDefSyncTest : public ::testing::Test {
protected:
    Result<void> update(zeldef::ZelConfig definitions) {
        // A fresh io_context per call, since one that has run out of work stays stopped until it
        // is restarted. run returns when the coroutine has finished, so get has its result ready,
        // or rethrows what the coroutine threw.
        asio::io_context io;
        auto future = asio::co_spawn(io, service_.update(std::move(definitions)), asio::use_future);
        io.run();
        return future.get();
    }

    // "METHOD path body" of every request after the two reads.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        const auto requests = server_.requests();
        // Starting at 2 skips the reads of the first update only, so the result fits tests that
        // ask for it after a single update. With fewer than two requests the loop adds nothing.
        for (std::size_t i = 2; i < requests.size(); ++i) {
            out.push_back(requests[i].method + " " + requests[i].path +
                          (requests[i].body.empty() ? "" : " " + requests[i].body));
        }
        return out;
    }

    void rest_has(std::string locations, std::string categories) {
        server_.respond("GET", "/Locations", 200, std::move(locations));
        server_.respond("GET", "/Categories", 200, std::move(categories));
    }

    // Members are built in the order declared: the server must exist before its base_url goes into
    // the client, and definitions_ before the service that shares it. Keeping the pointer here
    // lets a test read what update has installed.
    FakeRestServer server_;
    zeldef::SharedZelConfig definitions_ = std::make_shared<AsyncRwLock<zeldef::ZelConfig>>();
    ZelDefService service_{definitions_, std::make_shared<restapi::RestClient>(server_.base_url(), "secret")};
    testing::LogCapture log_;
};

// The API sends ids as strings while the definitions hold numbers, so this also shows that "7" and
// 7 count as the same key.
TEST_F(ZelDefSyncTest, AgreeingApiGetsOnlyTheTwoReads) {
    rest_has(R"({"locations":[{"custom_id":"7","name":"Hall"}]})",
             R"({"categories":[{"location_custom_id":"7","topic":"1","name":"Fire"}]})");
    ASSERT_TRUE(update(config({{7, "Hall"}}, {{7, 1, "Fire"}})));
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + requests[0].path, "GET/Locations");
    EXPECT_EQ(requests[1].method + requests[1].path, "GET/Categories");
}

// Locations are finished before categories, and within each the deletes come before the other
// writes. Order inside a phase follows the numeric key and not the order of the answer: 5, 007, 3
// leads to deletes of 3 and then 5. "007" is read as 7, which makes it a rename sent to
// /CustomId/7. Location 9 is not in the list of locations at all, so its category does get a
// delete.
TEST_F(ZelDefSyncTest, WritesInPhaseAndKeyOrder) {
    rest_has(
        R"({"locations":[{"custom_id":"5","name":"Gone"},{"custom_id":"007","name":"Old"},{"custom_id":"3","name":"Gone too"}]})",
        R"({"categories":[{"location_custom_id":"5","topic":"1","name":"x"},)"
        R"({"location_custom_id":"7","topic":"2","name":"y"},{"location_custom_id":"7","topic":"1","name":"z"},)"
        R"({"location_custom_id":"9","topic":"1","name":"orphan"}]})");
    ASSERT_TRUE(update(config({{7, "New"}, {8, "Fresh"}}, {{8, 2, "b"}, {8, 1, "a"}})));
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            "DELETE /Locations/CustomId/3",
                            "DELETE /Locations/CustomId/5",
                            R"(PUT /Locations/CustomId/7 {"custom_id":"7","name":"New"})",
                            R"(POST /Locations {"custom_id":"8","name":"Fresh"})",
                            // Categories of deleted locations get no delete of their own.
                            "DELETE /Categories/Locations/CustomId/7/Topic/1",
                            "DELETE /Categories/Locations/CustomId/7/Topic/2",
                            "DELETE /Categories/Locations/CustomId/9/Topic/1",
                            R"(POST /Categories {"location_custom_id":"8","name":"a","topic":"1"})",
                            R"(POST /Categories {"location_custom_id":"8","name":"b","topic":"2"})",
                        }));
}

// "7" and "+07" both read as key 7, and the later name, Hall, is the one compared. It equals the
// wanted name, so nothing is written; had the first entry won, a PUT would follow. Entries without
// a numeric id are not deleted either.
TEST_F(ZelDefSyncTest, LastDuplicateWinsAndNonNumericIdsAreLeftOut) {
    rest_has(
        R"({"locations":[{"custom_id":"7","name":"Other"},{"custom_id":"+07","name":"Hall"},{"custom_id":"x7","name":"Junk"}]})",
        R"({"categories":[{"location_custom_id":"7","topic":"","name":"Junk"}]})");
    ASSERT_TRUE(update(config({{7, "Hall"}}, {})));
    EXPECT_TRUE(writes().empty());
    const auto lines = log_.lines();
    // The line is searched for and not compared by position, because the log holds other lines as
    // well.
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            R"(ERROR corvantis::service::zeldef - Rest API entry without a numeric id left out: Location { custom_id: "x7", name: "Junk" })"),
        lines.end());
}

TEST_F(ZelDefSyncTest, FailingReadsEndTheRunWithoutWritesButInstallTheDefinitions) {
    server_.respond("GET", "/Categories", 500);
    const auto result = update(config({{7, "Hall"}}, {}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Failed to get categories: " + server_.base_url() + "/Categories: status code 500");
    EXPECT_TRUE(writes().empty());

    // A 200 answer that lacks the list must count as a failed read. Taken as an empty list, it
    // would make each wanted location look new and get it posted.
    server_.respond("GET", "/Locations", 200, "{}");
    const auto unreadable = update(config({}, {}));
    ASSERT_FALSE(unreadable);
    // rfind with position 0 matches only at the start of the text, which leaves open whatever
    // detail the parser adds after it.
    EXPECT_EQ(
        unreadable.error().text.rfind("Failed to get locations: Failed to read JSON: missing field `locations`", 0), 0u)
        << unreadable.error().text;
}

// Three writes are tried, and the category of location 2 is posted although posting that location
// failed with 409. update still returns success; the failures show in the log, each right after
// the line that announced its write.
TEST_F(ZelDefSyncTest, SingleWriteFailuresAreLoggedAndTheRunGoesOn) {
    server_.respond("POST", "/Locations", 409);
    server_.respond("DELETE", "/Locations/CustomId/1", 404);
    rest_has(R"({"locations":[{"custom_id":"1","name":"Gone"}]})", R"({"categories":[]})");
    ASSERT_TRUE(update(config({{2, "New"}}, {{2, 1, "a"}})));
    EXPECT_EQ(writes().size(), 3u);
    const std::string url = server_.base_url();
    const std::vector<std::string> expected = {
        R"(INFO corvantis::service::zeldef - Rest API delete Location { custom_id: "1", name: "Gone" })",
        "ERROR corvantis::service::zeldef - Rest API delete failure: " + url + "/Locations/CustomId/1: status code 404",
        R"(INFO corvantis::service::zeldef - Rest API post Location { custom_id: "2", name: "New" })",
        "ERROR corvantis::service::zeldef - Rest API post failure: Status(409, Response[status: 409, status_text: "
        "Conflict, url: " +
            url + "/Locations])",
        R"(INFO corvantis::service::zeldef - Rest API post Category { location_custom_id: "2", topic: "1", name: "a" })",
        "INFO corvantis::service::zeldef - Rest API post success",
    };
    auto lines = log_.lines();
    lines.erase(lines.begin());  // the "new zeldefs" line
    EXPECT_EQ(lines, expected);
}

// The same 5000-byte name is sent for a location without a numeric id, a location to delete and a
// category to delete, which covers three kinds of log line. Each keeps the first 1000 bytes and
// states the full length. The name from the definitions is just as long and must appear whole.
TEST_F(ZelDefSyncTest, PlatformNamesAreCutInLogLinesDefinitionNamesAreNot) {
    const std::string long_name(5000, 'n');
    rest_has(R"({"locations":[{"custom_id":"1","name":")" + long_name + R"("},{"custom_id":"x","name":")" + long_name +
                 R"("}]})",
             R"({"categories":[{"location_custom_id":"2","topic":"1","name":")" + long_name + R"("}]})");
    const std::string defined_name(5000, 'd');
    ASSERT_TRUE(update(config({{2, defined_name}}, {})));
    const std::string cut = std::string(1000, 'n') + "... (cut, 5000 bytes in all)";
    const std::string prefix = "corvantis::service::zeldef - Rest API ";
    const std::vector<std::string> wanted = {
        "ERROR " + prefix + R"(entry without a numeric id left out: Location { custom_id: "x", name: ")" + cut +
            R"(" })",
        "INFO " + prefix + R"(delete Location { custom_id: "1", name: ")" + cut + R"(" })",
        "INFO " + prefix + R"(post Location { custom_id: "2", name: ")" + defined_name + R"(" })",
        "INFO " + prefix + R"(delete Category { location_custom_id: "2", topic: "1", name: ")" + cut + R"(" })",
    };
    const auto lines = log_.lines();
    for (const auto& line : wanted) EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST_F(ZelDefSyncTest, InstallsTheNewDefinitionsAndLogsThemMultiLine) {
    const auto definitions = config({{7, "Hall"}}, {});
    ASSERT_TRUE(update(definitions));
    asio::io_context io;
    // Reads through the pointer shared with the service and copies the value out while the lock is
    // held, so the comparison below needs no lock.
    auto current = asio::co_spawn(
        io, [this]() -> asio::awaitable<zeldef::ZelConfig> { co_return *co_await definitions_->read(); },
        asio::use_future);
    io.run();
    EXPECT_EQ(current.get(), definitions);
    // The definitions are the first line logged, ahead of any line about a write.
    EXPECT_EQ(log_.lines().front(),
              "INFO corvantis::service::zeldef - new zeldefs: ZelConfig {\n"
              "    locations: {\n"
              "        7: ZelLocation {\n"
              "            id: 7,\n"
              "            name: \"Hall\",\n"
              "        },\n"
              "    },\n"
              "    categories: {},\n"
              "}");
}

// The line is reserved and its heap faulted in by this estimate: short, it costs copies of
// megabytes; far too long, memory never used.
TEST(NewDefinitionsLineSize, HoldsTheLineWithoutWastingMuch) {
    // The largest 32-bit value prints as ten digits, so an estimate that allows less for a number
    // would come out too short in the "widest numbers" case.
    constexpr std::uint32_t most = 4294967295u;
    zeldef::ZelConfig widest = config({{most, "Hall"}}, {});
    widest.categories[{most, most}] = {most, most, "Fire", most};
    zeldef::ZelConfig many;
    for (std::uint32_t id = 1; id <= 1000; ++id) {
        many.locations[id] = {id, "L" + std::to_string(id)};
        many.categories[{id, 1}] = {id, 1, "C", 0};
    }
    // The long names add up to 150000 bytes, so an estimate with a fixed allowance per entry would
    // fail there, while the thousand short entries show up an error that grows with their number.
    const std::vector<std::pair<std::string, zeldef::ZelConfig>> cases = {
        {"none", {}},
        {"one of each", config({{7, "Hall"}}, {{7, 1, "Fire"}})},
        {"widest numbers", widest},
        {"long names", config({{1, std::string(100000, 'n')}}, {{1, 1, std::string(50000, 'c')}})},
        {"many short", many},
    };
    for (const auto& [name, definitions] : cases) {
        // Builds the text as update logs it, the "new zeldefs: " start followed by the multi-line
        // form, so that the real length is measured and not assumed.
        diag::Writer line(diag::Style::MultiLine);
        line.raw("new zeldefs: ");
        line.value(definitions);
        const auto logged = std::move(line).take().size();
        const auto estimate = new_definitions_line_size(definitions);
        // The estimate may never fall below the real length, and may be at most twice as long: for
        // a line of 100 bytes anything from 100 to 200 passes.
        EXPECT_GE(estimate, logged) << name;
        EXPECT_LE(estimate, 2 * logged) << name;
    }
}

}  // namespace
}  // namespace corvantis::service
