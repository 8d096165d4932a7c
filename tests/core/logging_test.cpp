/*
 * Tests logging mostly from outside: run_probe starts a separate program with a list of steps, and
 * the tests then compare what it printed with the files it left in log_dir(). Both processes must
 * resolve the same folder, so a TempEnv has to be alive before the probe runs and until its files
 * have been read. The probe's clock can be set by a step, which makes dates and file changes
 * repeatable. Text cleaning, the folder opener and the filter parser are called directly in this
 * process.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/log_commands.h"
#include "core/log_filter.h"
#include "core/paths.h"
#include "probe_run.h"
#include "support/temp_env.h"

namespace velto::core {
using namespace velto::app;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::run_probe;
using test::split_lines;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives a UTC date and time as the decimal Unix milliseconds that the probe's "at" step takes; 1
// January 1970 plus 1500ms gives "1500". The probe reads 0 as a return to the system clock, so
// that one instant cannot be set.
std::string at_ms(year_month_day date, milliseconds time_of_day) {
  return std::to_string((sys_days{date} + time_of_day).time_since_epoch() / 1ms);
}

// Lists the names in date order: directory order is unspecified, but year-month-day names sort by
// date. With the error code passed in, a missing folder gives an empty list and does not throw.
std::vector<std::string> log_files() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(log_dir(), ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the file with the latest date in its name, which is today's only while the probe runs on
// the system clock. Without any file the text is empty.
std::string todays_file_text() {
  auto names = log_files();
  return names.empty() ? std::string() : read_file(log_dir() / names.back());
}

// JSON is chosen only by the word json, in any case; "jsonl" and " json" fall back to text. An
// empty NO_COLOR counts as unset, so colour stays on, while "1" turns it off.
TEST(LoggingTest, FormatSwitchAndColour) {
  struct Case {
    std::optional<std::string> format;
    std::optional<std::string> no_color;
    bool json;
    bool colour;
  };
  const Case cases[] = {
      {"json", std::nullopt, true, false},  {"JSON", std::nullopt, true, false},
      {"Json", "", true, false},            {"jsonl", std::nullopt, false, true},
      {" json", std::nullopt, false, true}, {std::nullopt, std::nullopt, false, true},
      {std::nullopt, "", false, true},      {std::nullopt, "1", false, false},
  };
  for (const auto& c : cases) {
    // A new environment for each case keeps earlier lines out of the file, which the check for
    // exactly one line relies on.
    test::TempEnv env;
    std::string label = c.format.value_or("<unset>") + " NO_COLOR=" + c.no_color.value_or("<unset>");
    auto run = run_probe({"init", "emit", "info", "velto_ai::commands", "hello there"},
                         {{"KH_LOG_FORMAT", c.format}, {"NO_COLOR", c.no_color},
                          {"SPDLOG_LEVEL", std::nullopt}});
    ASSERT_TRUE(run.status.success()) << label << run.err;
    auto out = split_lines(run.out);
    ASSERT_EQ(out.size(), 1u) << label << run.out;
    if (c.json) {
      auto line = nlohmann::json::parse(out[0]);
      EXPECT_EQ(line["level"], "INFO") << label;
      EXPECT_EQ(line["target"], "velto_ai::commands") << label;
      EXPECT_EQ(line["fields"]["message"], "hello there") << label;
      EXPECT_EQ(line["fields"]["n"], 1) << label;
      EXPECT_TRUE(line["timestamp"].get<std::string>().ends_with("Z")) << label;
    } else {
      // A field value with a space in it is quoted, a plain number is not.
      EXPECT_NE(out[0].find("hello there n=1 note=\"a b\""), std::string::npos) << label;
      EXPECT_EQ(out[0].find("\x1b[") != std::string::npos, c.colour) << label << out[0];
    }
    // The file: always text, never coloured.
    auto file = split_lines(todays_file_text());
    ASSERT_EQ(file.size(), 1u) << label;
    EXPECT_NE(file[0].find(" INFO velto_ai::commands: hello there n=1 note=\"a b\""),
              std::string::npos)
        << label << file[0];
    EXPECT_EQ(file[0].find('\x1b'), std::string::npos) << label;
  }
}

// An unset filter and one that does not parse both act like "info", and one bad directive spoils
// the whole text, as "info,ui=loud" shows. A directive covers its target and the modules below it,
// so velto_ai::commands reaches velto_ai::commands::install::python but not velto_ai::commandsx.
// With "velto_ai=trace" alone, targets outside velto_ai are silent.
TEST(LoggingTest, LevelFilterFromEnvironment) {
  struct Case {
    std::optional<std::string> directives;
    std::vector<std::string> expected;  // targets:levels that pass, in emit order
  };
  // Emitted: trace, debug, info and warn for "ui"; trace for a command module;
  // info for a sibling whose name only begins with the same text.
  const std::vector<std::string> steps = {
      "init",
      "emit", "trace", "ui", "ui-trace",
      "emit", "debug", "ui", "ui-debug",
      "emit", "info", "ui", "ui-info",
      "emit", "warn", "ui", "ui-warn",
      "emit", "trace", "velto_ai::commands::install::python", "install-trace",
      "emit", "info", "velto_ai::commandsx", "sibling-info",
  };
  const Case cases[] = {
      {std::nullopt, {"ui-info", "ui-warn", "sibling-info"}},
      {"garbage", {"ui-info", "ui-warn", "sibling-info"}},
      {"info,ui=loud", {"ui-info", "ui-warn", "sibling-info"}},
      {"debug", {"ui-debug", "ui-info", "ui-warn", "sibling-info"}},
      {"DEBUG", {"ui-debug", "ui-info", "ui-warn", "sibling-info"}},
      {"warn,velto_ai::commands=trace", {"ui-warn", "install-trace"}},
      {"velto_ai=trace", {"install-trace", "sibling-info"}},
  };
  for (const auto& c : cases) {
    test::TempEnv env;
    auto run = run_probe(steps, {{"SPDLOG_LEVEL", c.directives}, {"NO_COLOR", "1"},
                                 {"KH_LOG_FORMAT", std::nullopt}});
    ASSERT_TRUE(run.status.success()) << run.err;
    std::vector<std::string> seen;
    for (const auto& line : split_lines(run.out)) {
      // Takes the first word of the message. The first colon followed by a space ends the target,
      // since the colons in the time and in "::" have no space after them; "INFO ui: ui-info n=1"
      // gives "ui-info". Messages in the steps must therefore contain no spaces.
      size_t colon = line.find(": ");
      seen.push_back(line.substr(colon + 2, line.find(' ', colon + 2) - colon - 2));
    }
    EXPECT_EQ(seen, c.expected) << c.directives.value_or("<unset>");
  }
}

// The zone is 14 hours ahead of UTC, so both instants fall on 8 March in local time, and a writer
// using the local date would put both lines into one file. The clock passes midnight while the
// probe runs, so the change of file happens without a new init.
TEST(LoggingTest, FilesFollowTheUtcDate) {
  test::TempEnv env;
  auto day = 2026y / March / 7;
  auto run = run_probe({"at", at_ms(day, 23h + 59min + 59s + 900ms), "init", "emit", "info", "t",
                        "before-midnight", "at", at_ms(sys_days{day} + days{1}, 100ms), "emit",
                        "info", "t", "after-midnight"},
                       {{"TZ", "XYZ-14"}});
  ASSERT_TRUE(run.status.success()) << run.err;
  EXPECT_EQ(log_files(), (std::vector<std::string>{"kh.2026-03-07.log", "kh.2026-03-08.log"}));
  std::string first = read_file(log_dir() / "kh.2026-03-07.log");
  std::string second = read_file(log_dir() / "kh.2026-03-08.log");
  // Times carry six decimals, so 900ms is written as .900000.
  EXPECT_NE(first.find("2026-03-07T23:59:59.900000Z  INFO t: before-midnight"), std::string::npos)
      << first;
  EXPECT_EQ(first.find("after-midnight"), std::string::npos);
  EXPECT_NE(second.find("2026-03-08T00:00:00.100000Z  INFO t: after-midnight"), std::string::npos)
      << second;
}

// Nine days with one line each leave the files of days 3 to 9; those of days 1 and 2 are deleted
// as newer ones are opened during the same run.
TEST(LoggingTest, SevenDailyFilesAreKept) {
  test::TempEnv env;
  std::vector<std::string> steps = {"at", at_ms(2026y / March / 1, 12h), "init"};
  for (int d = 1; d <= 9; ++d) {
    auto steps_day = std::vector<std::string>{
        "at", at_ms(sys_days{2026y / March / 1} + days{d - 1}, 12h), "emit", "info", "t",
        "day " + std::to_string(d)};
    steps.insert(steps.end(), steps_day.begin(), steps_day.end());
  }
  auto run = run_probe(steps);
  ASSERT_TRUE(run.status.success()) << run.err;
  EXPECT_EQ(log_files(), (std::vector<std::string>{
                             "kh.2026-03-03.log", "kh.2026-03-04.log", "kh.2026-03-05.log",
                             "kh.2026-03-06.log", "kh.2026-03-07.log", "kh.2026-03-08.log",
                             "kh.2026-03-09.log"}));
}

// There is no init step here, so asking for the path is the only thing that could create the
// folder. The last check makes sure that it does not.
TEST(LoggingTest, LogFilePathOnAFreshInstallCreatesNothing) {
  test::TempEnv env;
  auto run = run_probe({"log_file_path"});
  ASSERT_TRUE(run.status.success()) << run.err;
  auto lines = split_lines(run.out);
  ASSERT_EQ(lines.size(), 1u) << run.out;
  ASSERT_TRUE(lines[0].starts_with("RESULT "));
  // The first seven characters are "RESULT ". The ordered type is needed for the key check below,
  // because plain json would sort the keys.
  auto reply = nlohmann::ordered_json::parse(lines[0].substr(7));
  std::vector<std::string> keys;
  for (const auto& item : reply.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "file", "exists", "size_bytes"}));
  EXPECT_EQ(reply["dir"], log_dir().string());
  EXPECT_TRUE(reply["file"].get<std::string>().starts_with(log_dir().string() + "/kh."));
  EXPECT_EQ(reply["exists"], false);
  EXPECT_EQ(reply["size_bytes"], 0);
  EXPECT_FALSE(fs::exists(log_dir()));
}

// The flush has to come before log_file_path, or the reported size could miss the line still
// waiting to be written. Nothing is logged afterwards, so the size still matches the file once the
// probe has ended.
TEST(LoggingTest, LogFilePathNamesTheUtcFile) {
  test::TempEnv env;
  // 23:30 UTC is already the next day in a zone 14 hours ahead.
  auto run = run_probe({"at", at_ms(2026y / March / 7, 23h + 30min), "init", "emit", "info", "t",
                        "one line", "flush", "log_file_path"},
                       {{"TZ", "XYZ-14"}});
  ASSERT_TRUE(run.status.success()) << run.err;
  // The log line is printed to standard output too, so the reply is the last line.
  auto reply = nlohmann::json::parse(split_lines(run.out).back().substr(7));
  EXPECT_EQ(reply["file"], (log_dir() / "kh.2026-03-07.log").string());
  EXPECT_EQ(reply["exists"], true);
  EXPECT_EQ(reply["size_bytes"], fs::file_size(log_dir() / "kh.2026-03-07.log"));
  EXPECT_GT(reply["size_bytes"].get<int>(), 0);
}

// With the writer held, 130000 lines meet a queue that keeps 128000: k=0 to k=127999 survive and
// the newest 2000 are dropped. The release must come before the flush, which waits for the writer
// to finish.
TEST(LoggingTest, StalledWriterDropsNewLinesInsteadOfBlocking) {
  test::TempEnv env;
  auto run = run_probe({"init", "hold", "burst", "130000", "release", "flush"}, {},
                       /*keep_stdout=*/false);
  ASSERT_TRUE(run.status.success()) << run.err;
  auto lines = split_lines(todays_file_text());
  EXPECT_EQ(lines.size(), 128000u);
  EXPECT_NE(lines.front().find("burst line k=0"), std::string::npos);
  EXPECT_NE(lines.back().find("burst line k=127999"), std::string::npos);
}

