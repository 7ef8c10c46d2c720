#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "logging/console_sink.hpp"
#include "logging/line_formatter.hpp"
#include "logging/rolling_file_sink.hpp"

namespace corvantis::logging {
namespace {

namespace fs = std::filesystem;

class RollingFileSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvantis-log-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A logger whose lines are the bare message, so sizes are exact.
    std::shared_ptr<spdlog::logger> open_logger(
        std::uint64_t limit = RollingFileSink::default_limit, std::string line_end = "",
        std::chrono::milliseconds roll_retry = RollingFileSink::default_roll_retry) {
        return std::make_shared<spdlog::logger>("test", open_sink(limit, std::move(line_end), roll_retry));
    }
    std::shared_ptr<RollingFileSink> open_sink(
        std::uint64_t limit = RollingFileSink::default_limit, std::string line_end = "",
        std::chrono::milliseconds roll_retry = RollingFileSink::default_roll_retry) {
        auto sink = RollingFileSink::open(log_file(), archive(), limit, roll_retry);
        EXPECT_TRUE(sink.has_value());
        if (!sink) return nullptr;
        (*sink)->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, line_end));
        return *sink;
    }

    fs::path log_file() const { return dir_ / "nested" / "corvantis.log"; }
    fs::path archive() const { return dir_ / "nested" / "corvantis1.log.old"; }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

TEST_F(RollingFileSinkTest, CreatesTheFolderAndAppendsToAnExistingFile) {
    open_logger()->info("first");
    open_logger()->info("second");
    EXPECT_EQ(read(log_file()), "firstsecond");
}

TEST_F(RollingFileSinkTest, RollsOnlyAfterTheWriteThatPassesTheLimit) {
    fs::create_directories(log_file().parent_path());
    std::ofstream(log_file(), std::ios::binary) << std::string(9'999'990, 'x');
    auto logger = open_logger();

    logger->info("0123456789");  // exactly 10000000 bytes: stays
    EXPECT_EQ(fs::file_size(log_file()), 10'000'000u);
    EXPECT_FALSE(fs::exists(archive()));

    logger->info("!");  // 10000001: written, then rolled
    EXPECT_EQ(fs::file_size(archive()), 10'000'001u);
    EXPECT_EQ(fs::file_size(log_file()), 0u);

    logger->info("next");
    EXPECT_EQ(read(log_file()), "next");
}

TEST_F(RollingFileSinkTest, ReplacesThePreviousArchive) {
    auto logger = open_logger(5);
    logger->info("aaaaaa");
    logger->info("bbbbbb");
    EXPECT_EQ(read(archive()), "bbbbbb");
    EXPECT_EQ(read(log_file()), "");
}

// A failed roll-over is told once in the file and once on standard error; the file grows on, and
// the roll-over is tried again only after the retry time or at a reopen, not at every record.
TEST_F(RollingFileSinkTest, FailedRollOverIsToldOnceAndTriedAgainLaterOrAtAReopen) {
    using std::chrono::milliseconds;
    const auto sink = open_sink(5, "\n", milliseconds(300));
    ASSERT_NE(sink, nullptr);
    spdlog::logger logger("test", sink);
    const std::string told =
        "Failed to roll the log file over to \"" + archive().string() +
        "\": Is a directory (os error 21); the file grows on past 5 bytes, and the roll-over is tried again "
        "once a minute and at SIGHUP\n";
    fs::create_directories(archive() / "blocker");  // a non-empty folder cannot be replaced by a file
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    logger.info("aaaaaa");
    logger.info("bb");
    fs::remove_all(archive());
    logger.info("c");  // not tried again yet
    const std::string errors = ::testing::internal::GetCapturedStderr();
    if (std::chrono::steady_clock::now() - started < milliseconds(300)) {
        EXPECT_EQ(read(log_file()), "aaaaaa\n" + told + "bb\nc\n");
        EXPECT_FALSE(fs::exists(archive()));
    }
    EXPECT_EQ(errors, "corvantis log: failed to roll \"" + log_file().string() + "\" over to \"" + archive().string() +
                          "\": Is a directory (os error 21)\n");

    std::this_thread::sleep_for(milliseconds(320));
    logger.info("d");
    EXPECT_EQ(read(archive()), "aaaaaa\n" + told + "bb\nc\nd\n");
    EXPECT_EQ(read(log_file()), "");

    fs::remove(archive());
    fs::create_directories(archive() / "blocker");
    logger.info("eeeeee");
    fs::remove_all(archive());
    ASSERT_TRUE(sink->reopen().has_value());  // SIGHUP: the next record past the limit tries at once
    logger.info("f");
    EXPECT_EQ(read(archive()), "eeeeee\n" + told + "f\n");
}

