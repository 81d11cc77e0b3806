// The packets of a listing kept as its lines' text, byte for byte, whatever batches the link
// takes them in.
#include <gtest/gtest.h>

#include "service/browse/listing.h"
#include "service/state/globals.h"
#include "tests/support/bytes.h"

namespace {

// Collects what a stream commits; can refuse space.
class Collector : public StreamOutput {
 public:
  bool refuse = false;
  Bytes bytes;
  uint8_t* Reserve(size_t size) override {
    // A null return stands for a link without room; the last check relies on it to see Fill stop
    // without committing.
    if (refuse) return nullptr;
    // The 0xEE fill makes a byte that was counted in the commit but not written show up in the
    // comparison.
    space_.assign(size, 0xEE);
    return space_.data();
  }
  bool Commit(size_t used) override {
    bytes.insert(bytes.end(), space_.begin(), space_.begin() + used);
    return true;
  }

 private:
  Bytes space_;
};

// Least significant byte first: 6 becomes 06 00 00 00, where Be32 gives 00 00 00 06.
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Listing, PacketsCarryFourLinesFoldersFirstInAnyBatches) {
  g_DefaultEncoding = "en";
  ListingLines lines;
  const std::string t = "2013-05-06 07:08:09";
  // Files and folders are added mixed, so the expected text shows both the grouping and that each
  // group keeps its order of adding.
  lines.Add(1, 5, t, "a");
  lines.Add(0, 0, t, "d1");
  lines.Add(1, 4000000000, t, "b\r\nc");  // a name with a line end of its own stays one line
  lines.Add(0, 0, t, "d2");
  lines.Add(1, 0, t, "e");
  lines.Add(1, 7, t, "f");
  ASSERT_EQ(lines.size(), 6u);
  const std::string first = t + "\t0\t0\td1\r\n" + t + "\t0\t0\td2\r\n" + t + "\t1\t5\ta\r\n" + t +
                            "\t1\t4000000000\tb\r\nc\r\n";
  const std::string second = t + "\t1\t0\te\r\n" + t + "\t1\t7\tf\r\n";

  struct Case {
    ListingFormat format;
    Bytes total;  // bytes 12-15
  };
  const Case cases[] = {
      {{0x2003, 9, {'1', 0, 0, 0}, false}, Be32(6)},
      {{0x2003, 9, {'0', 0, 0, 0}, true}, Le32(6)},
      {{0x0102, 9, {0, 0, 0, 0}, false}, Be32(6)},
  };
  for (const Case& c : cases) {
    // The header takes 20 bytes (2+2+4+4+4+4), and its length field counts them along with the
    // text.
    auto packet = [&](const std::string& text, uint32_t count) {
      return Cat({Be16(static_cast<uint16_t>(20 + text.size())), Be16(c.format.opcode), Be32(9),
                  Be32(count), c.total, Bytes(c.format.mark.begin(), c.format.mark.end()),
                  Text(text)});
    };
    const Bytes expected = Cat({packet(first, 4), packet(second, 2)});
    for (size_t budget : {size_t{1}, size_t{120}, size_t{64 * 1024}}) {
      std::unique_ptr<LinkStream> stream = MakeListingStream(lines, c.format);
      Collector out;
      // Counting starts at 1 because the call that returns false has also delivered data.
      size_t fills = 1;
      while (stream->Fill(out, budget)) ++fills;
      EXPECT_EQ(out.bytes, expected) << c.format.opcode << " " << budget;
      // The packets are 142 and 74 bytes long. Budgets of 1 and 120 are used up by the first,
      // which still goes out whole, so a second call is needed; 64 KiB takes both at once.
      EXPECT_EQ(fills, budget < 200 ? 2u : 1u) << budget;
    }
  }

  Collector refusing;
  refusing.refuse = true;
  EXPECT_FALSE(MakeListingStream(lines, cases[0].format)->Fill(refusing, 1024));
  EXPECT_TRUE(refusing.bytes.empty());
}

}  // namespace