// A plain file in the folder's place makes the folder impossible to create. Setting up logging
// must still succeed, since the probe exits with 3 otherwise, and nothing may be written to
// standard error.
TEST(LoggingTest, UnusableLogFolderLeavesStandardOutputOnly) {
  test::TempEnv env;
  // The parent folder has to exist first, or the stream below could not create its file.
  fs::create_directories(app_data_dir());
  std::ofstream(log_dir()) << "a file where the folder should be";
  auto run = run_probe({"init", "emit", "info", "t", "still printed"});
  ASSERT_TRUE(run.status.success()) << run.err;
  EXPECT_NE(run.out.find("still printed"), std::string::npos);
  EXPECT_TRUE(run.err.empty()) << run.err;
}

// The probe turns "-" into no target at all. A missing or blank target is written as src=frontend;
// a named one is trimmed, its tab becomes a space, and the result is quoted because of that space.
// A line the filter drops still answers null, so the caller cannot tell it from a written one.
TEST(LogWriteTest, LevelsAndSources) {
  test::TempEnv env;
  auto run = run_probe({"init",
                        "log_write", " Warning ", "-", "warned",
                        "log_write", "fatal", "-", "never",
                        "log_write", "debug", "panel", "filtered out",
                        "log_write", "ERROR", "   ", "blank target",
                        "log_write", "info", " my\tpanel ", "named target",
                        "flush"},
                       {{"SPDLOG_LEVEL", std::nullopt}});
  ASSERT_TRUE(run.status.success()) << run.err;
  std::vector<std::string> replies;
  // Log lines and replies share standard output, so the replies are picked out by their prefix.
  for (const auto& line : split_lines(run.out)) {
    if (line.starts_with("RESULT ") || line.starts_with("ERROR ")) replies.push_back(line);
  }
  EXPECT_EQ(replies, (std::vector<std::string>{
                         "RESULT null",
                         "ERROR unknown log level \"fatal\" (expected trace, debug, info, warn or "
                         "error)",
                         "RESULT null", "RESULT null", "RESULT null"}));
  auto file = split_lines(todays_file_text());
  // Five calls leave three lines: "fatal" is refused, and "debug" is below the default level.
  ASSERT_EQ(file.size(), 3u) << todays_file_text();
  EXPECT_TRUE(file[0].ends_with(" WARN ui: warned src=frontend")) << file[0];
  EXPECT_TRUE(file[1].ends_with(" ERROR ui: blank target src=frontend")) << file[1];
  EXPECT_TRUE(file[2].ends_with(" INFO ui: named target src=\"my panel\"")) << file[2];
}