TEST_F(RollingFileSinkTest, FileMovedOrDeletedIsCreatedAgainAtTheNextRecord) {
    const struct {
        const char* name;
        std::function<void(const fs::path& file)> take_away;
    } cases[] = {
        {"moved", [](const fs::path& file) { fs::rename(file, file.string() + ".1"); }},
        {"deleted", [](const fs::path& file) { fs::remove(file); }},
        {"folder moved",
         [](const fs::path& file) { fs::rename(file.parent_path(), file.parent_path().string() + ".1"); }},
        {"replaced",
         [](const fs::path& file) {
             fs::rename(file, file.string() + ".1");
             std::ofstream(file, std::ios::binary) << "new:";
         }},
        {"folder removed", [](const fs::path& file) { fs::remove_all(file.parent_path()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        const auto sink = open_sink();
        ASSERT_NE(sink, nullptr);
        auto logger = std::make_shared<spdlog::logger>("test", sink);
        logger->info("before");
        sink->look_at_path();  // a look a moment ago vouches for nothing
        c.take_away(log_file());
        logger->info("after");
        EXPECT_EQ(read(log_file()), std::string(c.name) == "replaced" ? "new:after" : "after");
    }
    EXPECT_EQ(read(log_file().string() + ".1"), "");  // removed with its folder in the last case
}

// The watch group turns readable when the file is moved, and the loop's look lets the file go.
TEST_F(RollingFileSinkTest, TheLoopsLookLetsAMovedFileGo) {
    const auto sink = open_sink();
    ASSERT_NE(sink, nullptr);
    spdlog::logger logger("test", sink);
    logger.info("first");
    fs::rename(log_file(), log_file().string() + ".1");

    pollfd group{sink->watch_group().descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&group, 1, 5000), 1);

    sink->look_at_path();
    logger.info("second");
    EXPECT_EQ(read(log_file().string() + ".1"), "first");
    EXPECT_EQ(read(log_file()), "second");
}

// Every record meant for the file is in the file that the path names after the deletion: none
// goes to the deleted one, however soon after a look it comes.
TEST_F(RollingFileSinkTest, RecordsRightAfterALookAndADeletionAreInTheNewFile) {
    const auto sink = open_sink(RollingFileSink::default_limit, "\n");
    ASSERT_NE(sink, nullptr);
    spdlog::logger logger("test", sink);
    for (int round = 0; round < 200; ++round) {
        logger.info("before {}", round);
        sink->look_at_path();
        fs::remove(log_file());
        logger.info("after {}", round);
        logger.info("next {}", round);
        ASSERT_EQ(read(log_file()), fmt::format("after {}\nnext {}\n", round, round));
    }
}

// The same while another thread deletes the file again and again: each record that starts after
// a deletion is in a file created after it, so what follows the last deletion is all in the file.
TEST_F(RollingFileSinkTest, RecordsAfterADeletionByAnotherThreadAreAllInTheNewFile) {
    const auto sink = open_sink(RollingFileSink::default_limit, "\n");
    ASSERT_NE(sink, nullptr);
    spdlog::logger logger("test", sink);
    std::atomic<int> deletions{0};
    std::atomic<bool> done{false};
    int first_after_last = -1;
    std::thread writer([&] {
        int seen = 0;
        for (int record = 0; !done; ++record) {
            const int now = deletions.load();
            if (now != seen) first_after_last = record;  // starts after deletion `now`
            seen = now;
            logger.info("{}", record);
        }
    });
    for (int round = 0; round < 100; ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        std::error_code ignored;
        fs::remove(log_file(), ignored);
        ++deletions;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    writer.join();
    ASSERT_GE(first_after_last, 0);
    std::istringstream lines(read(log_file()));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // A record that started before the deletion may be in the new file too.
    EXPECT_LE(std::stoi(line), first_after_last);
    int expected = std::stoi(line);
    while (std::getline(lines, line)) EXPECT_EQ(std::stoi(line), ++expected);
}

// A log path that is a link follows the link when it is pointed elsewhere, as `ln -sfn` does.
TEST_F(RollingFileSinkTest, RePointedLinkIsFollowedAtTheNextRecord) {
    fs::create_directories(log_file().parent_path());
    const fs::path first = dir_ / "first.log";
    const fs::path second = dir_ / "second.log";
    fs::create_symlink(first, log_file());
    auto logger = open_logger();
    logger->info("before");
    const fs::path staged = dir_ / "staged-link";
    fs::create_symlink(second, staged);
    fs::rename(staged, log_file());
    logger->info("after");
    EXPECT_EQ(read(first), "before");
    EXPECT_EQ(read(second), "after");
}

TEST_F(RollingFileSinkTest, RollOverCountsTheFilesRealSize) {
    auto logger = open_logger(10);
    logger->info("aaaaaa");
    fs::resize_file(log_file(), 0);  // logrotate's copytruncate
    logger->info("bbbbbb");          // 6 bytes in the file: no roll-over
    EXPECT_FALSE(fs::exists(archive()));
    logger->info("ccccc");  // 11
    EXPECT_EQ(read(archive()), "bbbbbbccccc");
}

// A full disk, played by the file size limit: only `room` more bytes fit while `writes` runs.
void with_room_for(std::size_t room, const std::function<void()>& writes) {
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = room;
    ::setrlimit(RLIMIT_FSIZE, &small);
    writes();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
}

TEST_F(RollingFileSinkTest, ShortWriteIsTakenBackAndTheLostRecordsAreCountedInTheNextOne) {
    auto logger = open_logger(RollingFileSink::default_limit, "\r\n");
    logger->info("first");
    with_room_for(7 + 4, [&] {
        logger->info("torn record");    // 4 bytes went in, and are taken back
        logger->info("lost entirely");  // nothing fits
    });
    EXPECT_EQ(read(log_file()), "first\r\n");
    logger->info("next");
    logger->info("after");
    EXPECT_EQ(read(log_file()), "first\r\n2 log records could not be written: File too large\r\nnext\r\nafter\r\n");
}

TEST_F(RollingFileSinkTest, CountThatDoesNotFitIsKeptForTheNextRecord) {
    auto logger = open_logger(RollingFileSink::default_limit, "\r\n");
    logger->info("first");
    with_room_for(7, [&] { logger->info("lost"); });
    with_room_for(7 + 20, [&] { logger->info("x"); });  // the count does not fit: x is lost as well
    logger->info("next");
    EXPECT_EQ(read(log_file()), "first\r\n2 log records could not be written: File too large\r\nnext\r\n");
}

TEST_F(RollingFileSinkTest, OnlyARegularFileIsWrittenAndTheRecordsMeanwhileAreCounted) {
    auto logger = open_logger(RollingFileSink::default_limit, "\r\n");
    logger->info("first");
    const fs::path moved = dir_ / "moved.log";
    fs::rename(log_file(), moved);
    ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0);
    const int reader = ::open(log_file().c_str(), O_RDONLY | O_NONBLOCK);  // a FIFO with a reader opens at once
    ASSERT_GE(reader, 0);
    logger->info("refused");  // returns at once, nothing goes into the FIFO
    char byte = 0;
    EXPECT_EQ(::read(reader, &byte, 1), 0);
    ::close(reader);
    logger->info("refused without reader");
    fs::remove(log_file());
    fs::create_directory(log_file());
    logger->info("refused folder");
    fs::remove(log_file());
    logger->info("back");
    EXPECT_EQ(read(moved), "first\r\n");
    EXPECT_EQ(read(log_file()), "3 log records could not be written: not a regular file (a folder)\r\nback\r\n");
}

TEST_F(RollingFileSinkTest, UnopenableFileIsAnError) {
    fs::create_directories(log_file());  // a folder where the file should be
    auto sink = RollingFileSink::open(log_file(), archive());
    ASSERT_FALSE(sink.has_value());
    EXPECT_NE(sink.error().text.find("not a regular file (a folder)"), std::string::npos) << sink.error().text;
}

// The console copy over a pipe that the test reads, or not.
class ConsoleSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
        sink_ = std::make_shared<ConsoleSink>(pipe_[1], bound);
        sink_->set_formatter(
            std::make_unique<spdlog::pattern_formatter>("%n %v", spdlog::pattern_time_type::local, "\n"));
        logger_ = std::make_shared<spdlog::logger>("t", sink_);
    }
    void TearDown() override {
        logger_.reset();
        sink_.reset();
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    // Fills the pipe with the test's own writes, then frees `room` bytes of it.
    void fill(std::size_t room) {
        std::size_t written = 0;
        for (const std::size_t block : {512, 1}) {
            const std::string bytes(block, 'x');
            while (::write(pipe_[1], bytes.data(), block) == static_cast<ssize_t>(block)) written += block;
        }
        std::string freed(room, '\0');
        ASSERT_EQ(::read(pipe_[0], freed.data(), room), static_cast<ssize_t>(room));
        filler_ = written - room;
    }

    // What the pipe holds beyond the filler.
    std::string drain() {
        std::string all;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(pipe_[0], buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(got));
        all.erase(0, filler_);
        filler_ = 0;
        return all;
    }

    // Ten lines of "t dropped\n" may wait behind the one being written.
    static constexpr std::size_t bound = 100;
    int pipe_[2] = {-1, -1};
    std::size_t filler_ = 0;
    std::shared_ptr<ConsoleSink> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

TEST_F(ConsoleSinkTest, WritesLinesWhileTheReaderKeepsUp) {
    logger_->info("one");
    logger_->info("two");
    EXPECT_EQ(drain(), "t one\nt two\n");
}

TEST_F(ConsoleSinkTest, FullOutputKeepsABoundedBacklogThenDropsWholeLinesAndCountsThem) {
    fill(0);
    for (int i = 0; i < 115; ++i) logger_->info("dropped");  // returns at once: nothing waits
    EXPECT_EQ(drain(), "");
    logger_->info("back");
    logger_->info("again");
    std::string kept;
    for (int i = 0; i < 11; ++i) kept += "t dropped\n";  // the oldest and the ten behind it
    EXPECT_EQ(drain(),
              kept + "corvantis::logging Standard output was blocked: 104 log lines dropped\nt back\nt again\n");
}

TEST_F(ConsoleSinkTest, LineTakenInPartIsFinishedThenTheLinesBehindItFollow) {
    fill(8192);  // more than the pipe's atomic size: a long line goes in part
    const std::string long_line(10000, 'L');
    logger_->info(long_line);
    logger_->info("waits behind");
    std::string first = drain();
    logger_->info("next");
    EXPECT_EQ(first + drain(), "t " + long_line + "\nt waits behind\nt next\n");
}

// The lines dropped last are told of too, though no later record comes to bring the count.
TEST_F(ConsoleSinkTest, DrainGivesTheBacklogAndTheLastDropsToAReaderThatComesLate) {
    fill(0);
    for (int i = 0; i < 15; ++i) logger_->info("last words");
    const std::string ending = "corvantis::logging Standard output was blocked: 7 log lines dropped\n";
    std::string all;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        char buffer[4096];
        while (!all.ends_with(ending) && std::chrono::steady_clock::now() < deadline) {
            const ssize_t got = ::read(pipe_[0], buffer, sizeof buffer);
            if (got > 0)
                all.append(buffer, static_cast<std::size_t>(got));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    sink_->drain(std::chrono::seconds(5));
    reader.join();
    std::string kept;
    for (int i = 0; i < 8; ++i) kept += "t last words\n";  // the oldest and the seven behind it
    EXPECT_EQ(all.substr(filler_), kept + ending);
}

// A reader that keeps up gets every line, also the many behind one of megabytes.
TEST(ConsoleSinkReaderTest, EveryLineReachesAReaderThatKeepsUpAfterAHugeRecord) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t got = 0;
        while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
    });
    const std::string huge(2'000'000, 'H');
    std::string expected = huge + "\n";
    {
        auto sink = std::make_shared<ConsoleSink>(pipe_ends[1]);
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
        spdlog::logger logger("t", sink);
        logger.info(huge);
        for (int i = 0; i < 400; ++i) {
            logger.info("line {}", i);
            expected += fmt::format("line {}\n", i);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        sink->drain(std::chrono::seconds(10));
    }  // the sink's own description of the pipe goes with it
    ::close(pipe_ends[1]);
    reader.join();
    ::close(pipe_ends[0]);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

// On the journal's stream (JOURNAL_STREAM names it) each line carries its priority; elsewhere none.
TEST(ConsoleSinkJournalTest, LinesCarryTheirPriorityOnlyOnTheJournalsStream) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(pipe_ends[1], &st), 0);
    const auto log_three = [&] {
        auto sink = std::make_shared<ConsoleSink>(pipe_ends[1]);
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
        spdlog::logger logger("t", sink);
        logger.error("broken");
        logger.warn("odd");
        logger.info("fine");
        char buffer[256];
        const auto got = ::read(pipe_ends[0], buffer, sizeof buffer);
        return std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    };
    ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    EXPECT_EQ(log_three(), "<3>broken\n<4>odd\n<6>fine\n");
    ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1)).c_str(), 1);
    EXPECT_EQ(log_three(), "broken\nodd\nfine\n");
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(log_three(), "broken\nodd\nfine\n");
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

