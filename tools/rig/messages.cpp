/*
 * Turns rig messages into checked values and back, and provides the time they are measured in.
 * Malformed JSON does not throw here: ParseMessage answers nothing for it, while ParseTake gives a
 * reason that can be sent back. Times are whole microseconds of the system clock, so one PC's
 * moment can be turned into another's with the offset from ClockFrom.
 */
#include "tools/rig/messages.h"

#include "tools/rig/mqtt.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#if !defined(_WIN32)
#include <time.h>
#endif

namespace rig {

// The length test leaves at least one character for the serial and keeps prefix and leaf from
// overlapping. With a prefix "p/" and a leaf "/state", "p/A1/state" leaves 10 - 2 - 6 = 2
// characters, "A1".
std::optional<std::string> AgentOf(const Topics& topics, const std::string& topic, const std::string& leaf) {
    const std::string& prefix = topics.AgentPrefix();
    if (topic.size() <= prefix.size() + leaf.size() || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic.compare(topic.size() - leaf.size(), leaf.size(), leaf) != 0) {
        return std::nullopt;
    }
    std::string serial = topic.substr(prefix.size(), topic.size() - prefix.size() - leaf.size());
    if (!IsPlainName(serial)) {
        return std::nullopt;
    }
    return serial;
}

std::int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SleepUntilUs(std::int64_t us) {
    // The scheduler wakes a sleeper late by its timer slack and load; the last
    // stretch is spun so that the press lands on the moment.
    constexpr std::int64_t kSpinUs = 1500;
    const std::int64_t wake = us - kSpinUs;
#if defined(_WIN32)
    // The clock is read again after each sleep of at most 100 ms, so a clock that is set meanwhile
    // is followed.
    while (NowUs() < wake) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<std::int64_t>(wake - NowUs(), 100'000)));
    }
#else
    timespec at{};
    // An absolute time split for timespec: a wake of 12,345,678 us is 12 s and 345,678,000 ns.
    at.tv_sec = static_cast<time_t>(wake / 1'000'000);
    at.tv_nsec = static_cast<long>((wake % 1'000'000) * 1000);
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) != 0) {
        // interrupted by a signal: sleep on to the same moment
        if (NowUs() >= wake) {
            break;
        }
    }
#endif
    while (NowUs() < us) {
        std::this_thread::yield();
    }
}

ClockSample ClockFrom(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4) {
    ClockSample s;
    // Takes the way there and the way back as equally long. With t1 = 1000, t2 = 6100, t3 = 6150
    // and t4 = 1250 the offset is (5100 + 4900) / 2 = 5000 and the round trip 250 - 50 = 200.
    s.offsetUs = ((t2 - t1) + (t3 - t4)) / 2;
    s.roundTripUs = (t4 - t1) - (t3 - t2);
    return s;
}

std::optional<Json> ParseMessage(const std::string& payload) {
    Json message = Json::parse(payload, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return std::nullopt;
    }
    const auto v = message.find("v");
    if (v == message.end() || !v->is_number_integer() || v->get<int>() != kVersion) {
        return std::nullopt;
    }
    return message;
}

std::variant<Take, TakeRefusal> ParseTake(const std::string& payload, std::int64_t nowUs) {
    Json message = Json::parse(payload, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return TakeRefusal{"", "the take request is not a JSON object"};
    }
    // Read before the version is checked, so that a refusal can name the take whenever its id is
    // usable.
    std::string id;
    const auto take = message.find("take");
    if (take != message.end() && take->is_string() && IsPlainName(take->get<std::string>())) {
        id = take->get<std::string>();
    }
    const auto v = message.find("v");
    if (v == message.end() || !v->is_number_integer() || v->get<int>() != kVersion) {
        return TakeRefusal{id, "the take request's \"v\" must be " + std::to_string(kVersion)};
    }
    if (id.empty()) {
        return TakeRefusal{"", "the take request's \"take\" must be 1 to 64 of A-Z a-z 0-9 . _ - (not first a dot)"};
    }
    const auto at = message.find("at_us");
    if (at == message.end() || !at->is_number_integer()) {
        return TakeRefusal{id, "the take request's \"at_us\" must be a whole number of microseconds since 1970 (UTC)"};
    }
    Take out;
    out.id = id;
    out.atUs = at->get<std::int64_t>();
    const auto mode = message.find("mode");
    if (mode != message.end()) {
        if (!mode->is_string() || (*mode != "af" && *mode != "mf")) {
            return TakeRefusal{id, "the take request's \"mode\" must be \"af\" or \"mf\""};
        }
        out.manualFocus = *mode == "mf";
    }
    const auto sent = message.find("sent_us");
    // Optional: a value of another type is passed over, not refused.
    if (sent != message.end() && sent->is_number_integer()) {
        out.sentUs = sent->get<std::int64_t>();
    }
    const std::int64_t lead = out.atUs - nowUs;
    // The reasons give times cut to whole units: a lead of -2500 us reads "2 ms past".
    if (lead < 0) {
        return TakeRefusal{id, "the take's moment is " + std::to_string(-lead / 1000) + " ms past"};
    }
    if (lead < kMinLeadUs) {
        return TakeRefusal{id, "the take's moment is too soon to arm: " + std::to_string(lead / 1000) +
                                   " ms ahead, at least " + std::to_string(kMinLeadUs / 1000) + " ms needed"};
    }
    if (lead > kMaxLeadUs) {
        return TakeRefusal{id, "the take's moment is " + std::to_string(lead / 1'000'000) + " s ahead, more than " +
                                   std::to_string(kMaxLeadUs / 1'000'000) + " s (is a clock wrong?)"};
    }
    return out;
}

std::string TakeMessage(const Take& take) {
    Json m;
    m["v"] = kVersion;
    m["take"] = take.id;
    m["at_us"] = take.atUs;
    m["mode"] = take.manualFocus ? "mf" : "af";
    if (take.sentUs != 0) {
        m["sent_us"] = take.sentUs;
    }
    return m.dump();
}

std::string NewTakeId(std::int64_t atUs, unsigned salt) {
    const std::time_t seconds = static_cast<std::time_t>(atUs / 1'000'000);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[64];
    // For an atUs of 5,123,456 the millisecond part is 5123 % 1000 = 123, and a salt of 0x1002b is
    // cut to 002b. Two takes in the same millisecond differ by the salt alone.
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ-%04x", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>((atUs / 1000) % 1000),
                  salt & 0xffff);
    return text;
}

} // namespace rig
