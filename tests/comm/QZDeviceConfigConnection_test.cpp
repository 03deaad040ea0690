/*
 * Exercises the UDP link that sends configuration requests to devices and gathers their replies,
 * checking it against a separate Python peer. A request datagram goes to the peer as hex in a job
 * file; the peer reports the fields it parsed and builds reply datagrams, which a test either
 * feeds straight into ProcessDatagram or lets the peer send to the link's port on loopback.
 * Replies arrive as fragments, gather in a ring of incomplete records that a one-second timer
 * expires, and reach the callback through WaitForReplies. Waits and timer run on manual clocks, so
 * a test must see a thread asleep before it advances the time.
 */
#include "comm/QZDeviceConfigConnection.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "../foundation/DebugLogCapture.h"
#include "foundation/QZCommunicationLog.h"
#include "platform/net/QZNetAdapters.h"
#include "tests/support/QZTestWait.h"

namespace QZDeviceConfigConnection_test {
namespace {

// Writes the high nibble first in lower case without separators, so 0x1A becomes "1a". The peer's
// fields are compared with this text as plain strings, so the format has to match the peer's
// exactly.
std::string Hex(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}
std::string Hex(const std::vector<uint8_t>& bytes) {
    return Hex(bytes.data(), bytes.size());
}
std::string Hex(const TMACAddress& mac) {
    return Hex(mac.data(), mac.size());
}
// Takes two digits at a time, and the bound i + 1 < size ignores an odd digit at the end: "0a1"
// gives the single byte 0x0A. Text that doesn't start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The independent device: tests/comm/data/device_config_peer.py.
struct TPeerResult {
    // Holds the output lines other than "datagram" and "sent_from"; if a name comes twice, the
    // later value wins.
    std::map<std::string, std::string> fields;
    // Kept in the order the peer printed them, because the tests pick datagrams by the index of
    // the reply line that asked for them.
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<uint16_t> sentFrom;
};

// Starts the program argv[0] (a path, no shell) with inputFile as its standard input and collects its
// standard output; status is its wait status (-1 when it could not start).
std::string RunProgram(const std::vector<std::string>& argv, const std::string& inputFile, int& status) {
    // Set before anything can fail, so that a failed pipe or spawn is told apart from a program
    // that ran and exited.
    status = -1;
    int ends[2];
    if (pipe(ends) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added. The pipe's write end must
    // be copied to standard output before the original descriptors are closed, or there would be
    // nothing left to copy.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    posix_spawn_file_actions_addclose(&actions, ends[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer. The strings belong to argv,
    // which outlives the call.
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end before it reads. While that end stays open, read
    // never reports the end of the output, and the loop below would hang after the child has
    // exited.
    close(ends[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        // Reads to the end of the output before waiting for the child: a child that fills the pipe
        // blocks until someone reads, so waiting first could deadlock. An interrupted read is
        // repeated, another error ends the loop with what has arrived so far.
        for (ssize_t n; (n = read(ends[0], buffer, sizeof(buffer))) != 0;) {
            if (n > 0)
                output.append(buffer, size_t(n));
            else if (errno != EINTR)
                break;
        }
        // Reaps the child and fills in status; a signal that interrupts the wait only repeats it.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(ends[0]);
    return output;
}

// The Python interpreter, found once per process: the first "python3" on PATH, then the interpreter that
// one names as its own, so that a wrapper on PATH is gone through once and not on every run of the peer.
const std::string& Python() {
    // A static local is initialised on the first call and guarded by the language against
    // concurrent first calls, so the search and the extra process run once.
    static const std::string python = [] {
        std::string found;
        const char* path = getenv("PATH");
        std::string_view dirs = path ? path : "";
        while (found.empty() && !dirs.empty()) {
            const size_t colon = dirs.find(':');
            // An empty entry stands for the current directory, as is usual for PATH. With "/a::/b"
            // the loop tries "/a/python3", "./python3" and "/b/python3"; for the last entry colon
            // is npos, and substr then takes the whole rest.
            const std::string dir(dirs.substr(0, colon));
            dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
            const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/python3";
            if (access(candidate.c_str(), X_OK) == 0) found = candidate;
        }
        if (found.empty()) return found;
        int status = 0;
        std::string own = RunProgram({found, "-c", "import sys; print(sys.executable)"}, "/dev/null", status);
        // print ends its line with a newline, which would otherwise become part of the path and
        // make the access check fail.
        while (!own.empty() && (own.back() == '\n' || own.back() == '\r'))
            own.pop_back();
        // If the interpreter can't be asked, or names a path that can't be executed, the one found
        // on PATH is used as it is.
        const bool usable =
            WIFEXITED(status) && WEXITSTATUS(status) == 0 && !own.empty() && access(own.c_str(), X_OK) == 0;
        return usable ? own : found;
    }();
    return python;
}

// Hands the job to the peer on its standard input and sorts the "name=value" lines it prints. A
// peer that fails is recorded as a non-fatal failure and its output is still parsed, so callers
// check the number of datagrams or fields before they use them.
TPeerResult RunPeer(const std::string& job) {
    TPeerResult result;
    if (Python().empty()) {
        ADD_FAILURE() << "no python3 on PATH";
        return result;
    }
    // The process ID in the name keeps test processes that run side by side from overwriting each
    // other's job.
    const auto jobFile = std::filesystem::path(::testing::TempDir()) /
                         ("device-config-job-" + std::to_string(getpid()) + ".txt");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the peer opens it.
    std::ofstream(jobFile) << job;
    int status = 0;
    const std::string output =
        RunProgram({Python(), QZ_TEST_DATA_DIR "/device_config_peer.py"}, jobFile.string(), status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << ": " << output;
    std::filesystem::remove(jobFile);
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the output, and start
        // moves past the end and stops the loop.
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        // Splits at the first '=', so a value may itself contain one. Lines without any '=' are
        // skipped.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        if (name == "datagram")
            result.datagrams.push_back(FromHex(value));
        else if (name == "sent_from")
            result.sentFrom.push_back(uint16_t(std::stoi(value)));
        else
            result.fields[name] = value;
    }
    return result;
}

// The two addresses differ in the last byte only, so a comparison that stopped short of it would
// mix up the devices.
const TMACAddress kMacA{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const TMACAddress kMacB{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F};

// The key is fixed, 0xA0, 0xA1 and so on, because Job gives the peer the same bytes by calling
// this function again. An empty list addresses all devices.
TQZDeviceConfigTargets Targets(TMACAddressArray macs) {
    TQZDeviceConfigTargets targets;
    for (size_t i = 0; i < targets.Key.size(); ++i)
        targets.Key[i] = uint8_t(0xA0 + i);
    targets.MACs = std::move(macs);
    return targets;
}

// Sets up an active link on a loopback port of its own and without sending interfaces. Send
// registers a request with the link, Job and Build turn it into the peer's reply datagrams, and
// Feed hands those to the link.
class DeviceConfigLink : public ::testing::Test {
  protected:
    struct TRequest {
        // Keeps the request pending: when the last reference goes, the link forgets the request
        // together with its incomplete records.
        IQZDeviceConfigConnectionRequestPtr request;
        // Owns nothing; use it only while request is held.
        TQZDeviceConfigConnectionRequest_* inner = nullptr;
        std::vector<uint8_t> datagram; // the request as the devices would see it
    };

    // The queue has to exist before MakeLink copies it into the options. The options ask for port
    // 0, so a port other than zero shows that activation bound a socket and that GetPort reports
    // the number the system chose.
    void SetUp() override {
        m_queue = std::make_shared<TQZDelayedProcessThread>(m_queueClock);
        m_link = MakeLink({});
        m_link->SetActive(true);
        ASSERT_NE(m_link->GetPort(), 0);
    }
    // Lets go of the link while the queue and the clocks it was built with still exist.
    void TearDown() override { m_link.reset(); }

    // The link comes back inactive; a test that wants it to receive or send calls SetActive(true).
    // Port 0 leaves the choice to the system, so that tests running at the same time don't compete
    // for one number.
    std::shared_ptr<TQZDeviceConfigConnection> MakeLink(std::vector<std::string> interfaces) {
        TQZDeviceConfigConnectionOptions options;
        options.Clock = m_clock;
        options.TimerQueue = m_queue;
        options.BindingIP = "127.0.0.1";
        options.Port = 0;
        options.Interfaces = std::move(interfaces);
        return TQZDeviceConfigConnection::Create(options);
    }

    // SendRequest doesn't hand out the bytes, so the datagram is built a second time from the same
    // targets, ID, nonce, port, command and data. Replies the peer derives from it therefore match
    // the request that is pending in the link.
    TRequest Send(TMACAddressArray macs, const std::string& command = "GetNetworkConfig") {
        const TQZDeviceConfigTargets targets = Targets(std::move(macs));
        IQZDataPtr data = CreateQZData();
        data->SetString("Section", "Network");
        TRequest r;
        r.request = m_link->SendRequest(targets, command, data);
        // The cast to a reference throws std::bad_cast if the request is of another type, instead
        // of leaving a null pointer for later.
        r.inner = &dynamic_cast<TQZDeviceConfigConnectionRequest&>(*r.request).Inner();
        r.datagram = TQZDeviceConfigConnection::BuildRequestDatagram(
            targets, r.inner->RequestID(), r.inner->Nonce(), m_link->GetPort(), command, data);
        return r;
    }

    // A reply body: the tree [command, data].
    static std::string ReplyBody(const std::string& command, int32_t value, size_t padTo = 0) {
        // padTo is the length of an additional string and not the size of the body, which ends up
        // larger. Tests use it to get bodies long enough to be cut into several fragments.
        IQZDataPtr body = CreateQZData();
        body->AddString(command);
        IQZDataPtr data;
        body->AddNewQZData(data);
        data->SetInteger("Value", value);
        if (padTo > 0) data->SetString("Pad", std::string(padTo, 'p'));
        return Hex(body->SaveToBytes());
    }

    // Describes one fragment: index counts from 0 up to count - 1. The mutation field is written
    // even when empty, so that source and port keep their places after it. Device A with body "00"
    // as a single fragment gives "reply=001a2b3c4d5e,00,1,0," and a newline.
    static std::string ReplyLine(const TMACAddress& mac, const std::string& body, int count, int index,
                                 const std::string& mutation = "", const std::string& source = "",
                                 int sourcePort = 0) {
        std::string line = "reply=" + Hex(mac) + "," + body + "," + std::to_string(count) + "," +
                           std::to_string(index) + "," + mutation;
        if (!source.empty()) line += "," + source + "," + std::to_string(sourcePort);
        return line + "\n";
    }

    // The peer's job for a request; with send, its datagrams go to the link's port.
    static std::string Job(const TRequest& r, const std::string& replies, uint16_t sendPort = 0) {
        // The key has to be the one Send used, or the peer's HMAC would not fit. Without a port
        // line the test takes the datagrams from the peer's output instead of the network.
        std::string job = "request=" + Hex(r.datagram) + "\nkey=" + Hex(Targets({}).Key.data(), 20) + "\n";
        if (sendPort != 0) job += "port=" + std::to_string(sendPort) + "\n";
        return job + replies;
    }

    // Tests expect one datagram per reply line, in the same order, and assert the count before
    // they index the result.
    std::vector<std::vector<uint8_t>> Build(const TRequest& r, const std::string& replies) {
        return RunPeer(Job(r, replies)).datagrams;
    }

    // Runs the receive path on the calling thread, without a socket, so its effect can be checked
    // on the next line. The address and port stand in for the sender's and are part of what ties
    // fragments together.
    void Feed(const std::vector<uint8_t>& datagram, const std::string& ip = "127.0.0.1",
              uint16_t port = 40000) {
        m_link->ProcessDatagram(datagram.data(), datagram.size(), ip, port);
    }

    // The link's waits and the timer queue run on clocks of their own, so a test can tell their sleeps apart.
    TQZManualClockPtr m_clock = std::make_shared<TQZManualClock>(100000);
    // Stands still unless a test advances it, so tests that call TimerTick themselves get no
    // additional ticks from the queue.
    TQZManualClockPtr m_queueClock = std::make_shared<TQZManualClock>(100000);
    TQZTimerQueuePtr m_queue;
    std::shared_ptr<TQZDeviceConfigConnection> m_link;
};

// Replies handed to the callback.
struct TCollected {
    // Guards replies, which a waiting thread appends to while the test thread counts. Tests read
    // the vector directly only after the wait has ended.
    std::mutex lock;
    std::vector<TQZDeviceConfigConnectionReply> replies;
    size_t Count() {
        std::lock_guard guard(lock);
        return replies.size();
    }
};

// The data pointer given to WaitForReplies must point to a TCollected that outlives the wait. The
// callback stores a copy of the reply.
TQZDeviceConfigReplyCallback Collect() {
    return [](void* data, TQZDeviceConfigConnectionRequest_&, const TQZDeviceConfigConnectionReply& reply) {
        auto* collected = static_cast<TCollected*>(data);
        std::lock_guard guard(collected->lock);
        collected->replies.push_back(reply);
    };
}

TEST_F(DeviceConfigLink, RequestDatagramLayoutAsAnIndependentParserReadsIt) {
    struct Row {
        TMACAddressArray macs;
        // Where the request ID starts: the 11 fixed bytes and 6 per address, rounded up to a
        // multiple of four.
        int idOffset;
        const char* padding;
    };
    const Row rows[] = {
        {{}, 12, "00"},             // 11 bytes, one padding byte
        {{kMacA}, 20, "000000"},    // 11 + 6 = 17, padded to 20
        {{kMacA, kMacB}, 24, "00"}, // 23, padded to 24
    };
    for (const Row& row : rows) {
        const TRequest r = Send(row.macs);
        // No reply lines, so the peer only parses the request and reports its fields.
        const TPeerResult parsed = RunPeer(Job(r, ""));
        const auto& f = parsed.fields;
        // Stops here if the peer gave nothing, since at() below throws for a missing name.
        ASSERT_FALSE(f.empty());
        std::string macs;
        for (const TMACAddress& mac : row.macs)
            macs += Hex(mac);
        const std::string name = std::to_string(row.macs.size()) + " MACs";
        EXPECT_EQ(f.at("magic_ok"), "1") << name;
        EXPECT_EQ(f.at("version"), "256") << name;
        EXPECT_EQ(f.at("n"), std::to_string(row.macs.size())) << name;
        EXPECT_EQ(f.at("macs"), macs) << name;
        EXPECT_EQ(f.at("padding"), row.padding) << name;
        EXPECT_EQ(f.at("id_offset"), std::to_string(row.idOffset)) << name;
        EXPECT_EQ(f.at("id"), std::to_string(r.inner->RequestID())) << name;
        EXPECT_EQ(r.inner->RequestID() % 2, 0u) << name;
        EXPECT_EQ(f.at("adler_ok"), "1") << name;
        EXPECT_EQ(f.at("hmac_ok"), "1") << name;
        EXPECT_EQ(f.at("nonce"), Hex(r.inner->Nonce())) << name;
        // The nonce's length varies from request to request, so only its limits are checked: 16 to
        // 252 bytes in steps of four. A nonce of 250 bytes would fail, as 250 % 4 is 2.
        const size_t k = r.inner->Nonce().size();
        EXPECT_TRUE(k >= 16 && k <= 252 && k % 4 == 0) << name << ": nonce of " << k;
        EXPECT_EQ(f.at("port"), std::to_string(m_link->GetPort())) << name;
        // The body [command, data] follows the port; random filler of up to 255 bytes and the HMAC end it.
        IQZDataPtr body = CreateQZData();
        body->AddString("GetNetworkConfig");
        IQZDataPtr data;
        body->AddNewQZData(data);
        data->SetString("Section", "Network");
        const TBytes expected = body->SaveToBytes();
        const size_t bodyOffset = std::stoul(f.at("body_offset"));
        // Asserted before the iterators are formed, because a range past the datagram's end would
        // be undefined behaviour. The 20 bytes are the HMAC. It also keeps the unsigned
        // subtraction below from wrapping.
        ASSERT_LE(bodyOffset + expected.size() + 20, r.datagram.size()) << name;
        EXPECT_EQ(TBytes(r.datagram.begin() + long(bodyOffset),
                         r.datagram.begin() + long(bodyOffset + expected.size())),
                  expected)
            << name;
        // What remains after the body and the HMAC is the filler: with 400 bytes in total, a body
        // of 80 at offset 100 leaves 400 - 100 - 80 - 20 = 200.
        EXPECT_LE(r.datagram.size() - bodyOffset - expected.size() - 20, 255u) << name;
    }
}

TEST_F(DeviceConfigLink, RequestIDsAreEvenAndDistinctWhileHeld) {
    // The three stay in scope to the end of the test, so their IDs are in use at the same time.
    const TRequest a = Send({}), b = Send({}), c = Send({});
    EXPECT_EQ(m_link->PendingRequestCount(), 3);
    EXPECT_NE(a.inner->RequestID(), b.inner->RequestID());
    EXPECT_NE(b.inner->RequestID(), c.inner->RequestID());
    EXPECT_NE(a.inner->Nonce(), b.inner->Nonce());
    for (const TRequest* r : {&a, &b, &c})
        EXPECT_EQ(r->inner->RequestID() % 2, 0u);
}

TEST_F(DeviceConfigLink, MoreThan255DevicesRaiseBeforeAnythingIsSent) {
    auto link = MakeLink({"127.0.0.1"}); // a sender socket, but inactive: nothing may leave in tests
    TMACAddressArray macs(256, kMacA);
    try {
        link->SendRequest(Targets(macs), "Reboot", nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Too many devices");
    }
    // A refused request must not stay registered.
    EXPECT_EQ(link->PendingRequestCount(), 0);
    // The builder enforces the limit too when it is called directly, not only by way of
    // SendRequest.
    EXPECT_THROW(TQZDeviceConfigConnection::BuildRequestDatagram(Targets(macs), 2, std::vector<uint8_t>(16),
                                                                 1, "", nullptr),
                 Exception);
    // 255 is the limit itself and must pass. The link was never activated, so the count of sent
    // datagrams stays at zero even though the call succeeds.
    macs.resize(255);
    EXPECT_NO_THROW(link->SendRequest(Targets(macs), "Reboot", nullptr));
    EXPECT_EQ(link->SentCount(), 0u);
}

TEST_F(DeviceConfigLink, InactiveLinkSendsNothing) {
    auto link = MakeLink({"127.0.0.1"});
    ASSERT_FALSE(link->IsActive());
    // Nothing advances the manual clock in this test, so a pause between sends would keep this
    // call from returning.
    const auto request =
        link->SendRequest(Targets({kMacA}), "GetNetworkConfig", nullptr); // no 1 s pause either
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(link->SentCount(), 0u);
    EXPECT_EQ(link->GetInterfaces(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(DeviceConfigLink, EachReceiveCheckDropsSilently) {
    const TRequest r = Send({kMacA});
    const std::string body = ReplyBody("GetNetworkConfig", 7);
    const char* mutations[] = {"short",     "magic",   "version", "bit0",  "adler",
                               "norequest", "toolong", "index",   "pastT", "hmac"};
    // The damaged replies claim to be fragment 0 of 2. One that slipped through as a fragment
    // would stay in the ring as an incomplete record, which is why the loop checks RingCount as
    // well as the completed replies.
    std::string lines;
    for (const char* mutation : mutations)
        lines += ReplyLine(kMacA, body, 2, 0, mutation);
    lines += ReplyLine(kMacA, body, 1, 0, "highbits"); // the control row: bits 24..31 are not used
    const auto datagrams = Build(r, lines);
    // Ten mutations and the control row make eleven datagrams. The count must fit, or the index
    // would no longer name the right mutation.
    ASSERT_EQ(datagrams.size(), std::size(mutations) + 1);
    for (size_t i = 0; i < std::size(mutations); ++i) {
        Feed(datagrams[i]);
        EXPECT_EQ(m_link->RingCount(), 0) << mutations[i];
        EXPECT_EQ(r.inner->CompleteReplyCount(), 0u) << mutations[i];
    }
    // Without this row the test would also pass if the link dropped everything, for instance
    // because of a wrong key.
    Feed(datagrams.back());
    EXPECT_EQ(r.inner->CompleteReplyCount(), 1u) << "the well-formed control reply";
}

TEST_F(DeviceConfigLink, FragmentsAssembleInAnyOrderOnce) {
    const TRequest r = Send({});
    const std::string body = ReplyBody("GetNetworkConfig", 42, 150);
    // Indexes 0 to 2 are the fragments of device A in order, index 3 is the first of three from
    // device B. B's reply is never finished, so its record remains in the ring when A's is
    // completed.
    const auto d = Build(r, ReplyLine(kMacA, body, 3, 0) + ReplyLine(kMacA, body, 3, 1) +
                                ReplyLine(kMacA, body, 3, 2) + ReplyLine(kMacB, body, 3, 0));
    ASSERT_EQ(d.size(), 4u);
    Feed(d[2]);
    Feed(d[2]); // a duplicate counts once
    Feed(d[0]);
    EXPECT_EQ(r.inner->CompleteReplyCount(), 0u);
    EXPECT_EQ(m_link->RingCount(), 1);
    Feed(d[3], "127.0.0.1", 40001); // a second device gets its own record
    EXPECT_EQ(m_link->RingCount(), 2);
    Feed(d[1]);
    EXPECT_EQ(r.inner->CompleteReplyCount(), 1u);
    EXPECT_EQ(m_link->RingCount(), 1);
    Feed(d[1]); // after completion a late duplicate starts a new record, never a second delivery
    EXPECT_EQ(r.inner->CompleteReplyCount(), 1u);

    TCollected collected;
    m_link->Stop(); // collect what is there and end
    // A request to all devices doesn't know how many will answer and would collect until its
    // timeout, on a clock that nobody moves here. After Stop the wait still delivers the finished
    // reply and then returns.
    r.request->WaitForReplies(5, Collect(), &collected);
    ASSERT_EQ(collected.Count(), 1u);
    const TQZDeviceConfigConnectionReply& reply = collected.replies[0];
    EXPECT_EQ(reply.MAC, kMacA);
    EXPECT_EQ(reply.IP, "127.0.0.1");
    // The port that Feed uses by default, and not the 40001 given for the second device.
    EXPECT_EQ(reply.Port, 40000);
    EXPECT_EQ(reply.Command, "GetNetworkConfig");
    ASSERT_NE(reply.Data, nullptr);
    EXPECT_EQ(reply.Data->GetInteger("Value", 0), 42);
}

TEST_F(DeviceConfigLink, FragmentDisagreeingWithItsRecordIsDropped) {
    const TRequest r = Send({kMacA});
    const std::string body = ReplyBody("GetNetworkConfig", 1, 40);
    const auto d =
        Build(r, ReplyLine(kMacA, body, 2, 0) + ReplyLine(kMacA, body, 2, 1) +
                     ReplyLine(kMacA, body, 2, 1, "longerT") + ReplyLine(kMacA, body, 2, 1, "morefragments"));
    ASSERT_EQ(d.size(), 4u);
    // Opens the record and thereby fixes the address, port, total length and fragment count that
    // later fragments have to repeat.
    Feed(d[0], "127.0.0.1", 40000);
    Feed(d[1], "127.0.0.2", 40000); // other address
    Feed(d[1], "127.0.0.1", 40001); // other port
    Feed(d[2], "127.0.0.1", 40000); // other total length
    Feed(d[3], "127.0.0.1", 40000); // other fragment count
    EXPECT_EQ(r.inner->CompleteReplyCount(), 0u);
    // Still one record: the four mismatches neither opened records of their own nor disturbed the
    // first.
    EXPECT_EQ(m_link->RingCount(), 1);
    // The same bytes that were refused twice complete the reply when they come from the right
    // sender, so it was the address and port that mattered.
    Feed(d[1], "127.0.0.1", 40000);
    EXPECT_EQ(r.inner->CompleteReplyCount(), 1u);
}

TEST_F(DeviceConfigLink, IncompleteReplyExpiresOnTheSixthTickAndTheTimerRunsOnlyWhileNeeded) {
    const TRequest r = Send({kMacA});
    const std::string body = ReplyBody("GetNetworkConfig", 1, 40);
    const auto d =
        Build(r, ReplyLine(kMacA, body, 2, 0) + ReplyLine(kMacA, body, 2, 1) + ReplyLine(kMacB, body, 2, 0));
    // The timer has nothing to expire until a reply is incomplete, and merely sending a request
    // doesn't start it.
    EXPECT_FALSE(m_link->TimerRunning());
    EXPECT_EQ(m_queue->QueueCount(), 0);

    Feed(d[0]);
    EXPECT_TRUE(m_link->TimerRunning());
    EXPECT_EQ(m_queue->QueueCount(), 1);
    for (int tick = 1; tick <= 5; ++tick) {
        // Called by hand while the queue's clock stands still, so the number of ticks is exact.
        // The record survives five and goes with the sixth.
        m_link->TimerTick();
        EXPECT_EQ(m_link->RingCount(), 1) << "after tick " << tick;
    }
    m_link->TimerTick();
    EXPECT_EQ(m_link->RingCount(), 0) << "dropped on the sixth tick";
    EXPECT_FALSE(m_link->TimerRunning());
    EXPECT_EQ(m_queue->QueueCount(), 0) << "an empty ring stops the timer";
    Feed(d[1]); // the rest of the dropped reply starts afresh, and completes nothing
    EXPECT_EQ(r.inner->CompleteReplyCount(), 0u);
    EXPECT_EQ(m_link->RingCount(), 1);
    Feed(d[0]);
    EXPECT_EQ(r.inner->CompleteReplyCount(), 1u);
    EXPECT_FALSE(m_link->TimerRunning()) << "completion emptied the ring";
    EXPECT_EQ(m_queue->QueueCount(), 0);

    // Releasing a request takes its incomplete records out of the ring.
    {
        // Lives only to the closing brace, where its release must remove the record just fed and
        // stop the timer. The first request stays pending, hence the count of 1 at the end.
        const TRequest other = Send({});
        const auto o = Build(other, ReplyLine(kMacB, body, 2, 0));
        Feed(o[0]);
        EXPECT_EQ(m_link->RingCount(), 1);
    }
    EXPECT_EQ(m_link->RingCount(), 0);
    EXPECT_FALSE(m_link->TimerRunning());
    EXPECT_EQ(m_link->PendingRequestCount(), 1);
}

TEST_F(DeviceConfigLink, TimerQueueDrivesTheTicksOnItsClock) {
    const TRequest r = Send({kMacA});
    const auto d = Build(r, ReplyLine(kMacA, ReplyBody("X", 1, 40), 2, 0));
    Feed(d[0]);
    // Each step moves the clock a second; a timer thread that had just measured its wait when the clock
    // moved sees its tick one step later, so the ticks are counted rather than the steps.
    for (int steps = 0; m_link->RingCount() == 1 && steps < 40; ++steps) {
        const uint64_t ticks = m_link->TickCount();
        // One timer period on the queue's clock. If the tick doesn't show within the limit below,
        // the loop simply goes on to the next step; 40 steps bound it should the record never
        // expire.
        m_queueClock->Advance(1000);
        qztest::WaitUntil([&] { return m_link->TickCount() > ticks; }, 200);
    }
    EXPECT_EQ(m_link->RingCount(), 0);
    // The same six ticks as when TimerTick is called directly.
    EXPECT_EQ(m_link->TickCount(), 6u);
    EXPECT_FALSE(m_link->TimerRunning());
}

TEST_F(DeviceConfigLink, RepliesOverUdpFromAnIndependentPeer) {
    const TRequest r = Send({kMacA, kMacB});
    const std::string bodyA = ReplyBody("GetNetworkConfig", 1, 300), bodyB = ReplyBody("GetNetworkConfig", 2);
    TCollected collected;
    std::atomic<bool> done{false};
    // The wait blocks, so it runs on its own thread while this one starts the peer. Its 30 seconds
    // count on m_clock, which stands still, so a timeout can't be what ends it.
    std::thread waiter([&] {
        r.request->WaitForReplies(30, Collect(), &collected);
        done = true;
    });
    // Fragments 2, 0, 1 of device A, then device B in one piece: the wait ends once both have answered,
    // without the clock moving.
    const TPeerResult sent = RunPeer(Job(r,
                                         ReplyLine(kMacA, bodyA, 3, 2) + ReplyLine(kMacA, bodyA, 3, 0) +
                                             ReplyLine(kMacA, bodyA, 3, 1) + ReplyLine(kMacB, bodyB, 1, 0),
                                         m_link->GetPort()));
    ASSERT_EQ(sent.sentFrom.size(), 4u);
    ASSERT_TRUE(qztest::WaitUntil([&] { return done.load(); })) << "the wait did not end";
    waiter.join();
    // Replies are delivered in the order they were completed, and the last fragment of A is sent
    // before B's only one.
    ASSERT_EQ(collected.Count(), 2u);
    EXPECT_EQ(collected.replies[0].MAC, kMacA);
    EXPECT_EQ(collected.replies[0].Data->GetInteger("Value", 0), 1);
    EXPECT_EQ(collected.replies[0].Data->GetString("Pad", ""), std::string(300, 'p'));
    EXPECT_EQ(collected.replies[0].IP, "127.0.0.1");
    EXPECT_EQ(collected.replies[0].Port, sent.sentFrom[0]);
    EXPECT_EQ(collected.replies[1].MAC, kMacB);
    EXPECT_EQ(collected.replies[1].Data->GetInteger("Value", 0), 2);
}

TEST_F(DeviceConfigLink, WaitForRepliesTimeouts) {
    const TRequest r = Send({});
    r.request->WaitForReplies(0, nullptr, nullptr); // without a callback: at once

    // A timeout below 1 counts as one second; a request to all devices collects until then.
    const auto d = Build(r, ReplyLine(kMacA, ReplyBody("X", 1), 1, 0));
    TCollected collected;
    std::atomic<bool> done{false};
    // The waiter's sleeps mark its progress: the first when it begins to wait, the second after it
    // has delivered the reply, the third when 999 ms have passed and the deadline isn't reached.
    // Seeing it asleep before the clock moves makes sure that its start time was taken first; 999
    // + 1 ms then make up exactly the one second.
    const uint64_t sleeps = m_clock->SleepCount();
    std::thread waiter([&] {
        r.request->WaitForReplies(0, Collect(), &collected);
        done = true;
    });
    ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 1));
    Feed(d[0]);
    ASSERT_TRUE(qztest::WaitUntil([&] { return collected.Count() == 1; }));
    ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 2));
    m_clock->Advance(999);
    ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 3));
    EXPECT_FALSE(done.load());
    m_clock->Advance(1);
    ASSERT_TRUE(qztest::WaitUntil([&] { return done.load(); }));
    waiter.join();
    EXPECT_EQ(collected.Count(), 1u);
}

TEST_F(DeviceConfigLink, StopEndsEveryWait) {
    const TRequest r = Send({kMacA});
    TCollected collected;
    std::atomic<bool> done{false};
    const uint64_t sleeps = m_clock->SleepCount();
    std::thread waiter([&] {
        r.request->WaitForReplies(60, Collect(), &collected);
        done = true;
    });
    // Without this the Stop could come before the wait has begun, and the test would only cover
    // the later case below.
    ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 1));
    m_link->Stop();
    ASSERT_TRUE(qztest::WaitUntil([&] { return done.load(); }));
    waiter.join();
    // And every later wait at once.
    r.request->WaitForReplies(60, Collect(), &collected);
    EXPECT_EQ(collected.Count(), 0u);
}

TEST_F(DeviceConfigLink, RaisingCallbackIsLoggedAndTheNextReplyDelivered) {
    DebugLogCapture log;
    const TRequest r = Send({});
    const auto d =
        Build(r, ReplyLine(kMacA, ReplyBody("X", 1), 1, 0) + ReplyLine(kMacB, ReplyBody("X", 2), 1, 0) +
                     ReplyLine({0, 0, 0, 0, 0, 9}, "00", 1, 0)); // a body that is no data tree
    // The unreadable body goes first, so the test also shows that it doesn't keep the two good
    // replies from being delivered.
    Feed(d[2]);
    Feed(d[0]);
    Feed(d[1]);
    // A reply counts as complete once its fragments are there; whether its body can be read as a
    // data tree plays no part yet.
    ASSERT_EQ(r.inner->CompleteReplyCount(), 3u);
    std::vector<TMACAddress> seen;
    m_link->Stop();
    r.request->WaitForReplies(
        5,
        [&](void*, TQZDeviceConfigConnectionRequest_&, const TQZDeviceConfigConnectionReply& reply) {
            seen.push_back(reply.MAC);
            // Only the first delivery throws. Seeing kMacB afterwards proves that the wait carried
            // on, and the unreadable reply never shows up in the list.
            if (seen.size() == 1) throw Exception("callback failed on purpose");
        },
        nullptr);
    EXPECT_EQ(seen, (std::vector<TMACAddress>{kMacA, kMacB}));
    EXPECT_TRUE(log.Contains("callback failed on purpose"));
}

TEST_F(DeviceConfigLink, RequestAndReplyReachTheCommunicationLog) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("devcfg-log-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    QZDebugOptions.CommunicationLog.Enabled = true;
    QZDebugOptions.CommunicationLog.LogDir = dir.string();
    ResetCommunicationLogFiles();
    {
        const TRequest r = Send({kMacA});
        // The vector returned by Build lives until the end of this statement, so its first element
        // stays valid while Feed reads it.
        Feed(Build(r, ReplyLine(kMacA, ReplyBody("GetNetworkConfig", 3), 1, 0))[0], "127.0.0.1", 40000);
        TCollected collected;
        // The request names one device and that device has answered, so the wait ends without a
        // Stop or a move of the clock.
        r.request->WaitForReplies(5, Collect(), &collected);
        EXPECT_EQ(collected.Count(), 1u);
    }
    const std::vector<std::string> files = GetCommunicationLogFiles();
    // The options are global. They are restored before the assertions, because a failing ASSERT
    // leaves the function and would otherwise leave logging switched on for the tests that follow.
    // The checks below need only the file names and not the files.
    QZDebugOptions = TQZDebugOptions{};
    ResetCommunicationLogFiles();
    std::filesystem::remove_all(dir);
    ASSERT_EQ(files.size(), 2u);
    const auto request = std::filesystem::path(files[0]), reply = std::filesystem::path(files[1]);
    EXPECT_EQ(request.parent_path().filename(), "DeviceConfig");
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(request.filename().string().rfind("GetNetworkConfig_REQ_", 0), 0u) << request;
    // The reply's folder names its sender.
    EXPECT_NE(reply.parent_path().filename().string().find("127.0.0.1;40000"), std::string::npos) << reply;
    EXPECT_EQ(reply.filename().string().rfind("GetNetworkConfig_resp_", 0), 0u) << reply;
}

TEST_F(DeviceConfigLink, SetPortKeepsTheActiveState) {
    ASSERT_TRUE(m_link->IsActive());
    // A new port on an active link must leave it active; on the inactive link below the number is
    // merely stored and reported back.
    m_link->SetPort(0);
    EXPECT_TRUE(m_link->IsActive());
    m_link->SetActive(false);
    m_link->SetPort(kDeviceConfigDefaultPort);
    EXPECT_FALSE(m_link->IsActive());
    EXPECT_EQ(m_link->GetPort(), kDeviceConfigDefaultPort);
    m_link->SetMulticastTTL(5);
    EXPECT_EQ(m_link->GetMulticastTTL(), 5);
    // The first address is valid and the second is not. The list must stay empty afterwards, so a
    // partly applied change would be noticed.
    EXPECT_THROW(m_link->SetInterfaces({"127.0.0.1", "not an address"}), Exception);
    EXPECT_TRUE(m_link->GetInterfaces().empty()) << "a failing address leaves the previous sockets";
}

TEST_F(DeviceConfigLink, AdapterLookupsAndTheManager) {
    const int32_t lo = GetInterfaceOfAddress("127.0.0.1");
    ASSERT_GE(lo, 0);
    EXPECT_EQ(lo, int32_t(if_nametoindex(GetAdapterNameOfInterface(lo).c_str())));
    // The address comes from a range reserved for documentation, so no adapter should carry it; -1
    // is the answer for an address without an interface, and the next line shows that -1 in turn
    // gives an empty name.
    EXPECT_EQ(GetInterfaceOfAddress("203.0.113.77"), -1);
    EXPECT_EQ(GetAdapterNameOfInterface(-1), "");
    EXPECT_TRUE(GetAdapterAddresses("no-such-adapter").empty());
    const std::string loName = GetAdapterNameOfInterface(lo);
    const auto loAddresses = GetAdapterAddresses(loName);
    EXPECT_NE(std::find(loAddresses.begin(), loAddresses.end(), "127.0.0.1"), loAddresses.end());

    // A link of its own, because the manager stops it at the end of the scope below.
    auto link = MakeLink({});
    {
        // Binds to the adapter of the host's local address, inactive.
        TQZDeviceConfigManager manager(link);
        EXPECT_FALSE(link->IsActive());
        EXPECT_EQ(link->GetInterfaces(), manager.AdapterAddresses());
        manager.SetAdapter(0, false, loName);
        EXPECT_EQ(manager.AdapterName(), loName);
        EXPECT_EQ(link->GetInterfaces(), loAddresses);
        EXPECT_FALSE(link->IsActive());
    }
    // The manager's end stops the link: a wait ends at once.
    const auto request = link->SendRequest(Targets({kMacA}), "X", nullptr);
    TCollected collected;
    // Returns although the named device never answers and the clock stands still, which is only
    // possible because the link has been stopped.
    request->WaitForReplies(60, Collect(), &collected);
}

// Sending to the group leaves the host unless the route is local; it is tested only where the loopback
// interface carries multicast, with the group joined there.
TEST_F(DeviceConfigLink, SendsTwiceToTheGroupASecondApart) {
    bool loopbackMulticast = false;
    for (const TQZNetAdapter& adapter : GetNetAdapters())
        if (adapter.Loopback && adapter.Multicast && adapter.Up &&
            std::find(adapter.Addresses.begin(), adapter.Addresses.end(), "127.0.0.1") !=
                adapter.Addresses.end())
            loopbackMulticast = true;
    if (!loopbackMulticast)
        GTEST_SKIP()
            << "the loopback interface carries no multicast here; group sending is not tested, so that "
               "nothing leaves the host";
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    const int on = 1;
    setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kDeviceConfigGroupPort);
    inet_pton(AF_INET, kDeviceConfigGroup, &address.sin_addr);
    ip_mreq membership{};
    inet_pton(AF_INET, kDeviceConfigGroup, &membership.imr_multiaddr);
    inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    if (bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        // GTEST_SKIP returns from the test, so the socket has to be closed first.
        close(receiver);
        GTEST_SKIP() << "cannot join the group on the loopback interface";
    }
    auto link = MakeLink({"127.0.0.1"});
    link->SetMulticastTTL(0); // never beyond this host
    link->SetActive(true);
    const uint64_t sleeps = m_clock->SleepCount();
    // SendRequest doesn't return until the second send is done, and the pause in between ends only
    // when this thread advances the clock.
    std::thread sender([&] { link->SendRequest(Targets({kMacA}), "GetNetworkConfig", nullptr); });
    pollfd fd{receiver, POLLIN, 0};
    uint8_t buffer[2048];
    // Waits at most five seconds of real time, so a datagram that never comes fails here and is
    // not left to the blocking recv alone.
    EXPECT_EQ(poll(&fd, 1, 5000), 1);
    EXPECT_GT(recv(receiver, buffer, sizeof(buffer), 0), 0);
    // The sender must already be in its pause when the clock moves. A second advanced too early
    // would be lost, and the join would wait for ever.
    ASSERT_TRUE(m_clock->WaitForSleepCount(sleeps + 1)) << "the pause between the sends";
    EXPECT_EQ(link->SentCount(), 1u);
    m_clock->Advance(1000);
    sender.join();
    EXPECT_EQ(link->SentCount(), 2u);
    EXPECT_EQ(poll(&fd, 1, 5000), 1);
    // The buffer holds the first datagram; the second is only seen to arrive. Eight bytes are
    // compared, without the terminating zero.
    EXPECT_EQ(std::memcmp(buffer, "VCCONFIG", 8), 0);
    close(receiver);
}

} // namespace