// The limit is 4000 characters, and the marker is added on top of them. 4001 two-byte letters are
// 8002 bytes and are cut to 8000, which is 4000 whole letters; a byte limit would keep fewer. Each
// run of blanks, tabs and line breaks, U+2028 included, becomes one space, and the ends are
// trimmed.
TEST(LogWriteTest, TextCleaning) {
  std::string a4000(4000, 'a');
  std::string e4001;
  for (int i = 0; i < 4001; ++i) e4001 += "\xC3\xA9";  // é, two bytes each
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"5000 characters", std::string(5000, 'a'), a4000 + "\u2026 [truncated]"},
      {"exactly 4000 kept whole", a4000, a4000},
      {"cut by characters, not bytes", e4001, e4001.substr(0, 8000) + "\u2026 [truncated]"},
      {"tabs and line breaks", "  first\tline\r\n\n second\u2028third  ", "first line second third"},
      {"only blanks", " \t\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(log_text_clean(c.input), c.expected) << c.name;
}

// A script stands in for xdg-open and records how many arguments it got and the first of them. The
// expected "1|" followed by the folder shows that the path arrives as a single argument.
TEST(LogRevealTest, OpensTheFolderWithXdgOpen) {
  test::TempEnv env;
  auto bin = env.root() / "bin";
  fs::create_directories(bin);
  auto record = env.root() / "opened.txt";
  {
    // The inner scope closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(bin / "xdg-open");
    // The record is written under a temporary name and then moved, so the loop that waits for it
    // to exist cannot read it half written.
    script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"" << record.string()
           << ".tmp\" && mv \"" << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  env.set("PATH", bin.string() + ":/usr/bin:/bin");

  ASSERT_TRUE(log_reveal());
  EXPECT_TRUE(fs::is_directory(log_dir()));
  // The opener may still be running when log_reveal returns, so the record is awaited for up to
  // ten seconds.
  auto deadline = steady_clock::now() + 10s;
  while (!fs::exists(record) && steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(read_file(record), "1|" + log_dir().string() + "\n");
}

// Error 2 comes from a PATH without an opener. Error 20, not a directory, comes from a data home
// that is a plain file, so the folders below it cannot be made.
TEST(LogRevealTest, FailureTexts) {
  {
    test::TempEnv env;
    env.set("PATH", (env.root() / "empty").string());
    auto result = log_reveal();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cannot open the log folder: not found (os error 2)");
  }
  {
    test::TempEnv env;
    auto file = env.root() / "not-a-folder";
    std::ofstream(file) << "x";
    env.set("XDG_DATA_HOME", file.string());
    auto result = log_reveal();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "cannot create " + (file / "velto-ai" / "logs").string() +
                  ": the operating system refused the operation (os error 20)");
  }
}

// Blanks around commas and equals signs are ignored, and the bare level applies to targets without
// a directive of their own. "engine=off" silences even errors from engine, but not
// velto_ai::commands::engine, because matching starts at the beginning of the target.
TEST(LogFilterTest, Directives) {
  auto filter = LogFilter::parse("warn, velto_ai::commands = trace ,engine=off");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->enabled(LogLevel::kTrace, "velto_ai::commands"));
  EXPECT_TRUE(filter->enabled(LogLevel::kTrace, "velto_ai::commands::engine"));
  EXPECT_FALSE(filter->enabled(LogLevel::kInfo, "velto_ai::commandsx"));
  EXPECT_TRUE(filter->enabled(LogLevel::kWarn, "velto_ai::commandsx"));
  EXPECT_FALSE(filter->enabled(LogLevel::kError, "engine"));
  for (const char* bad : {"", " , ", "loud", "=info", "ui=", "ui=loud"}) {
    EXPECT_FALSE(LogFilter::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace velto::core
