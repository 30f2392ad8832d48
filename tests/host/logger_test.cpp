// The host log: literal texts, time stamps, one whole line per call, also
// from several threads at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/file_logger.h"
#include "host/recording_flash_renderer.h"
#include "tests/support/process_memory.h"
#include "tests/support/temp_folder.h"

namespace {

using TolvHost::FileLogger;
using TolvHost::LogLevel;
using TolvHost::LogSink;
using TolvHost::Ownership;
using TolvTesting::ReadFile;
using TolvTesting::TempFolder;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "2025-03-01T09:30:12.345Z " at the start of line; answers the rest.
bool SplitStamp(const std::string& line, std::string& rest) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
        if (!ok) return false;
    }
    rest = line.substr(shape.size());
    return true;
}

TEST(LogLine, TimeStampIsUtcWithMilliseconds) {
    struct Case {
        long long ms;
        const char* stamp;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400123LL, "2000-02-29T00:00:00.123Z"},
        {1735689599999LL, "2024-12-31T23:59:59.999Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogSink::FormatLine(c.ms, LogLevel::kInfo, "/Ch", "x"), std::string(c.stamp) + " INFO  /Ch x\n");
    }
}

class Logger : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sink_.OpenFile(file_, &error)) << error;
    }
    TempFolder folder_;
    const std::string file_ = folder_.File("logs/deeper/host.log");  // folders are made
    LogSink sink_;
};

TEST_F(Logger, WritesTextsLiterallyOneTimestampedLineEach) {
    FileLogger logger(&sink_, Ownership::kMade);
    logger.SetLogPath("/Brimvale");
    logger.Log("Loading state from file: 100% %s %n %d.json");
    logger.LogError("Brimvale//ErrorMsg", "Failed %s");
    logger.Log("two\nlines\r");
    logger.Log("\x1b[2J\ttab\x07\x7f");
    const auto lines = Lines(ReadFile(file_));
    ASSERT_EQ(lines.size(), 4u);
    std::string rest;
    ASSERT_TRUE(SplitStamp(lines[0], rest)) << lines[0];
    EXPECT_EQ(rest, "INFO  /Brimvale Loading state from file: 100% %s %n %d.json");
    ASSERT_TRUE(SplitStamp(lines[1], rest)) << lines[1];
    EXPECT_EQ(rest, "ERROR /Brimvale Brimvale//ErrorMsg: Failed %s");
    ASSERT_TRUE(SplitStamp(lines[2], rest)) << lines[2];
    EXPECT_EQ(rest, "INFO  /Brimvale two\\nlines\\r");
    ASSERT_TRUE(SplitStamp(lines[3], rest)) << lines[3];
    EXPECT_EQ(rest, "INFO  /Brimvale \\x1b[2J\\ttab\\x07\\x7f");  // nothing reaches a terminal raw
    EXPECT_EQ(sink_.LastErrorLine(), "ERROR /Brimvale Brimvale//ErrorMsg: Failed %s");
}

// Errors are kept only while collecting, each with its key and text apart.
TEST_F(Logger, CollectsErrorsOnlyWhileAsked) {
    FileLogger logger(&sink_, Ownership::kMade);
    logger.SetLogPath("/Brimvale");
    logger.LogError("Brimvale/A/ErrorMsg", "before");
    sink_.CollectErrors(true);
    logger.Log("not an error");
    logger.LogError("Brimvale/A/ErrorMsg", "Pair 2: no value for key k in the global dictionary");
    logger.LogError("Brimvale/A/ErrorMsg", "second");
    sink_.CollectErrors(false);
    logger.LogError("Brimvale/A/ErrorMsg", "after");

    const auto errors = sink_.TakeCollectedErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].channel, "/Brimvale");
    EXPECT_EQ(errors[0].key, "Brimvale/A/ErrorMsg");
    EXPECT_EQ(errors[0].text, "Pair 2: no value for key k in the global dictionary");
    EXPECT_EQ(errors[1].text, "second");
    EXPECT_TRUE(sink_.TakeCollectedErrors().empty());
    EXPECT_EQ(Lines(ReadFile(file_)).size(), 5u);  // every line still written
}

TEST_F(Logger, AppendsToAnExistingLogAndRefusesAFolder) {
    sink_.Write(LogLevel::kInfo, "/A", "first");
    LogSink again;
    std::string error;
    ASSERT_TRUE(again.OpenFile(file_, &error));
    again.Write(LogLevel::kInfo, "/A", "second");
    EXPECT_EQ(Lines(ReadFile(file_)).size(), 2u);

    LogSink folderSink;
    EXPECT_FALSE(folderSink.OpenFile(folder_.Path().string(), &error));
    EXPECT_FALSE(error.empty());
}

