// The agent and rig verbs of the command line.
#include "tools/cli/verbs/verbs.h"

#include "tools/host/failure.h"
#include "tools/host/interrupt.h"
#include "tools/host/save_folder.h"
#include "tools/host/text.h"
#include "tools/rig/agent.h"
#include "tools/rig/messages.h"
#include "tools/rig/shoot.h"

#if defined(TESSARIN_RIG_SERVE)
#include "tools/rig/page.h"
#include "tools/serve/guard.h"
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#if !defined(_WIN32)
#include <csignal>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

using host::Failure;
using host::FailureKind;

// Returns the text unchanged, so it can wrap an option where it is assigned. `what` is the
// option's own name and is used only in the failure. By the rule in that message an empty text is
// refused too, so an option passed through here is required even though no separate test says so.
std::string PlainName(const std::string& text, const char* what) {
    if (!rig::IsPlainName(text)) {
        throw Failure(FailureKind::Usage, std::string(what) +
                                              " must be 1 to 64 of A-Z a-z 0-9 . _ - (not first a dot), not " +
                                              host::Quoted(text));
    }
    return text;
}

// The password stays out of the command line, where every user of the machine can read it.
std::string Password() {
    // getenv gives null for an unset variable, and building a std::string from null is undefined,
    // hence the test. Unset and set-but-empty both come out as an empty password.
    const char* p = std::getenv("TESSARIN_MQTT_PASSWORD");
    return p != nullptr ? p : "";
}

// Declares the three options that the verbs here share. The texts land in the caller's own strings
// unchecked; BrokerOptions does the checking later, from Prepare.
void DeclareBroker(OptionSet& options, std::string& broker, std::string& rig, std::string& user) {
    options.Option("--broker", broker, "The MQTT broker, HOST or HOST:PORT (default port 1883)", "HOST[:PORT]");
    options.Option("--rig", rig, "The rig's name: its topics are tessarin/rig/NAME/...", "NAME");
    options.Option("--user", user, "MQTT user name (the password from TESSARIN_MQTT_PASSWORD)", "USER");
}

// Turns the three texts into RigOptions or throws a Usage failure. The broker is tested for being
// empty before it is parsed, so leaving it out gets a message naming the option. The user may stay
// empty, and the password comes from the environment, not from a parameter.
rig::RigOptions BrokerOptions(const std::string& broker, const std::string& rig, const std::string& user) {
    if (broker.empty()) {
        throw Failure(FailureKind::Usage, "--broker is required");
    }
    rig::RigOptions out;
    out.broker = rig::ParseBroker(broker);
    out.rig = PlainName(rig, "--rig");
    out.user = user;
    out.password = Password();
    return out;
}

// Set by the signal handler and read by the agent's stop test. It lives at namespace scope because
// a signal handler gets no pointer to an object. Without the POSIX handler nothing sets it to 1.
std::atomic<int> g_terminated{0};

#if !defined(_WIN32)
// A handler may interrupt the program at any instruction, so it does no more than store a flag;
// printing, allocating or locking here could deadlock. The actual leaving happens in the stop test
// that AgentVerb::Run hands over.
void OnTerminate(int) {
    g_terminated.store(1);
}

// Whether stdin is something whose end means "leave": a pipe, a socket or a
// terminal; not /dev/null or a file, as a service or a shell's `&` gives.
bool WatchesStdin() {
    // /dev/null reports end of input at once, so watching it would stop a service as soon as it
    // started. It is a character device just as a terminal is, which is why the terminal is
    // recognised by isatty and not by the file mode.
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0) {
        return false;
    }
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(STDIN_FILENO);
}

// Tells, without blocking, whether the other end of stdin has gone. It consumes what it reads, so
// nothing else may rely on stdin while this is polled. Example: a pipe that carried two bytes and
// was then closed gives false on the first call, which drains them, and true on the next.
bool StdinClosed() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // A timeout of 0 returns at once. Nothing pending (0) and an error such as an interrupted call
    // (-1) both count as still open.
    if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    // A hang-up can be reported together with unread data. With POLLIN set the decision is left to
    // the read below, so the end is seen only once the data is drained; with no data left, a
    // hang-up or error is the end.
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
        return true;
    }
    char buffer[256];
    // POLLIN is set when this is reached, so the read does not wait. A count of 0 is end of file;
    // a positive count is input to discard, and -1 is not taken as the end.
    return read(STDIN_FILENO, buffer, sizeof buffer) == 0;
}
#endif