namespace {

TEST(DeviceConfigProgramLink, StartsInactiveOnTheAdapterOfTheLocalAddress) {
    // A weak pointer observes the link without keeping it alive, so it can tell at the end whether
    // anyone else still does.
    std::weak_ptr<TQZDeviceConfigConnection> released;
    {
        const TQZProgramDeviceConfigLink link = CreateGlobalDeviceConfigConnection();
        ASSERT_NE(link.Connection, nullptr);
        ASSERT_NE(link.Manager, nullptr);
        EXPECT_FALSE(link.Connection->IsActive());
        EXPECT_EQ(link.Connection->GetPort(), kDeviceConfigDefaultPort);
        EXPECT_EQ(link.Connection->GetMulticastTTL(), 2);
        // Empty when no interface carries the host's local address; the manager's adapter name
        // must then be empty too, and there are no addresses to compare.
        const std::string adapter = GetAdapterNameOfInterface(GetInterfaceOfAddress(GetLocalHostAddress()));
        EXPECT_EQ(link.Manager->AdapterName(), adapter);
        if (!adapter.empty()) {
            EXPECT_EQ(link.Connection->GetInterfaces(), GetAdapterAddresses(adapter));
        }
        released = link.Connection;
    }
    // The holder's end releases the link: nothing else keeps it.
    EXPECT_TRUE(released.expired());
}

} // namespace

} // namespace QZDeviceConfigConnection_test
