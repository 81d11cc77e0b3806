// The device id and its hidden file beside the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "service/session/session.h"
#include "tests/service/session/session_fixture.h"

namespace {

class DeviceIdTest : public SessionTest {
 protected:
  std::string UuidFile() const { return dir_ / "bin/.uuid"; }
};

TEST_F(DeviceIdTest, TheFileIsReadAsItIsUpTo63Characters) {
  FakeDeviceServer server;
  server.SetKnobs({.new_uuid = "from-server"});
  SetCurrentServer({"127.0.0.1", server.Port()});
  struct Case {
    std::string content;
    std::string id;
  };
  const Case cases[] = {
      {std::string(100, '7'), std::string(63, '7')},
      {"3f2a-77\n", "3f2a-77\n"},                      // a line break stays
      {std::string("3f2a\0junk", 9), "3f2a"},          // up to the first NUL
      {std::string(62, 'a') + "bc", std::string(62, 'a') + "b"},
  };
  for (const Case& c : cases) {
    WriteFile(UuidFile(), c.content);
    EXPECT_EQ(ReadUuidFile(), c.id);
    EXPECT_EQ(GetDeviceUuid(), c.id);
  }
  EXPECT_EQ(UuidFilePath(), UuidFile());
  EXPECT_TRUE(server.Requests().empty());  // a file with an id asks no server
}

TEST_F(DeviceIdTest, AMissingFileAsksTheServerAndKeepsItsAnswer) {
  FakeDeviceServer server;
  server.SetKnobs({.new_uuid = "a1b2c3d4-0000-4000-8000-000000000001"});
  SetCurrentServer({"127.0.0.1", server.Port()});
  EXPECT_EQ(ReadUuidFile(), "");
  EXPECT_EQ(GetDeviceUuid(), "a1b2c3d4-0000-4000-8000-000000000001");
  EXPECT_EQ(ReadFile(UuidFile()), "a1b2c3d4-0000-4000-8000-000000000001");  // no line end
  EXPECT_EQ(server.Count(0x1006), 1u);
  EXPECT_EQ(GetDeviceUuid(), "a1b2c3d4-0000-4000-8000-000000000001");
  EXPECT_EQ(server.Count(0x1006), 1u);  // read from the file from now on
  EXPECT_FALSE(std::filesystem::exists(UuidFile() + ".new"));
}

TEST_F(DeviceIdTest, NoIdAnywhereGivesAnEmptyIdAndNoFile) {
  // Before the first server choice there is no server to ask.
  EXPECT_EQ(GetDeviceUuid(), "");
  FakeDeviceServer server;
  server.SetKnobs({.result = 4096, .new_uuid = "refused-id"});
  SetCurrentServer({"127.0.0.1", server.Port()});
  EXPECT_EQ(GetDeviceUuid(), "");
  EXPECT_FALSE(std::filesystem::exists(UuidFile()));
}

TEST_F(DeviceIdTest, AnIdThatCannotBeKeptIsStillUsed) {
  FakeDeviceServer server;
  server.SetKnobs({.new_uuid = "kept-in-memory"});
  SetCurrentServer({"127.0.0.1", server.Port()});
  std::filesystem::remove_all(dir_ / "bin");
  EXPECT_EQ(GetDeviceUuid(), "kept-in-memory");
  EXPECT_NE(Log().find("write uuid file error."), std::string::npos);
  EXPECT_FALSE(WriteUuidFile("x"));
}

}  // namespace