// SIGTERM for the agent's lifetime, as Ctrl-C is.
class TerminateCatcher {
public:
    // Clears the flag before installing the handler, so a signal from an earlier run does not end
    // this one and one that arrives just after installing is not wiped out. The zeroed sa_flags
    // leave out SA_RESTART, so a blocking system call may return early with EINTR.
    TerminateCatcher() {
        g_terminated.store(0);
#if !defined(_WIN32)
        struct sigaction action {};
        action.sa_handler = OnTerminate;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &previous_);
#endif
    }
    ~TerminateCatcher() {
#if !defined(_WIN32)
        // Puts back whatever handling was in place before, so SIGTERM has its former effect once
        // the agent has ended.
        sigaction(SIGTERM, &previous_, nullptr);
#endif
    }
    // Not copyable: each copy would restore the old handler when destroyed, the first of them
    // while another was still meant to be catching.
    TerminateCatcher(const TerminateCatcher&) = delete;
    TerminateCatcher& operator=(const TerminateCatcher&) = delete;

private:
#if !defined(_WIN32)
    struct sigaction previous_ {};
#endif
};

class AgentVerb final : public Verb {
public:
    void Options(OptionSet& options) override {
        DeclareBroker(options, broker_, rig_, user_);
        options.Option("--serial", serial_, "The camera's serial number: the agent holds that camera", "S");
        options.Option("--save-dir", saveDir_, "Folder for the pictures until they are gathered (default ./rig-photos)",
                       "DIR");
        options.Flag("--on-receipt", onReceipt_,
                     "Press as soon as a take arrives, not at its moment (for measuring what scheduling saves)");
    }

    bool Connects() const override { return false; } // by serial, its own way
    bool Answers() const override { return false; }  // it runs until stopped

    // AgentOptions is a type of its own, so the broker settings are checked by BrokerOptions and
    // then copied over field by field. The save folder comes after the checks on the names, so a
    // bad name is reported before the folder is touched.
    void Prepare() override {
        const auto base = BrokerOptions(broker_, rig_, user_);
        options_.broker = base.broker;
        options_.rig = base.rig;
        options_.user = base.user;
        options_.password = base.password;
        options_.serial = PlainName(serial_, "--serial");
        if (saveDir_.empty()) {
            throw Failure(FailureKind::Usage, "--save-dir must not be empty");
        }
        options_.saveDir = host::CreateSaveFolder(saveDir_);
        options_.onReceipt = onReceipt_;
    }

    int Run(Context& ctx) override {
        // Must be declared before RunAgent and live until it returns; as an unnamed temporary it
        // would restore the old handler at once.
        const TerminateCatcher terminate;
#if !defined(_WIN32)
        // Asked once, since the kind of stdin decides whether its end counts at all. When it is
        // false the agent is stopped by signals alone.
        const bool watch = WatchesStdin();
#endif
        // The lambda is the stop test: true means leave. Closed stdin, Ctrl-C and SIGTERM are
        // equal reasons, and leaving by them is a normal end, so the exit code is Ok.
        rig::RunAgent(options_, ctx.console, ctx.feed, [&] {
#if !defined(_WIN32)
            if (watch && StdinClosed()) {
                return true;
            }
#endif
            return host::Interrupted() || g_terminated.load() != 0;
        });
        return host::kExitOk;
    }

private:
    std::string broker_, rig_, user_, serial_;
    std::string saveDir_ = "rig-photos";
    bool onReceipt_ = false;
    rig::AgentOptions options_;
};

class RigStatusVerb final : public Verb {
public:
    void Options(OptionSet& options) override { DeclareBroker(options, broker_, rig_, user_); }
    bool Connects() const override { return false; }
    bool UsesLibrary() const override { return false; }
    void Prepare() override { options_ = BrokerOptions(broker_, rig_, user_); }

