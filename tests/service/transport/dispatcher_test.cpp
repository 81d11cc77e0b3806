/*
 * Calls the dispatcher, the opcode table and the link functions directly, with hand-built Link and
 * Request values and no sockets. Tests that dispatch register the shared test handlers first, then
 * check the result code and parse the echo handler's reply to learn what the handler was given.
 * The table, the link senders and the close listeners outlive a single test. So the tests take
 * fresh opcodes for new registrations and remove the senders and listeners they install.
 */
#include <gtest/gtest.h>

#include <vector>

#include "service/transport/dispatcher.h"
#include "tests/service/transport/test_handlers.h"

namespace {

struct DispatchCase {
  // Becomes the test name's suffix, so it must be unique among the cases and hold only characters
  // GoogleTest accepts there.
  const char* name;
  uint16_t opcode;
  LinkKind kind;
  bool gui_peer;
  // 0 when the handler served the request, 16 when it threw, and 280 both for an unregistered
  // opcode and for one this link may not use.
  int result;
  bool answered;
};

class DispatchTest : public testing::TestWithParam<DispatchCase> {
 protected:
  // Runs again for each case in the same process, although the table refuses a second registration
  // of an opcode, so this call has to tolerate repetition.
  void SetUp() override { RegisterTestHandlers(); }
};

TEST_P(DispatchTest, ServesOnlyWhereTheOpcodeIsAllowed) {
  const auto& c = GetParam();
  Link link;
  link.id = 42;
  link.kind = c.kind;
  link.lan = c.kind != LinkKind::kRelay;
  link.gui_peer = c.gui_peer;
  const uint8_t body[3] = {1, 2, 3};
  // The header holds length, opcode and id; the length counts the 8 header bytes too, so 3 body
  // bytes give 11.
  Request request{{11, c.opcode, 9}, body, link};
  std::vector<uint8_t> reply;
  EXPECT_EQ(Dispatch(request, reply), c.result);
  EXPECT_EQ(!reply.empty(), c.answered);
  if (c.answered) {
    auto echo = ParseEcho(reply);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->link_id, 42u);
    EXPECT_EQ(echo->body_size, 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, DispatchTest,
    testing::Values(
        DispatchCase{"BusinessOnLocalTcp", kEcho, LinkKind::kLocalTcp, false, 0, true},
        DispatchCase{"BusinessOnRelay", kEcho, LinkKind::kRelay, false, 0, true},
        DispatchCase{"BusinessOnUdt", kEcho, LinkKind::kUdt, false, 0, true},
        DispatchCase{"Unregistered", kUnregistered, LinkKind::kLocalTcp, true, 280, false},
        DispatchCase{"GuiOnlyFromGuiPeer", kGuiEcho, LinkKind::kLocalTcp, true, 0, true},
        DispatchCase{"GuiOnlyFromOtherLocalPeer", kGuiEcho, LinkKind::kLocalTcp, false, 280, false},
        // The GUI mark means nothing away from the local listener.
        DispatchCase{"GuiOnlyOnRelay", kGuiEcho, LinkKind::kRelay, true, 280, false},
        DispatchCase{"GuiOnlyOnUdt", kGuiEcho, LinkKind::kUdt, true, 280, false},
        DispatchCase{"GuiOnlyFromRelayUpload", kGuiEcho, LinkKind::kRelayUpload, true, 280, false},
        // The half-built reply of a throwing handler is dropped.
        DispatchCase{"HandlerThrows", kThrows, LinkKind::kLocalTcp, false, 16, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatch, BodyIsNullWhenTheFrameHasNone) {
  RegisterTestHandlers();
  Link link;
  Request request{{8, kEcho, 1}, {}, link};
  std::vector<uint8_t> reply;
  ASSERT_EQ(Dispatch(request, reply), 0);
  auto echo = ParseEcho(reply);
  ASSERT_TRUE(echo);
  EXPECT_TRUE(echo->body_null);
  EXPECT_EQ(echo->body_size, 0u);
}

TEST(Registration, RefusesEmptyHandlersAndSecondRegistrations) {
  RegisterTestHandlers();
  // Static, so repeated runs in one process move on: the first takes 0x7A00 and 0x7A01, the second
  // 0x7A02 and 0x7A03.
  static uint16_t next_free = 0x7A00;  // the table keeps what a repeated run registered
  const uint16_t fresh = next_free++, never = next_free++;
  int calls = 0;
  RequestHandler counting = [&](const Request&, std::vector<uint8_t>&) { return ++calls, 0; };
  EXPECT_EQ(OS_RegFunction(RequestHandler{}, never), 275);
  EXPECT_FALSE(g_OpcodeTable.Has(never));
  EXPECT_EQ(OS_RegFunction(counting, kEcho), 275);
  EXPECT_EQ(OS_RegFunction(counting, fresh), 0);
  EXPECT_EQ(OS_RegFunction(counting, fresh), 275);

  // The first registration stays in force.
  Link link;
  std::vector<uint8_t> reply;
  Request echo{{8, kEcho, 1}, {}, link};
  EXPECT_EQ(Dispatch(echo, reply), 0);
  EXPECT_TRUE(ParseEcho(reply));
  Request counted{{8, fresh, 1}, {}, link};
  EXPECT_EQ(Dispatch(counted, reply), 0);
  // Had the refused registration replaced the echo handler, the first dispatch would have counted
  // as well and this would be 2.
  EXPECT_EQ(calls, 1);
}

TEST(Registration, GuiOnlyOpcodesAreTheShowRequests) {
  // 0x5003 lies between these values yet is refused below, so the rule cannot be a plain range
  // check.
  for (uint16_t op : {0x5000, 0x5001, 0x5002, 0x5004, 0x500C, 0x500E, 0x500F, 0x5010, 0x5015})
    EXPECT_TRUE(IsGuiOnlyOpcode(op)) << std::hex << op;
  // 0x500D is the service's push to the GUI; 0x1013 is asked by phones as well.
  for (uint16_t op : {0x4FFF, 0x5003, 0x500D, 0x5016, 0x1013, 0x4001, 0x8888})
    EXPECT_FALSE(IsGuiOnlyOpcode(op)) << std::hex << op;
}

TEST(LinkSeam, RepliesReachTheSenderOfTheirLinkKind) {
  Link relay;
  relay.kind = LinkKind::kRelay;
  relay.id = 7;
  relay.requester_id = "phone-1";
  std::vector<uint8_t> sent;
  std::string requester;
  SetLinkSender(LinkKind::kRelay, [&](const Link& link, std::span<const uint8_t> bytes) {
    requester = link.requester_id;
    sent.assign(bytes.begin(), bytes.end());
    return 0;
  });
  const uint8_t frame[4] = {1, 2, 3, 4};
  EXPECT_EQ(SendToLink(relay, frame), 0);
  EXPECT_EQ(sent, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(requester, "phone-1");

  // An empty function uninstalls the sender. This must happen before the test returns, because the
  // lambda refers to its local variables.
  SetLinkSender(LinkKind::kRelay, {});
  EXPECT_EQ(SendToLink(relay, frame), -1);
  Link udt;
  udt.kind = LinkKind::kUdt;
  udt.udt_socket = 5;
  EXPECT_EQ(SendToLink(udt, frame), -1);  // no UDT sender installed
  Link tcp;                               // a TCP link whose connection is gone
  EXPECT_EQ(SendToLink(tcp, frame), -1);
}

TEST(LinkSeam, CloseListenersAreToldUntilRemoved) {
  std::vector<uint64_t> first, second;
  int a = AddLinkCloseListener([&](const Link& link) { first.push_back(link.id); });
  int b = AddLinkCloseListener([&](const Link& link) { second.push_back(link.id); });
  Link link;
  link.id = NewLinkId();
  NotifyLinkClosed(link);
  // Removed between the two notifications, so the first list ends with one id while the second
  // gets both.
  RemoveLinkCloseListener(a);
  Link other;
  other.id = NewLinkId();
  NotifyLinkClosed(other);
  RemoveLinkCloseListener(b);
  EXPECT_EQ(first, (std::vector<uint64_t>{link.id}));
  EXPECT_EQ(second, (std::vector<uint64_t>{link.id, other.id}));
  EXPECT_NE(link.id, other.id);
}

}  // namespace
