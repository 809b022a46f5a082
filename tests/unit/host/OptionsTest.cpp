#include "Options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>

#include "CommandLine.h"
#include "StartFailure.h"

namespace Tansy::Host {
namespace {

using testing::HasSubstr;

// The exit code and line that an option with this value ends the start with; 0 and "" when it is taken.
std::pair<int, std::string> Apply(const std::string& name, const std::string& text, HostOptions& options) {
  try {
    ApplyOptions(options, {{name, text}}, "", "--", kExitUsage);
  } catch (const CStartFailure& failure) {
    return {failure.GetExitCode(), failure.what()};
  }
  return {0, ""};
}
std::pair<int, std::string> Apply(const std::string& name, const std::string& text) {
  HostOptions options;
  return Apply(name, text, options);
}

TEST(OptionsTest, DefaultsAreThoseOfTheHelp) {
  const HostOptions options;
  EXPECT_EQ(options.data, "./tansy-data");
  EXPECT_EQ(options.object_port, 9700);
  EXPECT_EQ(options.object_https_port, 9743);
  EXPECT_EQ(options.picture_port, 9701);
  EXPECT_EQ(options.picture_https_port, 9744);
  EXPECT_EQ(options.s3_port, 9702);
  EXPECT_EQ(options.s3_https_port, 9745);
  EXPECT_EQ(options.s3_region, "us-east-1");
  EXPECT_EQ(options.s3_domain, "");
  EXPECT_TRUE(options.s3_v2_links);
  EXPECT_EQ(options.database.type, db_layer::kSqlite);
  EXPECT_EQ(options.database.database, "catalogue.db");
  EXPECT_EQ(options.storage, "file:objects");
  EXPECT_TRUE(options.full_durability);
  EXPECT_EQ(options.keep_removed_days, 7);
  EXPECT_EQ(options.keep_failed_seconds, 300);
  EXPECT_EQ(options.log_level, 3);
  EXPECT_FALSE(options.server_timing);
  EXPECT_EQ(options.config, "");
  EXPECT_EQ(options.local_ip, "");
  EXPECT_EQ(options.wan_ip, "");
  EXPECT_TRUE(options.listen.empty());
  EXPECT_EQ(options.require_date_minutes, 0U);
  EXPECT_EQ(options.wan_object_port, 0);
  EXPECT_EQ(options.wan_picture_port, 0);
  EXPECT_EQ(options.wan_object_https_port, 0);
  EXPECT_EQ(options.wan_picture_https_port, 0);
  EXPECT_EQ(options.log_file, "");
  const std::pair<const char*, const char*> shown[] = {{"data", "./tansy-data"},
                                                       {"config", "tansyd.toml in the data folder"},
                                                       {"object-port", "9700"},
                                                       {"object-https-port", "9743"},
                                                       {"picture-port", "9701"},
                                                       {"picture-https-port", "9744"},
                                                       {"s3-port", "9702"},
                                                       {"s3-https-port", "9745"},
                                                       {"admin-port", "9703"},
                                                       {"admin-listen", "127.0.0.1"},
                                                       {"s3-region", "us-east-1"},
                                                       {"s3-domain", "none"},
                                                       {"s3-v2-links", "on"},
                                                       {"s3-cors-origin", "none"},
                                                       {"listen", "all of this machine"},
                                                       {"local-ip", "else 127.0.0.1"},
                                                       {"wan-ip", "none"},
                                                       {"wan-object-port", "0"},
                                                       {"wan-picture-port", "0"},
                                                       {"wan-object-https-port", "0"},
                                                       {"wan-picture-https-port", "0"},
                                                       {"database", "sqlite:catalogue.db"},
                                                       {"storage", "file:objects"},
                                                       {"node-name", "none"},
                                                       {"durability", "full"},
                                                       {"memory-limit", "1024"},
                                                       {"require-date", "0"},
                                                       {"keep-removed", "7"},
                                                       {"keep-failed", "300"},
                                                       {"log-level", "3"},
                                                       {"log-file", "standard error"},
                                                       {"access-log", "none"},
                                                       {"access-log-format", "combined"},
                                                       {"server-timing", "off"}};
  ASSERT_EQ(OptionTable().size(), std::size(shown));
  for (std::size_t i = 0; i < std::size(shown); ++i) {
    EXPECT_STREQ(OptionTable()[i].name, shown[i].first);
    EXPECT_THAT(OptionTable()[i].help, testing::EndsWith(std::string(shown[i].second) + "]"));
  }
}

TEST(OptionsTest, KeepingTimesAreWholeNumbersInTheirRange) {
  HostOptions options;
  EXPECT_EQ(Apply("keep-removed", "0", options).first, 0);
  EXPECT_EQ(options.keep_removed_days, 0);
  EXPECT_EQ(Apply("keep-failed", "1", options).first, 0);
  EXPECT_EQ(options.keep_failed_seconds, 1);
  for (const char* text : {"-1", "", "7d", "1.5", "99999999999999999999"}) {
    EXPECT_NE(Apply("keep-removed", text, options).first, 0) << text;
    EXPECT_NE(Apply("keep-failed", text, options).first, 0) << text;
  }
  EXPECT_NE(Apply("keep-failed", "0", options).first, 0) << "a request needs time to write its row";
}

TEST(OptionsTest, ANodesNameIsShortAndPlain) {
  HostOptions options;
  EXPECT_EQ(options.node_name, "");
  for (const std::string& text : {std::string("a"), std::string("Rack-7.node_B"), std::string(64, 'n')}) {
    EXPECT_EQ(Apply("node-name", text, options).first, 0) << text;
    EXPECT_EQ(options.node_name, text);
  }
  for (const std::string& text :
       {std::string(), std::string("a b"), std::string("it's"), std::string("\xC3\xA4"), std::string(65, 'n')}) {
    EXPECT_EQ(Apply("node-name", text).first, kExitUsage) << text;
  }
}

TEST(OptionsTest, PortsAreWholeNumbersInTheirRange) {
  HostOptions options;
  EXPECT_EQ(Apply("object-port", "65535", options).first, 0);
  EXPECT_EQ(options.object_port, 65535);
  EXPECT_EQ(Apply("object-https-port", "0", options).first, 0);
  EXPECT_EQ(options.object_https_port, 0);
  for (const char* text : {"0", "65536", "-1", "", "80x", " 80", "8 0", "0x50", "99999999999999999999", "1e3"}) {
    const auto [code, line] = Apply("object-port", text);
    EXPECT_EQ(code, kExitUsage) << text;
    EXPECT_EQ(line, std::string("--object-port \"") + text + "\" is not valid: give a port from 1 to 65535");
  }
  EXPECT_THAT(Apply("wan-object-port", "x").second, HasSubstr("give a port from 1 to 65535, or 0 for none"));
}

TEST(OptionsTest, AddressesAreAddresses) {
  HostOptions options;
  EXPECT_EQ(Apply("local-ip", "10.1.2.3", options).first, 0);
  EXPECT_EQ(Apply("wan-ip", "2001:db8::1", options).first, 0);
  EXPECT_EQ(options.local_ip, "10.1.2.3");
  EXPECT_EQ(options.wan_ip, "2001:db8::1");
  for (const char* name : {"local-ip", "wan-ip"}) {
    for (const char* text :
         {"", "localhost", "1.2.3", "1.2.3.256", "1.2.3.4:80", "::1::", "192.168.1.5 ", "1.2.3.4\n"}) {
      EXPECT_EQ(Apply(name, text).first, kExitUsage) << text;
    }
    EXPECT_THAT(Apply(name, "0.0.0.0").second, HasSubstr("that clients can connect to"));
    EXPECT_THAT(Apply(name, "::").second, HasSubstr("that clients can connect to"));
  }
}

TEST(OptionsTest, ListensOnOneAddressOrSeveral) {
  HostOptions options;
  EXPECT_EQ(Apply("listen", "127.0.0.1", options).first, 0);
  EXPECT_EQ(options.listen, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(Apply("listen", "0.0.0.0,::1,2001:DB8:0::1", options).first, 0);
  EXPECT_EQ(options.listen, (std::vector<std::string>{"0.0.0.0", "::1", "2001:db8::1"}));
  for (const char* text :
       {"", ",", "127.0.0.1,", ",127.0.0.1", "127.0.0.1, ::1", "localhost", "127.0.0.1:80", "[::1]"}) {
    EXPECT_THAT(Apply("listen", text).second, HasSubstr("give IPv4 or IPv6 addresses")) << text;
  }
  EXPECT_THAT(Apply("listen", "::1,127.0.0.1,0:0:0:0:0:0:0:1").second, HasSubstr("give each address once"));
}

TEST(OptionsTest, TheMemoryLimitHoldsAtLeastAWholeBodyAndAnAnswer) {
  HostOptions options;
  EXPECT_EQ(options.memory_limit_mib, 1024U);
  EXPECT_EQ(Apply("memory-limit", "256", options).first, 0);
  EXPECT_EQ(options.memory_limit_mib, 256U);
  EXPECT_EQ(Apply("memory-limit", "1048576").first, 0);
  for (const char* text : {"", "255", "1048577", "1G", "-1"}) {
    EXPECT_EQ(Apply("memory-limit", text).first, kExitUsage) << text;
  }
}

TEST(OptionsTest, TheDateWindowIsWholeMinutes) {
  HostOptions options;
  EXPECT_EQ(Apply("require-date", "15", options).first, 0);
  EXPECT_EQ(options.require_date_minutes, 15U);
  EXPECT_EQ(Apply("require-date", "0", options).first, 0);
  EXPECT_EQ(options.require_date_minutes, 0U);
  EXPECT_EQ(Apply("require-date", "10080").first, 0);
  for (const char* text : {"", "-1", "10081", "15m", "1.5"}) {
    EXPECT_EQ(Apply("require-date", text).first, kExitUsage) << text;
  }
}

TEST(OptionsTest, WordsAndLevels) {
  HostOptions options;
  EXPECT_EQ(Apply("durability", "fast", options).first, 0);
  EXPECT_FALSE(options.full_durability);
  EXPECT_EQ(Apply("durability", "full", options).first, 0);
  EXPECT_TRUE(options.full_durability);
  EXPECT_THAT(Apply("durability", "Full").second, HasSubstr("give full or fast"));
  EXPECT_EQ(Apply("log-level", "2", options).first, 0);
  EXPECT_EQ(options.log_level, 2);
  EXPECT_EQ(Apply("log-level", "1").first, kExitUsage);
  EXPECT_EQ(Apply("log-level", "6").first, kExitUsage);
}

TEST(OptionsTest, StorageIsAFolderOrAPool) {
  EXPECT_EQ(Apply("storage", "file:").first, kExitUsage);
  EXPECT_EQ(Apply("storage", "objects").first, kExitUsage);
  HostOptions options;
  EXPECT_EQ(Apply("storage", "rados://photos?id=tansy", options).first, 0);
  EXPECT_EQ(options.storage, "rados://photos?id=tansy");
  EXPECT_THAT(Apply("storage", "rados://photos?user=tansy").second, HasSubstr("or rados://POOL?conf=FILE"));
}

TEST(OptionsTest, ADatabaseIsAFileOrAServer) {
  HostOptions options;
  EXPECT_EQ(Apply("database", "sqlite:other.db", options).first, 0);
  EXPECT_EQ(options.database.type, db_layer::kSqlite);
  EXPECT_EQ(options.database.database, "other.db");
  EXPECT_EQ(
      Apply("database", "postgresql://me:hu%40sh@[::1]:5433/cat?sslmode=require&password=pa%26ss&a=b", options).first,
      0);
  EXPECT_EQ(options.database.type, db_layer::kPostgresql);
  EXPECT_EQ(options.database.host, "::1");
  EXPECT_EQ(options.database.port, 5433);
  EXPECT_EQ(options.database.user, "me");
  EXPECT_EQ(options.database.password, "pa&ss");
  EXPECT_EQ(options.database.database, "cat?sslmode=require&a=b");
  EXPECT_EQ(Apply("database", "postgres://me@%2Frun%2Fpg/cat", options).first, 0);
  EXPECT_EQ(options.database.host, "/run/pg");
  EXPECT_EQ(options.database.password, "");
  EXPECT_EQ(Apply("database", "postgresql:///cat", options).first, 0);
  EXPECT_EQ(options.database.host + options.database.user, "");
  EXPECT_EQ(Apply("database", "postgresql://me:p@ss@host/cat", options).first, 0);
  EXPECT_EQ(options.database.password, "p@ss");
}

TEST(OptionsTest, OtherDatabasesAreRefusedWithoutShowingAPassword) {
  for (const char* url :
       {"mysql://me:hush@host/x", "sqlite:", "postgresql:", "postgresql://", "postgresql://me:hush@host",
        "catalogue.db", "postgresql://me:hush@host/", "postgresql://me:hush@host:0/x",
        "postgresql://me:hush@host:99999/x", "postgresql://me:hush@[::1/x", "postgresql://me:hu%zzsh@host/x",
        "postgresql://me:hush@host/a/b", "postgresql://me:hush@host/x?sslmode", "postgresql://me:hush@host/x%3Fa=b",
        "postgresql://me:hush%0A@host/x"}) {
    const auto [code, line] = Apply("database", url);
    EXPECT_EQ(code, kExitUsage) << url;
    EXPECT_THAT(line, testing::AllOf(HasSubstr("give sqlite:FILE or postgresql://USER@HOST:PORT/NAME"),
                                     testing::Not(HasSubstr("hush"))));
  }
}

TEST(OptionsTest, PasswordsAreOverwrittenWhereOthersSeeThem) {
  const auto hidden = [](std::string argument) {
    std::string program = "tansyd";
    char* arguments[] = {program.data(), argument.data(), nullptr};
    HidePasswords(2, arguments);
    return argument;
  };
  EXPECT_EQ(hidden("postgresql://me:hush@host:5432/cat"), "postgresql://me:xxxx@host:5432/cat");
  EXPECT_EQ(hidden("--database=postgres://me:p@ss@host/cat?a=b&password=hush&c=d"),
            "--database=postgres://me:xxxx@host/cat?a=b&password=xxxx&c=d");
  for (const char* argument : {"postgresql://me@host:5432/cat", "postgresql:///cat", "sqlite:a:b@c", "--data",
                               "http://me:hush@host", "postgresql://host:5432/cat?password="}) {
    EXPECT_EQ(hidden(argument), argument);
  }
}

TEST(OptionsTest, ShownValuesAreShortAndOnOneLine) {
  const std::string line = Apply("object-port", "1\n2\x7f" + std::string(1000, 'x')).second;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_LT(line.size(), 200U);
}

TEST(OptionsTest, ARegionIsAShortName) {
  HostOptions options;
  ApplyOptions(options, {{"s3-region", "eu-central-1"}}, "", "--", kExitUsage);
  EXPECT_EQ(options.s3_region, "eu-central-1");
  for (const std::string& region : {std::string(), std::string("EU"), std::string("a/b"), std::string(64, 'a')}) {
    EXPECT_NE(Apply("s3-region", region).second, "") << region;
  }
}

TEST(OptionsTest, ADomainIsAHostName) {
  HostOptions options;
  EXPECT_EQ(Apply("s3-domain", "s3.example-1.org", options).first, 0);
  EXPECT_EQ(options.s3_domain, "s3.example-1.org");
  for (const std::string& name : {std::string(), std::string("S3"), std::string(".org"), std::string("org."),
                                  std::string("a:1"), std::string(254, 'a')}) {
    EXPECT_NE(Apply("s3-domain", name).second, "") << name;
  }
}

TEST(OptionsTest, OriginsAreWrittenAsBrowsersSendThem) {
  HostOptions options;
  EXPECT_EQ(Apply("s3-cors-origin", "https://a.org,http://b:81", options).first, 0);
  EXPECT_EQ(options.s3_cors_origins, (std::vector<std::string>{"https://a.org", "http://b:81"}));
  EXPECT_EQ(Apply("s3-cors-origin", "*", options).first, 0);
  EXPECT_EQ(options.s3_cors_origins, std::vector<std::string>{"*"});
  for (const char* origin : {"", "a.org", "https://", "https://a.org/", "://a", "https://a b"}) {
    EXPECT_NE(Apply("s3-cors-origin", origin).second, "") << origin;
  }
}

TEST(OptionsTest, LinksOfVersion2AreTakenOrNot) {
  HostOptions options;
  EXPECT_EQ(Apply("s3-v2-links", "off", options).first, 0);
  EXPECT_FALSE(options.s3_v2_links);
  EXPECT_EQ(Apply("s3-v2-links", "on", options).first, 0);
  EXPECT_TRUE(options.s3_v2_links);
  EXPECT_NE(Apply("s3-v2-links", "yes").second, "");
}

TEST(OptionsTest, TellsWhatChangedAndWhatOfItCountsAtOnce) {
  const OptionTexts before = {{"log-level", "3"}, {"object-port", "1"}, {"storage", "file:a"}, {"memory-limit", "512"}};
  const OptionTexts now = {{"log-level", "2"}, {"object-port", "2"}, {"memory-limit", "512"}, {"require-date", "15"}};
  const ChangedOptions changed = CompareOptions(before, now);
  EXPECT_EQ(changed.live, (std::vector<std::string>{"require-date", "log-level"}));
  EXPECT_EQ(changed.others, (std::vector<std::string>{"object-port", "storage"}));
  EXPECT_TRUE(CompareOptions(now, now).live.empty());
  EXPECT_TRUE(CompareOptions(now, now).others.empty());
}

TEST(OptionsTest, TheAdminPortIsAPortOrNone) {
  HostOptions options;
  EXPECT_FALSE(options.admin_port.has_value());
  EXPECT_EQ(Apply("admin-port", "0", options).first, 0);
  EXPECT_EQ(options.admin_port, 0);
  EXPECT_EQ(Apply("admin-port", "9999", options).first, 0);
  EXPECT_EQ(options.admin_port, 9999);
  EXPECT_NE(Apply("admin-port", "65536").second, "");
  EXPECT_EQ(Apply("admin-listen", "::1,192.0.2.1", options).first, 0);
  EXPECT_EQ(options.admin_listen, (std::vector<std::string>{"::1", "192.0.2.1"}));
  options.object_port = 9999;
  EXPECT_THROW(CheckPorts(options), CStartFailure);
}

TEST(OptionsTest, TheUsualAdminPortGivesWayToAnotherListener) {
  HostOptions options;
  options.s3_port = HostOptions::kUsualAdminPort;
  EXPECT_NO_THROW(CheckPorts(options));
}

TEST(OptionsTest, TheAccessLogHasTwoFormats) {
  HostOptions options;
  EXPECT_EQ(Apply("access-log-format", "json", options).first, 0);
  EXPECT_TRUE(options.access_log_json);
  EXPECT_EQ(Apply("access-log-format", "combined", options).first, 0);
  EXPECT_FALSE(options.access_log_json);
  EXPECT_NE(Apply("access-log-format", "text").second, "");
  EXPECT_EQ(Apply("access-log", "-", options).first, 0);
  EXPECT_EQ(options.access_log, "-");
}

TEST(OptionsTest, NoTwoListenersCanShareAPort) {
  using Port = std::uint16_t HostOptions::*;
  const std::pair<const char*, Port> listeners[] = {
      {"object-port", &HostOptions::object_port},   {"object-https-port", &HostOptions::object_https_port},
      {"picture-port", &HostOptions::picture_port}, {"picture-https-port", &HostOptions::picture_https_port},
      {"s3-port", &HostOptions::s3_port},           {"s3-https-port", &HostOptions::s3_https_port}};
  EXPECT_NO_THROW(CheckPorts(HostOptions()));
  for (std::size_t i = 0; i < std::size(listeners); ++i) {
    for (std::size_t j = i + 1; j < std::size(listeners); ++j) {
      HostOptions options;
      options.*listeners[i].second = options.*listeners[j].second = 4711;
      try {
        CheckPorts(options);
        ADD_FAILURE() << listeners[i].first << " and " << listeners[j].first;
      } catch (const CStartFailure& failure) {
        EXPECT_EQ(failure.GetExitCode(), kExitUsage);
        EXPECT_EQ(failure.what(), std::string(listeners[i].first) + " and " + listeners[j].first +
                                      " are both 4711: give each a port of its own");
      }
    }
  }
  HostOptions without_https;
  without_https.object_https_port = without_https.picture_https_port = 0;
  without_https.s3_port = without_https.s3_https_port = 0;
  EXPECT_NO_THROW(CheckPorts(without_https)) << "0 is no port";
}

TEST(OptionsTest, AWanAddressNeedsAPort) {
  HostOptions options;
  options.wan_ip = "192.0.2.1";
  EXPECT_THROW(CheckPorts(options), CStartFailure);
  EXPECT_FALSE(options.HasWanObjects());
  EXPECT_FALSE(options.HasWanPictures());
  for (const auto port : {&HostOptions::wan_object_port, &HostOptions::wan_object_https_port}) {
    HostOptions with_port = options;
    with_port.*port = 80;
    EXPECT_NO_THROW(CheckPorts(with_port));
    EXPECT_TRUE(with_port.HasWanObjects());
    EXPECT_FALSE(with_port.HasWanPictures()) << "pictures are not served there";
  }
  for (const auto port : {&HostOptions::wan_picture_port, &HostOptions::wan_picture_https_port}) {
    HostOptions with_port = options;
    with_port.*port = 80;
    EXPECT_NO_THROW(CheckPorts(with_port));
    EXPECT_FALSE(with_port.HasWanObjects());
    EXPECT_TRUE(with_port.HasWanPictures());
    with_port.wan_ip.clear();
    EXPECT_FALSE(with_port.HasWanPictures());
  }
}

CommandLine Parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "tansyd");
  return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLineTest, TakesEveryOptionOfTheTable) {
  for (const OptionRow& row : OptionTable()) {
    const std::string argument = std::string("--") + row.name;
    EXPECT_EQ(Parse({argument.c_str(), "7"}).texts.at(row.name), "7");
    EXPECT_EQ(Parse({(argument + "=7").c_str()}).texts.at(row.name), "7");
  }
}

TEST(CommandLineTest, AListMayBeGivenBitByBit) {
  EXPECT_EQ(Parse({"--listen", "127.0.0.1", "--listen", "::1"}).texts.at("listen"), "127.0.0.1,::1");
  EXPECT_EQ(Parse({"--listen=127.0.0.1,::1"}).texts.at("listen"), "127.0.0.1,::1");
}

TEST(CommandLineTest, NothingGivenIsNothingSaid) {
  const CommandLine line = Parse({});
  EXPECT_TRUE(line.texts.empty());
  EXPECT_FALSE(line.check);
  EXPECT_TRUE(line.print_only.empty());
}

TEST(CommandLineTest, MistakesAreOneLineAndUsage) {
  const std::vector<std::vector<const char*>> mistakes = {{"--object-prt", "1"},
                                                          {"--object-port"},
                                                          {"loose"},
                                                          {"--object-port", "1", "--object-port", "2"},
                                                          {"--repair"},
                                                          {"-x"}};
  for (const auto& arguments : mistakes) {
    try {
      Parse(arguments);
      FAIL() << arguments.front();
    } catch (const CStartFailure& failure) {
      EXPECT_EQ(failure.GetExitCode(), kExitUsage);
      EXPECT_EQ(std::string(failure.what()).find('\n'), std::string::npos);
      EXPECT_THAT(failure.what(), HasSubstr("--help"));
    }
  }
}

TEST(CommandLineTest, CheckAndRepair) {
  EXPECT_TRUE(Parse({"--check"}).check);
  EXPECT_FALSE(Parse({"--check"}).repair);
  EXPECT_TRUE(Parse({"--check", "--repair"}).repair);
}

TEST(CommandLineTest, HelpNamesEveryOption) {
  const std::string help = Parse({"--help"}).print_only;
  for (const OptionRow& row : OptionTable()) {
    EXPECT_THAT(help, HasSubstr(std::string("--") + row.name + " " + row.value_name));
  }
  EXPECT_THAT(Parse({"--version"}).print_only, testing::StartsWith("tansyd "));
}

// In roff, where a dash needs a backslash.
std::string InRoff(const std::string& name) {
  std::string roff;
  for (const char c : name) {
    roff += c == '-' ? "\\-" : std::string(1, c);
  }
  return roff;
}

TEST(CommandLineTest, ManualPagesNameEveryOption) {
  const std::string program = Parse({"--manual", "tansyd.8"}).print_only;
  const std::string settings = Parse({"--manual", "tansyd.toml.5"}).print_only;
  const std::string bash = Parse({"--manual", "bash"}).print_only;
  EXPECT_THAT(program, testing::StartsWith(".TH TANSYD 8"));
  EXPECT_THAT(settings, testing::StartsWith(".TH TANSYD.TOML 5"));
  for (const OptionRow& row : OptionTable()) {
    EXPECT_THAT(program, HasSubstr(".B " + InRoff("--" + std::string(row.name) + " " + row.value_name) + "\n"));
    EXPECT_THAT(bash, HasSubstr(std::string(" --") + row.name + " "));
    if (std::string(row.name) != "config") {
      EXPECT_THAT(settings, HasSubstr(".B " + InRoff(row.name) + " = "));
    }
  }
  EXPECT_THAT(program, HasSubstr(".B " + InRoff("--check") + "\n")) << "a flag has no value";
  EXPECT_THAT(program, HasSubstr(".SS tansyd move\n"));
  EXPECT_THAT(program, HasSubstr(".B " + InRoff("--to-storage URL") + "\n"));
  EXPECT_THAT(settings, testing::Not(HasSubstr(".B config")));
  EXPECT_THAT(program + Parse({"--help"}).print_only, testing::Not(HasSubstr("manual PAGE")))
      << "only the build needs it";
}

TEST(CommandLineTest, OtherPagesAreNone) {
  EXPECT_THROW(Parse({"--manual", "tansyd.9"}), CStartFailure);
}

}  // namespace
}  // namespace Tansy::Host