    int Run(Context& ctx) override {
        const Json cameras = rig::RigStatus(options_);
        // The fields are filled in both modes; the lines below are for text output only. A rig
        // without cameras is not a failure here, just a note, whereas RigShootVerb fails on it.
        ctx.fields["rig"] = options_.rig;
        ctx.fields["cameras"] = cameras;
        if (!ctx.json) {
            if (cameras.empty()) {
                ctx.console.Note("no camera has joined rig " + options_.rig);
            }
            for (const auto& c : cameras) {
                std::string line = c.value("serial", "?") + "  " + c.value("state", "?");
                // `c` is const, and operator[] on a const object needs the key to exist, so
                // contains comes first. The is_string test covers a null model, on which get would
                // throw; the column is then left empty.
                line += "  " + (c.contains("model") && c["model"].is_string() ? c["model"].get<std::string>() : "");
                line += "  " + c.value("host", "");
                if (c.value("busy", false)) {
                    line += "  busy";
                }
                if (c.contains("last_failure") && c["last_failure"].is_string()) {
                    line += "  last failure: " + c["last_failure"].get<std::string>();
                }
                ctx.console.Out(line);
            }
        }
        return host::kExitOk;
    }

private:
    std::string broker_, rig_, user_;
    rig::RigOptions options_;
};

// Formats microseconds as milliseconds with the sign kept: 1234 gives "1.234 ms" and -500 gives
// "-0.500 ms". Even the largest 64-bit value needs fewer than 32 characters.
std::string Ms(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(us) / 1000.0);
    return text;
}

// Fires one take. Numbers and times are kept as typed until Prepare, so defaults such as "300ms"
// pass through the same parsing as user input and a failure can quote the exact text. Run prints
// the result first and only then decides whether the take failed.
class RigShootVerb final : public Verb {
public:
    void Options(OptionSet& options) override {
        DeclareBroker(options, broker_, rig_, user_);
        options.Option("--in", inText_, "How far ahead the take is fired: 300ms, 1.5s (default 300ms; at least 100ms)",
                       "TIME");
        options.Option("--expect", expectText_, "Cameras the take must have; fewer ok fails it", "N");
        options.Option("--collect", collect_, "Gather every picture into DIR/<take>/<serial>.jpg", "DIR");
        options.Option("--timeout", timeoutText_,
                       "Seconds to wait for reports and pictures after the moment (default 20)", "SECONDS");
        options.Option("--late", lateText_,
                       "Seconds to wait on for cameras unreachable when the take ended (default 0: not); "
                       "what comes then is gathered and marked late",
                       "SECONDS");
        options.Flag("--mf", manualFocus_, "Shoot without the autofocus half-press (manual focus)");
    }
    bool Connects() const override { return false; }
    bool UsesLibrary() const override { return false; }