// The log stays bounded: past the size, the file moves to .1 (older ones
// on to .2, .3) and the oldest is dropped; no line is split or lost in
// the files kept.
TEST(LogRotation, KeepsAFewBoundedFilesAndDropsTheOldest) {
    TempFolder folder;
    const std::string file = folder.File("tolv.log");
    // Five lines of two-digit numbers fit.
    const std::size_t kBound = 5 * LogSink::FormatLine(0, LogLevel::kInfo, "/C", "line 10").size();
    std::string error;
    {
        LogSink sink;
        ASSERT_TRUE(sink.OpenFile(file, &error)) << error;
        sink.SetRotation(kBound, 2);
        for (int i = 10; i < 22; ++i) sink.Write(LogLevel::kInfo, "/C", "line " + std::to_string(i));
    }
    EXPECT_EQ(folder.Listing(), "tolv.log;tolv.log.1;tolv.log.2;");
    std::string rest;
    const auto newest = Lines(ReadFile(file));
    const auto older = Lines(ReadFile(file + ".1"));
    const auto oldest = Lines(ReadFile(file + ".2"));
    ASSERT_EQ(newest.size(), 2u);
    ASSERT_EQ(older.size(), 5u);
    ASSERT_EQ(oldest.size(), 5u);
    ASSERT_TRUE(SplitStamp(oldest.front(), rest));
    EXPECT_EQ(rest, "INFO  /C line 10");
    ASSERT_TRUE(SplitStamp(newest.back(), rest));
    EXPECT_EQ(rest, "INFO  /C line 21");
    for (const std::string& name : {file, file + ".1", file + ".2"}) {
        EXPECT_LE(ReadFile(name).size(), kBound) << name;
    }

    // A second writer (another tolv) that opened the file before the first
    // rotated it finds it rotated when its own count reaches the bound, and
    // follows it to the new file instead of rotating again. Until then its
    // lines go on to the file it opened (now .1), which is why a log can
    // pass the bound by what other writers add meanwhile.
    LogSink first, second;
    ASSERT_TRUE(first.OpenFile(file, &error));
    ASSERT_TRUE(second.OpenFile(file, &error));
    first.SetRotation(kBound, 2);
    second.SetRotation(kBound, 2);
    for (int i = 30; i < 34; ++i) first.Write(LogLevel::kInfo, "/C", "line " + std::to_string(i));
    for (int i = 40; i < 44; ++i) second.Write(LogLevel::kInfo, "/C", "line " + std::to_string(i));
    const auto now = Lines(ReadFile(file));
    ASSERT_EQ(now.size(), 2u);
    ASSERT_TRUE(SplitStamp(now[0], rest));
    EXPECT_EQ(rest, "INFO  /C line 33");
    ASSERT_TRUE(SplitStamp(now[1], rest));
    EXPECT_EQ(rest, "INFO  /C line 43");
    ASSERT_TRUE(SplitStamp(Lines(ReadFile(file + ".2")).front(), rest));
    EXPECT_EQ(rest, "INFO  /C line 15");
}

TEST_F(Logger, LinesFromManyThreadsStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            FileLogger logger(&sink_, Ownership::kMade);
            logger.SetLogPath(("/T" + std::to_string(t)).c_str());
            const std::string payload(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                if (i % 2) {
                    logger.Log(payload.c_str());
                } else {
                    logger.LogError("key", payload.c_str());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = Lines(ReadFile(file_));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        std::string rest;
        ASSERT_TRUE(SplitStamp(line, rest)) << line;
        // "INFO  /T3 ddd..." or "ERROR /T3 key: ddd...", the payload all one letter.
        const bool error = rest.compare(0, 6, "ERROR ") == 0;
        ASSERT_TRUE(error || rest.compare(0, 6, "INFO  ") == 0) << line;
        ASSERT_EQ(rest.compare(6, 2, "/T"), 0) << line;
        const int thread = rest[8] - '0';
        const std::string payload = rest.substr(error ? 15 : 10);
        EXPECT_EQ(payload, std::string(100, static_cast<char>('a' + thread))) << line;
        if (error) {
            EXPECT_EQ(rest.substr(10, 5), "key: ") << line;
        }
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// A node's report may name a key of a sealed configuration: once the
// errors are taken and let go, and a later (shorter) error has replaced
// the last one, no copy of the text is left in the process, whichever way
// it was written. The log file itself is the user's own (0600).
TEST(LoggedTexts, AreGoneOnceTheSinkLetsThemGo) {
    const TolvTesting::Probe probe{"Mnf,Qsnad,jdx,y5Uw8Pb2"};
    ASSERT_FALSE(TolvTesting::InMemory(probe)) << "the probe is in memory before the test holds it";
    const struct {
        const char* name;
        bool collecting;
        bool filtered;
    } cases[] = {
        {"an error, collected", true, false},
        {"an error, not collected", false, false},
        {"an error through a text filter", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        LogSink sink;
        ASSERT_TRUE(sink.OpenFile(folder.File("log.txt"), nullptr));
        if (c.filtered) sink.SetTextFilter([](const std::string& text) { return text; });
        sink.CollectErrors(c.collecting);
        FileLogger logger(&sink, Ownership::kMade);
        logger.SetLogPath("/N");
        // After filler: a freed block's first bytes become the heap's own links.
        std::string text = std::string(40, '.') + probe.flipped;
        TolvTesting::FlipInPlace(&text[40], probe.flipped.size());
        logger.LogError("N/A/ErrorMsg", text.c_str());
        std::fill(text.begin(), text.end(), '\0');
        ASSERT_TRUE(TolvTesting::InMemory(probe)) << "the logged text is not found: the search finds nothing";
        sink.TakeCollectedErrors();
        logger.LogError("N/A/ErrorMsg", "x");
        EXPECT_FALSE(TolvTesting::InMemory(probe));
    }
}

#endif

TEST(RecordingFlashRendererThreads, PutVariableFromSeveralThreadsLosesNothing) {
    TolvHost::RecordingFlashRenderer renderer(Ownership::kMade);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&renderer] {
            for (int i = 0; i < 500; ++i) renderer.PutVariable(TolvWorkFlow::String("n"), TolvWorkFlow::String("v"));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(renderer.PutVariables().size(), 2000u);
}

}  // namespace
