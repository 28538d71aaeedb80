// The rig's pieces that need no broker: SHA-256 on the block boundaries, the
// broker address, names that become topics and files, and take requests.
#include "tools/rig/messages.h"

#include "tools/host/failure.h"
#include "tools/rig/mqtt.h"
#include "tools/rig/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

// Compares the rig's hashing and parsing functions with fixed answers, mostly from tables that
// hold accepted and refused inputs side by side. The take tests pass in now as a constant in
// microseconds, so their results do not depend on the real clock. The last test closes the circle:
// a take is written as a message and parsed back.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rig::Sha256Hex(c.input), c.digest) << c.input.size() << " bytes";
    }
    // Fed in pieces that straddle the blocks, the same digest.
    rig::Sha256 pieces;
    const std::string text(1000000, 'a');
    // 64 is not a multiple of 7, so pieces cross block ends: the tenth covers bytes 63 to 69. The
    // min trims the last piece, as 142857 pieces of 7 leave one byte.
    for (std::size_t at = 0; at < text.size(); at += 7) {
        pieces.Update(text.data() + at, std::min<std::size_t>(7, text.size() - at));
    }
    EXPECT_EQ(pieces.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Broker, Addresses) {
    struct Case {
        const char* text;
        const char* host; // nullptr: refused
        int port;
    };
    // Without a port the result is 1883, but a colon with nothing behind it is refused. 0 and
    // 65536 lie just outside the port range. Brackets separate an IPv6 host from its port and are
    // stripped; a bare ::1 is taken whole as the host.
    const Case cases[] = {
        {"rig-box", "rig-box", 1883}, {"10.0.0.2:1884", "10.0.0.2", 1884},
        {"[::1]:1885", "::1", 1885},  {"[::1]", "::1", 1883},
        {":1883", nullptr, 0},        {"host:", nullptr, 0},
        {"host:0", nullptr, 0},       {"host:65536", nullptr, 0},
        {"host:12x", nullptr, 0},     {"::1", "::1", 1883},
        {"[::1", nullptr, 0},         {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        if (c.host == nullptr) {
            EXPECT_THROW(rig::ParseBroker(c.text), host::Failure) << c.text;
            continue;
        }
        const auto address = rig::ParseBroker(c.text);
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
    }
}

TEST(Names, PlainOnly) {
    for (const char* ok : {"R01", "5432101", "scan_2.left-a"}) {
        EXPECT_TRUE(rig::IsPlainName(ok)) << ok;
    }
    EXPECT_TRUE(rig::IsPlainName(std::string(64, 'x')));
    // In MQTT + and # are wildcards and / splits topic levels; slashes and .. would also redirect
    // a file path. Bytes outside ASCII are refused too.
    for (const char* bad : {"", ".hidden", "..", "a/b", "a+", "#", "a b", "caf\xc3\xa9", "a\\b"}) {
        EXPECT_FALSE(rig::IsPlainName(bad)) << bad;
    }
    EXPECT_FALSE(rig::IsPlainName(std::string(65, 'x')));
}

TEST(Takes, AcceptedAndRefused) {
    const std::int64_t now = 1'800'000'000'000'000;
    const auto ok = rig::ParseTake(R"({"v":1,"take":"t1","at_us":1800000000300000,"mode":"mf"})", now);
    ASSERT_TRUE(std::holds_alternative<rig::Take>(ok));
    EXPECT_EQ(std::get<rig::Take>(ok).id, "t1");
    EXPECT_TRUE(std::get<rig::Take>(ok).manualFocus);
    const auto af = rig::ParseTake(R"({"v":1,"take":"t2","at_us":1800000000100000})", now);
    ASSERT_TRUE(std::holds_alternative<rig::Take>(af)) << "100 ms ahead is enough";
    EXPECT_FALSE(std::get<rig::Take>(af).manualFocus);

    struct Case {
        const char* payload;
        const char* id;
        const char* reason;
    };
    // A refusal carries the take's id if that could be read and is a plain name; [1] and a/b give
    // an empty one. The lead is cut to whole milliseconds, so 99999 microseconds reads as 99 ms.
    // 1.8e15 is refused for its form, before its time is judged.
    const Case refused[] = {
        {"[1]", "", "not a JSON object"},
        {R"({"take":"a","at_us":1800000001000000})", "a", R"("v" must be 1)"},
        {R"({"v":1,"take":"a/b","at_us":1800000001000000})", "", R"("take" must be)"},
        {R"({"v":1,"take":"a","at_us":1.8e15})", "a", R"("at_us" must be)"},
        {R"({"v":1,"take":"a","at_us":1800000001000000,"mode":1})", "a", R"("mode" must be)"},
        {R"({"v":1,"take":"a","at_us":1799999999000000})", "a", "1000 ms past"},
        {R"({"v":1,"take":"a","at_us":1800000000099999})", "a", "too soon to arm: 99 ms ahead"},
        {R"({"v":1,"take":"a","at_us":1800000601000000})", "a", "601 s ahead"},
    };
    for (const auto& c : refused) {
        const auto r = rig::ParseTake(c.payload, now);
        ASSERT_TRUE(std::holds_alternative<rig::TakeRefusal>(r)) << c.payload;
        EXPECT_EQ(std::get<rig::TakeRefusal>(r).id, c.id) << c.payload;
        EXPECT_NE(std::get<rig::TakeRefusal>(r).reason.find(c.reason), std::string::npos)
            << c.payload << ": " << std::get<rig::TakeRefusal>(r).reason;
    }
}

TEST(Takes, MessageReadsBack) {
    // The id holds the UTC time cut to milliseconds, 123456 microseconds becoming .123, then the
    // second argument in hexadecimal. The take lies 500 ms ahead, above the 100 ms minimum.
    const rig::Take take{rig::NewTakeId(1'800'000'000'123'456, 0xbeef), 1'800'000'000'623'456, true};
    EXPECT_EQ(take.id, "20270115T080000.123Z-beef");
    const auto back = rig::ParseTake(rig::TakeMessage(take), 1'800'000'000'123'456);
    ASSERT_TRUE(std::holds_alternative<rig::Take>(back));
    EXPECT_EQ(std::get<rig::Take>(back).id, take.id);
    EXPECT_EQ(std::get<rig::Take>(back).atUs, take.atUs);
    EXPECT_TRUE(std::get<rig::Take>(back).manualFocus);
}

} // namespace