    void Prepare() override {
        rigOptions_ = BrokerOptions(broker_, rig_, user_);
        shoot_.leadUs = ParseLead(inText_);
        shoot_.manualFocus = manualFocus_;
        // An empty text means the option was not given, and `expect` stays unset, which differs
        // from any number: Run then makes no demand on the count. The upper limit also keeps the
        // cast to int in range.
        if (!expectText_.empty()) {
            const auto n = host::ParseUnsigned(expectText_);
            if (!n || *n == 0 || *n > 10000) {
                throw Failure(FailureKind::Usage,
                              "--expect must be a whole number from 1 to 10000, not " + host::Quoted(expectText_));
            }
            shoot_.expect = static_cast<int>(*n);
        }
        const auto timeout = host::ParseSeconds(timeoutText_);
        if (!timeout || *timeout <= 0 || *timeout > 3600) {
            throw Failure(FailureKind::Usage,
                          "--timeout must be a number of seconds above 0 to 3600, not " + host::Quoted(timeoutText_));
        }
        // Seconds become whole milliseconds, the fraction beyond that cut off: 2.5 gives 2500.
        shoot_.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(*timeout * 1000));
        const auto late = host::ParseSeconds(lateText_);
        // Unlike the timeout, 0 is accepted here, because it is the default and means not to wait
        // on.
        if (!late || *late < 0 || *late > 3600) {
            throw Failure(FailureKind::Usage,
                          "--late must be a number of seconds from 0 to 3600, not " + host::Quoted(lateText_));
        }
        shoot_.late = std::chrono::milliseconds(static_cast<std::int64_t>(*late * 1000));
        if (!collect_.empty()) {
            shoot_.collect = host::CreateSaveFolder(collect_);
        }
    }

    int Run(Context& ctx) override {
        // The callback captures ctx by reference but is stored in a member, so it is valid only
        // during this Run; each Run sets it anew before calling Shoot. It quotes lateText_, so the
        // note shows the wait as the user typed it.
        shoot_.endedOnTime = [&ctx, this](const std::string& take, const std::vector<std::string>& unreachable) {
            std::string names;
            for (const auto& s : unreachable) {
                names += (names.empty() ? "" : ", ") + s;
            }
            ctx.console.Note("take " + take + " ended on time; unreachable: " + names + "; waiting up to " + lateText_ +
                             " s for them");
        };
        const auto result = rig::Shoot(rigOptions_, shoot_);
        ctx.fields = rig::TakeFields(result);
        if (!ctx.json) {
            for (const auto& c : result.cameras) {
                std::string line = c.serial + "  " + rig::OutcomeName(c.outcome) + (c.late ? " (late)" : "");
                // Only an Ok camera's report is read. A missing camera's report may be null, and
                // value() on a null throws, so the other outcomes print `reason` instead.
                if (c.outcome == rig::Outcome::Ok) {
                    line += "  " + c.report.value("file", std::string()) + "  " +
                            std::to_string(c.report.value("size", std::uint64_t{0})) + " bytes  sha256 " +
                            c.report.value("sha256", std::string());
                    if (c.report.contains("press_us") && c.report["press_us"].is_number_integer()) {
                        // Shown relative to the take's moment, so a press before it is negative.
                        // With atUs 5000000 and press_us 5001250 the line says "press 1.250 ms".
                        line += "  press " + Ms(c.report["press_us"].get<std::int64_t>() - result.atUs);
                    }
                    if (c.saved) {
                        line += "  -> " + host::PathUtf8(*c.saved);
                    }
                } else {
                    line += "  (" + c.reason + ")";
                }
                ctx.console.Out(line);
            }
            ctx.console.Note("take " + result.take + ": " + std::to_string(result.ok) + " ok, " +
                             std::to_string(result.failed) + " failed, " + std::to_string(result.missing) +
                             " missing (" + std::to_string(result.late) + " came late); skew " +
                             (result.skewUs ? Ms(*result.skewUs) : std::string("unknown")) + "; last answer " +
                             Ms(result.requestToLastUs) + " after the request");
        }
        // Counts ok cameras only. It matters when too few cameras have joined: with --expect 5 and
        // four cameras, all ok, nothing failed or is missing, yet the take must fail.
        const bool tooFew = shoot_.expect && result.ok < *shoot_.expect;
        // The empty case needs its own test, because with no cameras the counts are all zero and,
        // without --expect, the take would pass as a success.
        if (result.failed > 0 || result.missing > 0 || tooFew || result.cameras.empty()) {
            std::string what = "take " + result.take + ": ";
            if (result.cameras.empty()) {
                what += "no camera has joined rig " + rigOptions_.rig;
            } else {
                what += std::to_string(result.ok) + " of " +
                        std::to_string(shoot_.expect
                                           ? std::max<int>(*shoot_.expect, static_cast<int>(result.cameras.size()))
                                           : static_cast<int>(result.cameras.size())) +
                        " cameras ok (" + std::to_string(result.failed) + " failed, " + std::to_string(result.missing) +
                        " missing)";
            }
            // Timeout is used only when silence is the sole trouble: some missing, none failed. A
            // single failed camera, too few cameras or an empty rig makes it Refused.
            throw Failure(result.missing > 0 && result.failed == 0 ? FailureKind::Timeout : FailureKind::Refused, what);
        }
        return host::kExitOk;
    }

private:
    // Converts the --in text to microseconds: "300ms" is 300 * 1000 = 300000, "1.5s" is 1.5 *
    // 1000000 = 1500000, and a bare "2" counts as seconds.
    static std::int64_t ParseLead(const std::string& text) {
        std::string number = text;
        double scale = 1'000'000;
        // "ms" has to be tried before "s", since it also ends in s; the other way round "300ms"
        // would be cut to "300m". The size tests make sure a digit or other text is left in front
        // of the unit that is removed.
        if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
            number.resize(number.size() - 2);
            scale = 1000;
        } else if (number.size() > 1 && number.back() == 's') {
            number.pop_back();
        }
        const auto value = host::ParseSeconds(number);
        const double us = value ? *value * scale : -1;
        // The range is checked after scaling, so both units meet the same limits, and before the
        // cast, so the double is known to fit the integer.
        if (!value || us < static_cast<double>(rig::kMinLeadUs) || us > static_cast<double>(rig::kMaxLeadUs)) {
            throw Failure(FailureKind::Usage,
                          "--in must be a time from 100ms to 600s (300ms, 1.5s), not " + host::Quoted(text));
        }
        return static_cast<std::int64_t>(us);
    }

    std::string broker_, rig_, user_;
    std::string inText_ = "300ms";
    std::string expectText_;
    std::string collect_;
    std::string timeoutText_ = "20";
    std::string lateText_ = "0";
    bool manualFocus_ = false;
    rig::RigOptions rigOptions_;
    rig::ShootOptions shoot_;
};