std::string format_line(std::chrono::nanoseconds since_epoch, spdlog::level::level_enum level) {
    const spdlog::log_clock::time_point time(std::chrono::duration_cast<spdlog::log_clock::duration>(since_epoch));
    spdlog::details::log_msg msg(time, spdlog::source_loc{}, "corvantis::app", level, "Updating zeldefs");
    spdlog::memory_buf_t out;
    LineFormatter().format(msg, out);
    return {out.data(), out.size()};
}

TEST(LineFormatterTest, WritesTheFewestFractionDigitsOffsetLevelTargetAndCrLf) {
    using namespace std::chrono;
    const struct {
        nanoseconds fraction;
        std::string expected;
    } cases[] = {
        {nanoseconds(0), ""},
        {milliseconds(123), ".123"},
        {microseconds(123456), ".123456"},
        {nanoseconds(123456700), ".123456700"},
        {nanoseconds(100), ".000000100"},
    };
    const auto base = seconds(1723464185);
    for (const auto& c : cases) {
        const std::string line = format_line(base + c.fraction, spdlog::level::info);
        const std::regex pattern("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d" +
                                 std::regex_replace(c.expected, std::regex("\\."), "\\.") +
                                 "[+-]\\d\\d:\\d\\d INFO corvantis::app - Updating zeldefs\r\n");
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    }
    EXPECT_NE(format_line(base, spdlog::level::err).find(" ERROR corvantis::app - "), std::string::npos);
    EXPECT_NE(format_line(base, spdlog::level::warn).find(" WARN corvantis::app - "), std::string::npos);
}

