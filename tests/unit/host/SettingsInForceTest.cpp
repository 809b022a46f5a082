#include "SettingsInForce.h"

#include <gtest/gtest.h>

#include <string>

#include "StartFailure.h"

namespace Tansy::Host {
namespace {

// Options as somebody might set them, none of which has its usual value.
const OptionTexts kGiven = {
    {"data", "/srv/tansy"},
    {"config", "/etc/tansyd.toml"},
    {"object-port", "1"},
    {"object-https-port", "2"},
    {"picture-port", "3"},
    {"picture-https-port", "4"},
    {"s3-port", "5"},
    {"s3-https-port", "6"},
    {"admin-port", "7"},
    {"admin-listen", "192.0.2.1,::1"},
    {"s3-region", "eu-1"},
    {"s3-domain", "s3.example.org"},
    {"s3-v2-links", "off"},
    {"s3-cors-origin", "https://a.org,http://b:81"},
    {"listen", "192.0.2.2,192.0.2.3"},
    {"local-ip", "192.0.2.4"},
    {"wan-ip", "192.0.2.5"},
    {"wan-object-port", "8"},
    {"wan-picture-port", "9"},
    {"wan-object-https-port", "10"},
    {"wan-picture-https-port", "11"},
    {"database", "sqlite:other.db"},
    {"storage", "file:/srv/bytes"},
    {"node-name", "one"},
    {"durability", "fast"},
    {"memory-limit", "512"},
    {"require-date", "15"},
    {"keep-removed", "3"},
    {"keep-failed", "60"},
    {"log-level", "2"},
    {"log-file", "/var/log/tansyd"},
    {"access-log", "-"},
    {"access-log-format", "json"},
    {"server-timing", "on"},
};

TEST(SettingsInForceTest, ShowsEachOptionAsItIsGiven) {
  HostOptions options;
  ApplyOptions(options, kGiven, "", "--", kExitUsage);
  const auto settings = SettingsInForce(options);
  ASSERT_EQ(settings.size(), OptionTable().size()) << "each option is shown";
  for (std::size_t i = 0; i < settings.size(); ++i) {
    EXPECT_EQ(settings[i].first, OptionTable()[i].name);
    ASSERT_TRUE(kGiven.contains(settings[i].first)) << settings[i].first;
    EXPECT_EQ(settings[i].second, kGiven.at(settings[i].first)) << settings[i].first;
  }
}

// Whatever is shown for a server that was told nothing can be given to one, with the same meaning.
TEST(SettingsInForceTest, UsualValuesCanBeGivenBack) {
  OptionTexts texts;
  for (const auto& [name, value] : SettingsInForce(HostOptions())) {
    if (!value.empty()) {
      texts.emplace(name, value);
    }
  }
  HostOptions again;
  ApplyOptions(again, texts, "", "--", kExitUsage);
  EXPECT_EQ(SettingsInForce(again), SettingsInForce(HostOptions()));
}

TEST(SettingsInForceTest, HasNoPassword) {
  HostOptions options;
  ApplyOptions(options, {{"database", "postgresql://me:hunter2@db.example.org:5433/tansy?password=hunter3"}}, "", "--",
               kExitUsage);
  for (const auto& [name, value] : SettingsInForce(options)) {
    EXPECT_EQ(value.find("hunter"), std::string::npos) << name;
    if (name == "database") {
      EXPECT_EQ(value, "postgresql://me@db.example.org:5433/tansy");
    }
  }
}

}  // namespace
}  // namespace Tansy::Host