#if defined(TESSARIN_RIG_SERVE)
// Built only with TESSARIN_RIG_SERVE, as are its headers and its factory. Prepare settles the
// address, the token and the folder, in that order, because the token rule depends on whether the
// address is loopback.
class RigServeVerb final : public Verb {
public:
    void Options(OptionSet& options) override {
        DeclareBroker(options, broker_, rig_, user_);
        options.Option("--listen", listen_, "Address to serve the page on (default 127.0.0.1:8090)", "ADDR:PORT");
        options.Option("--collect", collect_, "Folder the takes' pictures are gathered in (default ./rig-takes)",
                       "DIR");
        options.Option(
            "--token-file", tokenFile_,
            "File holding the token the page asks for (default: none on loopback, else a random one printed)", "FILE");
    }
    bool Connects() const override { return false; }
    bool UsesLibrary() const override { return false; }
    bool Answers() const override { return false; } // over HTTP

    void Prepare() override {
        rigOptions_ = BrokerOptions(broker_, rig_, user_);
        const auto address = serve::ParseListen(listen_, 8090);
        if (!address) {
            throw Failure(FailureKind::Usage,
                          "--listen must be ADDR:PORT (127.0.0.1:8090, [::1]:8090), not " + host::Quoted(listen_));
        }
        page_.host = address->host;
        page_.port = address->port;
        page_.loopback = address->loopback;
        // A token file wins on any address, loopback included. Without one, a non-loopback address
        // gets a random token, and tokenPrinted records that it was made here; on loopback the
        // token stays as PageOptions has it.
        if (!tokenFile_.empty()) {
            std::ifstream in(host::PathFromUtf8(tokenFile_));
            std::string token;
            // Only the first line is read. An unreadable file, an empty file and an unusable token
            // end in the same failure, which quotes the path and not the content.
            if (!in || !std::getline(in, token) || !serve::UsableToken(token)) {
                throw Failure(FailureKind::Usage, "--token-file must name a readable file whose first line is the "
                                                  "token (visible ASCII): " +
                                                      host::Quoted(tokenFile_));
            }
            page_.token = token;
        } else if (!page_.loopback) {
            page_.token = serve::RandomToken();
            page_.tokenPrinted = true;
        }
        if (collect_.empty()) {
            throw Failure(FailureKind::Usage, "--collect must not be empty");
        }
        page_.collect = host::CreateSaveFolder(collect_);
    }

    // The page's own return value becomes the exit code, unlike the other verbs, which return Ok
    // or throw.
    int Run(Context& ctx) override { return rig::ServeRigPage(rigOptions_, page_, ctx.console); }

private:
    std::string broker_, rig_, user_;
    std::string listen_ = "127.0.0.1:8090";
    std::string collect_ = "rig-takes";
    std::string tokenFile_;
    rig::RigOptions rigOptions_;
    rig::PageOptions page_;
};
#endif

} // namespace

#if defined(TESSARIN_RIG_SERVE)
// Exists only under the same condition as the class, so a caller must test TESSARIN_RIG_SERVE too
// or the link fails.
std::unique_ptr<Verb> MakeRigServeVerb() {
    return std::make_unique<RigServeVerb>();
}
#endif

// The verb classes are in the unnamed namespace, so these factories are how other source files get
// at them. Each call gives the caller a fresh verb that it owns, with the options at their
// defaults.
std::unique_ptr<Verb> MakeAgentVerb() {
    return std::make_unique<AgentVerb>();
}
std::unique_ptr<Verb> MakeRigShootVerb() {
    return std::make_unique<RigShootVerb>();
}
std::unique_ptr<Verb> MakeRigStatusVerb() {
    return std::make_unique<RigStatusVerb>();
}

} // namespace cli