// The calendar part is kept for the records of one second: a formatter that lives on must still
// follow the clock across seconds and the zone's change to winter time.
TEST(LineFormatterTest, OneFormatterFollowsSecondsAndOffsetChanges) {
    ::setenv("TZ", "Europe/Amsterdam", 1);
    ::tzset();
    LineFormatter formatter;
    const auto line = [&](std::chrono::nanoseconds since_epoch) {
        const spdlog::log_clock::time_point time(std::chrono::duration_cast<spdlog::log_clock::duration>(since_epoch));
        const spdlog::details::log_msg msg(time, spdlog::source_loc{}, "t", spdlog::level::info, "m");
        spdlog::memory_buf_t out;
        formatter.format(msg, out);
        return std::string(out.data(), out.size());
    };
    using namespace std::chrono;
    const auto last_summer_second = seconds(1729990799);  // 2024-10-27T02:59:59+02:00
    EXPECT_EQ(line(last_summer_second), "2024-10-27T02:59:59+02:00 INFO t - m\r\n");
    EXPECT_EQ(line(last_summer_second + milliseconds(5)), "2024-10-27T02:59:59.005+02:00 INFO t - m\r\n");
    EXPECT_EQ(line(last_summer_second + seconds(1)), "2024-10-27T02:00:00+01:00 INFO t - m\r\n");
    EXPECT_EQ(line(last_summer_second + seconds(1) + nanoseconds(7)),
              "2024-10-27T02:00:00.000000007+01:00 INFO t - m\r\n");
    EXPECT_EQ(line(last_summer_second), "2024-10-27T02:59:59+02:00 INFO t - m\r\n");
    ::unsetenv("TZ");
    ::tzset();
}

TEST(LineFormatterTest, UsesTheLocalOffset) {
    ::setenv("TZ", "Europe/Amsterdam", 1);
    ::tzset();
    // 2024-08-12T12:03:05Z is 14:03:05 in summer time.
    EXPECT_EQ(format_line(std::chrono::seconds(1723464185), spdlog::level::info).substr(0, 25),
              "2024-08-12T14:03:05+02:00");
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(format_line(std::chrono::seconds(1723464185), spdlog::level::info).substr(0, 25),
              "2024-08-12T12:03:05+00:00");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace corvantis::logging
