// `tansyd config`: what is in force, where it comes from, and whether a server could start with it. Nothing is started.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TansydTest.h"

namespace system_tests {
namespace {

using testing::AllOf;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

class ConfigTest : public TansydTest {
 protected:
  Ended Config(const std::vector<std::string>& words, bool with_keys = false) {
    CTansyd command(temp_.GetPath(), "command");
    Launch launch;
    launch.with_data = launch.with_ports = false;
    launch.with_keys = with_keys;
    launch.arguments = {"config"};
    launch.arguments.insert(launch.arguments.end(), words.begin(), words.end());
    return command.RunToEnd(launch);
  }
  void WriteSettings(const std::string& text) const { temp_.Write("data/tansyd.toml", text); }
};

TEST_F(ConfigTest, EachOptionSaysWhereItComesFrom) {
  WriteSettings(
      "object-port = 9800\nkeep-removed = 3\n[credentials]\naccess_key = \"me\"\nsecret_key = \"hush-4711\"\n");
  const Ended ended = Config({"print", "--data", server_.Data(), "--object-port", "9900"});
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_THAT(ended.out, AllOf(ContainsRegex("object-port = 9900 +# command line\n"),
                               ContainsRegex("keep-removed = 3 +# .*data/tansyd.toml\n"),
                               ContainsRegex("picture-port = 9701 +# default\n")));
  EXPECT_THAT(ended.out, AllOf(ContainsRegex("credentials.access_key = me +# .*tansyd.toml\n"),
                               HasSubstr("credentials.secret_key = ..."), Not(HasSubstr("hush"))));
  EXPECT_EQ(CountFiles(server_.Data()), 1U) << "nothing was made";
}

TEST_F(ConfigTest, SecretsAreNotShown) {
  const Ended ended =
      Config({"print", "--data", server_.Data(), "--database", "postgresql://me:hush-4711@127.0.0.1/db"}, true);
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_THAT(ended.out + ended.err, AllOf(Not(HasSubstr("hush")), Not(HasSubstr(Keys().secret_key))));
  EXPECT_THAT(ended.out, HasSubstr("# environment, TANSY_ACCESS_KEY"));
  EXPECT_FALSE(std::filesystem::exists(server_.Data()));
}

TEST_F(ConfigTest, AFolderThatIsNotThereYetIsFine) {
  const Ended ended = Config({"check", "--data", server_.Data()});
  EXPECT_EQ(ended.code, 0) << ended.err;
  EXPECT_THAT(ended.out, HasSubstr("all options are valid"));
  EXPECT_FALSE(std::filesystem::exists(server_.Data()));
}

TEST_F(ConfigTest, WhatAStartWouldRefuseIsRefused) {
  EXPECT_EQ(Config({"check", "--data", server_.Data(), "--object-port", "x"}).code, 2);
  EXPECT_EQ(Config({"check", "--data", server_.Data(), "--object-port", "9701"}).code, 2);
  EXPECT_EQ(Config({"guess"}).code, 2);
  for (const auto& [text, words] : std::map<std::string, std::string>{
           {"object-prt = 1\n", "unknown key object-prt"},
           {"object-port = 0\n", "object-port \"0\" is not valid"},
           {"object-port = \n", "line 1 is not valid TOML"},
           {"[credentials]\naccess_key = \"a b\"\nsecret_key = \"x\"\n", "access_key must be"}}) {
    WriteSettings(text);
    const Ended ended = Config({"check", "--data", server_.Data()});
    EXPECT_EQ(ended.code, 1) << text;
    EXPECT_THAT(ended.err, HasSubstr(words));
  }
}

TEST_F(ConfigTest, ABrokenCertificateIsFound) {
  temp_.Write("data/META_INFO/SYS/runtime_script/maintain/DefaultCert/A-server.crt", "none");
  EXPECT_EQ(Config({"check", "--data", server_.Data()}).code, 1);
}

}  // namespace
}  // namespace system_tests
