// Channel messages between two peers on 127.0.0.1: requests matched to answers, error answers, datagrams,
// the pending-request bound, time-outs driven by a manual clock, late and unknown answers, requests sent
// from the reader thread, unanswered inbound requests, answers that cannot be read, the communication log
// and cutting every reader.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "comm/QZTCPChannel.h"
#include "foundation/QZCommunicationLog.h"
#include "foundation/QZDebugLog.h"
#include "foundation/QZExceptionHandler.h"
#include "foundation/QZKeys.h"
#include "foundation/QZServerWait.h"
#include "foundation/QZStreams.h"
#include "tests/comm/CommTestUtils.h"

namespace QZTCPChannel_test {
namespace {

// Channel A and channel B over one socket pair, each with its reader thread.
struct ChannelPair {
    // One registry serves both channels, so its count of registered connections reaches 2 and a
    // single CloseAllConnections cuts both readers.
    TQZCommRegistryPtr Registry = std::make_shared<TQZCommRegistry>();
    IQZTCPChannelPtr A, B;
    std::thread ReaderA, ReaderB;

    // The handlers run on the reader threads, so a test must declare whatever they capture by
    // reference before the pair. The pair is then destroyed first, and its destructor joins the
    // readers while the captured variables still exist.
    explicit ChannelPair(TQZChannelRequestEvent onRequestB, TQZChannelDatagramEvent onDatagramB = nullptr,
                         TQZChannelRequestEvent onRequestA = nullptr) {
        auto pair = MakeSocketPair();
        A = std::make_shared<TQZTCPChannel>(std::make_shared<TQZTCPConnection>(pair.A, nullptr),
                                            std::move(onRequestA), nullptr, Registry);
        B = std::make_shared<TQZTCPChannel>(std::make_shared<TQZTCPConnection>(pair.B, nullptr),
                                            std::move(onRequestB), std::move(onDatagramB), Registry);
        // Each reader captures its own copy of the channel pointer, which keeps the channel alive
        // until RunReader returns.
        ReaderA = std::thread([a = A] { a->RunReader(); });
        ReaderB = std::thread([b = B] { b->RunReader(); });
    }
    // Disconnecting A is enough to stop both readers: B's reader sees the other end of the socket
    // pair close and returns as well. The joinable checks let a test join the readers itself
    // beforehand, since joining a thread twice throws.
    ~ChannelPair() {
        A->Disconnect();
        if (ReaderA.joinable()) ReaderA.join();
        if (ReaderB.joinable()) ReaderB.join();
    }
};

// A channel A with its reader, and a bare connection B that the test reads and writes itself.
struct RawPeer {
    // A's registry: its wait clock measures A's requests.
    TQZCommRegistryPtr Registry = std::make_shared<TQZCommRegistry>();
    IQZTCPChannelPtr A;
    // Nothing reads B in the background, so what A sends stays in the socket until the test calls
    // Read. That lets a test leave a request unanswered, or answer it as late as it likes.
    IQZTCPConnectionPtr B;
    std::thread ReaderA;

    explicit RawPeer(TQZChannelDatagramEvent onDatagramA = nullptr) {
        auto pair = MakeSocketPair();
        A = std::make_shared<TQZTCPChannel>(std::make_shared<TQZTCPConnection>(pair.A, nullptr), nullptr,
                                            std::move(onDatagramA), Registry);
        B = std::make_shared<TQZTCPConnection>(pair.B, nullptr);
        ReaderA = std::thread([a = A] { a->RunReader(); });
    }
    // The join is unconditional, so a test using RawPeer must not join ReaderA itself.
    ~RawPeer() {
        A->Disconnect();
        ReaderA.join();
    }
    // Blocks until a whole packet has arrived and returns it without the packet header: byte 0 is
    // the message kind and, for a request, bytes 1 to 4 are its ID. The check is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    std::vector<uint8_t> Read() {
        std::vector<uint8_t> message;
        EXPECT_TRUE(B->ReadDataPacket(true, kQZNoTimeLimit, message));
        return message;
    }
    // Builds an answer as A's reader takes it: the kind, the ID in four bytes with the lowest
    // first, then the saved tree. ID 258 (0x0102) goes out as 02 01 00 00. The ID is free to
    // choose, so a test can also answer requests that were never made.
    void Answer(uint8_t kind, uint32_t msgID, const IQZDataPtr& tree) {
        std::vector<uint8_t> message = {kind, uint8_t(msgID), uint8_t(msgID >> 8), uint8_t(msgID >> 16),
                                        uint8_t(msgID >> 24)};
        const TBytes body = tree->SaveToBytes();
        message.insert(message.end(), body.begin(), body.end());
        B->Send(message);
    }
};

IQZDataPtr Tree(const std::string& name, int32_t value) {
    IQZDataPtr tree = CreateQZData();
    tree->SetInteger(name, value);
    return tree;
}

// Reverses the byte order written by Answer. The message must hold at least five bytes, as the
// indexing is not checked. Each byte is widened to uint32_t before its shift, because a plain
// uint8_t would be promoted to a signed int and a high byte of 0x80 or more would reach the sign
// bit.
uint32_t MsgIDOf(const std::vector<uint8_t>& m) {
    return uint32_t(m[1]) | uint32_t(m[2]) << 8 | uint32_t(m[3]) << 16 | uint32_t(m[4]) << 24;
}

} // namespace

TEST(QZTCPChannel, RequestWireFormAndMessageIDs) {
    RawPeer peer;
    IQZDataPtr result;
    // SendRequest blocks until its answer is in, so it runs on a thread of its own while the test
    // plays the server.
    std::thread caller([&] { result = peer.A->SendRequest("Ping", nullptr, 10); });
    std::vector<uint8_t> m = peer.Read();
    // Five bytes of kind and ID plus at least one of body; MsgIDOf and subspan(5) below depend on
    // it, so the test stops here if the message is shorter.
    ASSERT_GE(m.size(), 6u);
    EXPECT_EQ(mkRequest, m[0]);
    EXPECT_EQ(0u, MsgIDOf(m));
    IQZDataPtr body = CreateQZData();
    body->LoadFromBytes(std::span<const uint8_t>(m).subspan(5));
    // The body is a list of two items read by position: the command first, then the data tree.
    ASSERT_EQ(2, body->GetCount());
    EXPECT_EQ("Ping", body->GetStringByIndex(0));
    EXPECT_EQ(0, body->GetQZDataByIndex(1)->GetCount()); // no data: an empty nested tree
    peer.Answer(mkResponse, 0, Tree("X", 5));
    // The join comes before result is read, since the caller's thread writes it without a lock.
    caller.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(5, result->GetAsInteger("X"));

    std::thread second([&] { result = peer.A->SendRequest("Ping", Tree("Y", 1), 10); });
    m = peer.Read();
    // IDs count up from 0 on each channel, so the second request carries 1.
    EXPECT_EQ(1u, MsgIDOf(m));
    peer.Answer(mkResponse, 1, CreateQZData());
    second.join();
    // An empty answer still gives the caller a tree, one with no items, and not a null pointer.
    EXPECT_EQ(0, result->GetCount());
}

TEST(QZTCPChannel, LateAndUnknownAnswersChangeNothing) {
    auto clock = std::make_shared<TQZManualClock>();
    RawPeer peer;
    // The clock must be in place before the request is sent, so that the request's wait is
    // measured on it and time moves only through Advance.
    peer.Registry->SetWaitClock(clock);
    std::atomic<bool> timedOut{false};
    // Taken before the caller starts, so that its sleep is sure to be counted as one more than
    // this.
    const uint64_t sleeps = clock->SleepCount();
    std::thread caller([&] {
        try {
            peer.A->SendRequest("Slow", nullptr, 1);
        } catch (const EQZCommTimeout& e) {
            timedOut = std::string(e.what()) == "Operation is timed out.";
        }
    });
    const std::vector<uint8_t> slow = peer.Read();
    // The request has been read, but its caller may not be waiting yet. Advancing the clock before
    // the caller sleeps on it could use up the step without counting towards the time-out.
    ASSERT_TRUE(clock->WaitForSleepCount(sleeps + 1));
    // The time-out is given in seconds and the clock moves in milliseconds: 1 second is 1000, so
    // after 999 the request is still pending and one more ends it.
    clock->Advance(999);
    EXPECT_EQ(1u, peer.A->PendingCount());
    clock->Advance(1);
    caller.join();
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(0u, peer.A->PendingCount()); // a timed-out request leaves the list

    // These three answers are written before the next request's answer on the same stream, so the
    // reader has dealt with them by the time the right one arrives. One of them hitting the new
    // request, or ending the reader, would show in the checks below.
    peer.Answer(mkResponse, MsgIDOf(slow), Tree("Late", 1));
    peer.Answer(mkResponse, 77, Tree("Unknown", 1));
    peer.Answer(mkErrorResponse, 78, CreateQZDataFromException(Exception("stray")));
    IQZDataPtr result;
    std::thread next([&] { result = peer.A->SendRequest("Next", nullptr, kQZInfiniteTimeout); });
    const std::vector<uint8_t> m = peer.Read();
    // The ID of a timed-out request is not handed out again, which is what keeps its late answer
    // from matching a newer request.
    EXPECT_EQ(MsgIDOf(slow) + 1, MsgIDOf(m));
    peer.Answer(mkResponse, MsgIDOf(m), Tree("Right", 2));
    next.join();
    EXPECT_EQ(2, result->GetAsInteger("Right"));
    EXPECT_FALSE(result->Exists("Late"));
}

TEST(QZTCPChannel, PendingRequestsAreBoundedAndFailWhenTheSocketEnds) {
    std::mutex lock;
    std::vector<IQZTCPChannelRequestPtr> kept;
    // Holding the pointer keeps each request open. If the handler let go of it, B would send an
    // unanswered-request error and A's pending count would fall.
    ChannelPair pair([&](const IQZTCPChannelRequestPtr& r) {
        std::lock_guard<std::mutex> guard(lock);
        kept.push_back(r); // kept, never answered
    });
    // Each waiter writes its own slot, so no lock is needed; the slots are read after the joins.
    std::vector<std::string> failures(3);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] {
            // Any error is the waiter's result: none may escape its thread.
            try {
                pair.A->SendRequest("Wait", nullptr, kQZInfiniteTimeout);
            } catch (const std::exception& e) {
                // An exception that leaves a thread's function ends the whole process, so it is
                // turned into text here.
                failures[size_t(i)] = e.what();
            }
        });
    // The bound is filled only once the waiters hold their places in it.
    const bool waiting = qztest::WaitUntil([&] { return pair.A->PendingCount() == 3; });
    EXPECT_TRUE(waiting) << pair.A->PendingCount() << " waiters registered";
    // Without the expected waiters the rest of the test means nothing. Ending the socket lets the
    // threads return so they can be joined, because destroying a joinable std::thread would
    // terminate the process.
    if (!waiting) {
        pair.B->Connection()->Socket()->Disconnect();
        for (auto& t : waiters)
            t.join();
        return;
    }
    // PostRequest does not wait for an answer, so one thread can fill the list: 3 waiters plus
    // 8189 posts make 8192.
    for (size_t i = 3; i < kQZMaxPendingRequests; ++i)
        pair.A->PostRequest("Fill", nullptr);
    EXPECT_EQ(kQZMaxPendingRequests, pair.A->PendingCount());
    try {
        pair.A->PostRequest("OneTooMany", nullptr);
        ADD_FAILURE() << "no error beyond the bound";
    } catch (const Exception& e) {
        EXPECT_STREQ("TQZTCPChannel.SendRequest: Too many requests (8192)", e.what());
    }
    // B's reader must have taken every accepted request before the socket is cut. The count is
    // exactly the bound, since the refused request was never sent.
    EXPECT_TRUE(qztest::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return kept.size() == kQZMaxPendingRequests;
    }));
    pair.B->Connection()->Socket()->Disconnect(); // the socket ends under the waiters
    for (auto& t : waiters)
        t.join();
    for (const auto& f : failures)
        EXPECT_EQ("Not connected.", f);
    // The posted requests leave the list as well, although nobody waits for them.
    EXPECT_EQ(0u, pair.A->PendingCount());
    std::lock_guard<std::mutex> guard(lock);
    kept.clear(); // their unanswered-request errors cannot go out any more; nothing breaks
}

TEST(QZTCPChannel, InboundRequestsAnswersErrorsAndRequestsFromTheReader) {
    std::mutex keptLock; // the kept request is set on B's reader thread and waited for here
    IQZTCPChannelRequestPtr keptForLater;
    // Returns a copy of the pointer taken under the lock, so it can be polled while B's reader
    // sets it.
    const auto kept = [&] {
        std::lock_guard<std::mutex> guard(keptLock);
        return keptForLater;
    };
    ChannelPair pair(
        [&](const IQZTCPChannelRequestPtr& r) {
            const std::string command = r->GetCommand();
            if (command == "Echo") r->SendResponse(r->GetData());
            // The exception leaves the handler, and the channel turns it into an error answer: the
            // caller gets an EQZRemoteException with the class name and the message text.
            if (command == "Raise") throw Exception("boom");
            if (command == "Later") {
                std::lock_guard<std::mutex> guard(keptLock);
                keptForLater = r;
            }
            if (command == "Outer") {
                // On B's reader thread: B's reader must serve its own request's answer.
                IQZDataPtr inner = r->GetChannel()->SendRequest("Inner", nullptr, 10);
                r->SendResponse(inner);
                r->SendResponse(Tree("Twice", 1)); // answered once only
            }
            // "Ignore": neither answered nor kept.
        },
        nullptr,
        [](const IQZTCPChannelRequestPtr& r) {
            // Runs on A's reader thread, which is free because the Outer call waits on the test's
            // thread.
            if (r->GetCommand() == "Inner") r->SendResponse(Tree("V", 42));
        });

    EXPECT_EQ(3, pair.A->SendRequest("Echo", Tree("E", 3), 10)->GetAsInteger("E"));
    EXPECT_EQ(42, pair.A->SendRequest("Outer", nullptr, 10)->GetAsInteger("V"));
    try {
        pair.A->SendRequest("Raise", nullptr, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteException& e) {
        EXPECT_EQ("Exception", e.RemoteClassName());
        EXPECT_EQ("boom", e.RemoteMessage());
    }
    try {
        // The handler returns without answering or keeping the request, so when the last pointer
        // to it goes, an error answer is sent in its place. The caller fails at once and does not
        // sit out its 10 seconds.
        pair.A->SendRequest("Ignore", nullptr, 10);
        ADD_FAILURE();
    } catch (const EQZRemoteQZException& e) {
        EXPECT_EQ(kQZCommReturnWithoutAnswer, e.MessageCode());
        EXPECT_EQ("EQZCommReturnWithoutAnswer", e.RemoteClassName());
        EXPECT_EQ("Request is not answered by the remote host.\r\nThe requested command was Ignore.",
                  std::string(e.what()));
    }
    IQZDataPtr later;
    std::thread caller([&] { later = pair.A->SendRequest("Later", nullptr, 10); });
    ASSERT_TRUE(qztest::WaitUntil([&] { return kept() != nullptr; }));
    EXPECT_FALSE(kept()->IsAnswered());
    // An answer may come from any thread that holds the request, after the handler has long
    // returned. The thread has its own copy of the pointer and is joined on the spot.
    std::thread([r = kept()] { r->SendResponse(Tree("FromElsewhere", 1)); }).join();
    caller.join();
    EXPECT_TRUE(kept()->IsAnswered());
    EXPECT_EQ(1, later->GetAsInteger("FromElsewhere"));
}

TEST(QZTCPChannel, DatagramsReachTheHandlerWithTheirSize) {
    std::atomic<int> size{0};
    std::string command;
    int32_t value = 0;
    ChannelPair pair(nullptr, [&](const IQZTCPChannelDatagramPtr& d) {
        command = d->GetCommand();
        value = d->GetData()->GetAsInteger("D");
        // The size is stored last on purpose. It is atomic, so once the test sees it differ from
        // 0, the plain variables command and value written before it are visible too.
        size = d->GetMessageSize();
    });
    pair.A->SendDatagram("Notify", Tree("D", 8));
    pair.A->SendKeepAlive();
    ASSERT_TRUE(qztest::WaitUntil([&] { return size.load() != 0; }));
    EXPECT_EQ("Notify", command);
    EXPECT_EQ(8, value);
    auto body = std::static_pointer_cast<TQZData>(CreateQZData());
    body->AppendValue(std::string("Notify"));
    body->AppendValue(Tree("D", 8));
    // The size counts the kind byte and the body. Datagrams carry no message ID, so 1 is added and
    // not 5.
    EXPECT_EQ(int32_t(1 + body->SaveToBytes().size()), size.load());
}

// A datagram's tree is built only when its handler asks for it, and then once; its command and values are
// read from its bytes.
TEST(QZTCPChannel, ADatagramsTreeIsBuiltOnlyWhenItsHandlerAsksForIt) {
    std::mutex lock;
    std::vector<std::tuple<std::string, int32_t, int64_t>> seen; // command, N, trees built by the handler
    ChannelPair pair(nullptr, [&](const IQZTCPChannelDatagramPtr& d) {
        // The counter of built trees is shared by the process, so the handler measures the
        // difference across its own work.
        const int64_t before = QZDatagramTreesBuilt();
        const IQZDataPtr values = d->GetDataSkim().Scalars();
        const int32_t n = values->GetInteger("N", -1);
        std::string command = d->GetCommand();
        if (values->GetBoolean("Keep", false)) {
            EXPECT_EQ(d->GetData()->GetInteger("N", -1), n);
            // Both calls must return the same tree; together with a count of 1 this shows that
            // repeated calls do not build it again.
            EXPECT_EQ(d->GetData(), d->GetData());
        }
        std::lock_guard guard(lock);
        seen.emplace_back(std::move(command), n, QZDatagramTreesBuilt() - before);
    });
    const auto datagram = [](int32_t n, bool keep) {
        IQZDataPtr data = CreateQZData();
        data->SetInteger("N", n);
        // Nested records give the tree something that the skim over the top-level values can leave
        // unbuilt.
        data->SetNewQZData("Items")->SetNewQZData("Record")->SetInteger("Sequence", n);
        data->SetBoolean("Keep", keep);
        return data;
    };
    pair.A->SendDatagram("Dropped", datagram(1, false));
    pair.A->SendDatagram("Kept", datagram(2, true));
    pair.A->SendDatagram("Empty", nullptr);
    ASSERT_TRUE(qztest::WaitUntil([&] {
        std::lock_guard guard(lock);
        return seen.size() == 3;
    }));
    using TSeen = std::tuple<std::string, int32_t, int64_t>;
    // Dropped reads N = 1 and builds nothing, Kept builds one tree despite three GetData calls,
    // and Empty has no data, so N falls back to -1 and Keep to false.
    EXPECT_EQ(seen, (std::vector<TSeen>{{"Dropped", 1, 0}, {"Kept", 2, 1}, {"Empty", -1, 0}}));
}

// The reader reads the next message into the bytes of the one before once nothing refers to them: a datagram
// its handler kept (queued for another thread) keeps its own bytes whatever is read after it, and builds its
// tree from them however late; larger and smaller messages follow one another.
TEST(QZTCPChannel, ADatagramItsHandlerKeptKeepsItsBytesWhileLaterOnesAreRead) {
    constexpr int kCount = 24;
    std::mutex lock;
    std::vector<IQZTCPChannelDatagramPtr> kept;
    std::atomic<int> handled{0};
    ChannelPair pair(nullptr, [&](const IQZTCPChannelDatagramPtr& d) {
        if (d->GetDataSkim().Scalars()->GetBoolean("Keep", false)) {
            std::lock_guard guard(lock);
            kept.push_back(d);
        }
        // Counted after the push, so when the test sees 24 the list of kept datagrams is complete.
        ++handled;
    });
    // The sizes jump up and down within 1000 to 90999 bytes: n = 11 gives 1000 + 87109 = 88109,
    // while n = 12 wraps round to 1000 + 5028 = 6028. Reused memory thus meets both growing and
    // shrinking messages.
    const auto sizeOf = [](int n) { return 1000 + (n * 7919) % 90000; };
    for (int n = 0; n < kCount; ++n) {
        IQZDataPtr data = CreateQZData();
        data->SetInteger("N", n);
        data->SetBoolean("Keep", n % 3 == 0);
        // Every byte holds n, so bytes overwritten by a later message would show. The temporary
        // vector lives until the call has returned.
        data->SetRawDataFromBuffer("Bytes", std::vector<uint8_t>(size_t(sizeOf(n)), uint8_t(n)).data(),
                                   sizeOf(n));
        pair.A->SendDatagram("Frame", data);
    }
    ASSERT_TRUE(qztest::WaitUntil([&] { return handled.load() == kCount; }));
    std::lock_guard guard(lock);
    // Every third of the 24 is kept: 0, 3 and so on up to 21, which makes 8.
    ASSERT_EQ(kept.size(), size_t(kCount / 3));
    for (size_t i = 0; i < kept.size(); ++i) {
        // Datagrams are handled in the order sent, so entry i is number 3 * i.
        const int n = int(i) * 3;
        SCOPED_TRACE(n);
        const IQZDataPtr data = kept[i]->GetData();
        EXPECT_EQ(data->GetInteger("N", -1), n);
        const IQZMemPtr bytes = data->GetAsRawData("Bytes");
        ASSERT_EQ(bytes->GetSize(), sizeOf(n));
        EXPECT_EQ(std::count(bytes->GetPtr(), bytes->GetPtr() + bytes->GetSize(), uint8_t(n)), sizeOf(n));
    }
}

// A datagram whose records cannot be read still shows its values; building its tree fails that handler
// alone. One whose top level does not hold never reaches a handler. The reader reads on after both.
TEST(QZTCPChannel, ADatagramWhoseRecordsCannotBeReadFailsOnlyTheHandlerThatBuildsIt) {
    std::mutex lock;
    std::vector<std::pair<bool, bool>> seen; // "Last" read from the bytes, the tree built
    RawPeer peer([&](const IQZTCPChannelDatagramPtr& d) {
        const bool last = d->GetDataSkim().Scalars()->GetBoolean("Last", false);
        bool built = true;
        // Catches just the data error, so that the handler can go on and record that the tree was
        // not built.
        try {
            d->GetData();
        } catch (const EQZDataException&) {
            built = false;
        }
        std::lock_guard guard(lock);
        seen.emplace_back(last, built);
    });
    IQZDataPtr data = CreateQZData();
    data->SetNewQZData("Items")->SetNewQZData("Record")->SetString("Source", "Camera 12");
    data->SetBoolean("Last", true);
    auto tree = std::static_pointer_cast<TQZData>(CreateQZData());
    tree->AppendValue(std::string("PlaybackData"));
    tree->AppendValue(data);
    const TBytes good = tree->SaveToBytes();
    TBytes bad = good;
    const std::string name = "Source";
    // The length byte of an item's name stands right before the name, so finding the name gives
    // the byte to spoil. The total size stays the same, which leaves the command and the top-level
    // items readable and breaks the nested record alone.
    const auto at = std::search(bad.begin(), bad.end(), name.begin(), name.end());
    ASSERT_NE(at, bad.end());
    *(at - 1) = 200; // the record's item claims a name longer than what is left
    // Writes a datagram by hand, a kind byte followed by the body, and can cut the body short.
    const auto send = [&](const TBytes& body, size_t length) {
        std::vector<uint8_t> message = {mkDatagram};
        message.insert(message.end(), body.begin(), body.begin() + std::ptrdiff_t(length));
        peer.B->Send(message);
    };
    send(bad, bad.size());
    // The command PlaybackData alone is 12 characters, so ten bytes of body cannot hold it.
    send(good, 10); // cut inside the command
    send(good, good.size());
    // The good datagram is sent last, so its arrival means that the cut one has already been
    // passed over: two entries, not three.
    ASSERT_TRUE(qztest::WaitUntil([&] {
        std::lock_guard guard(lock);
        return seen.size() == 2;
    }));
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));
}

// Under a flood the readers give free memory back once per interval of bytes read, and never when it is 0.
TEST(QZTCPChannel, ReadersGiveFreeMemoryBackOncePerIntervalOfBytesRead) {
    std::atomic<int> received{0};
    std::atomic<int32_t> messageSize{0};
    ChannelPair pair(nullptr, [&](const IQZTCPChannelDatagramPtr& d) {
        // Stored before the counter is raised, so the size is known once the flood's last message
        // has been counted.
        messageSize = d->GetMessageSize();
        ++received;
    });
    const IQZDataPtr data = CreateQZData();
    const std::vector<uint8_t> bytes(1000, 0x42);
    data->SetRawDataFromBuffer("Frame", bytes.data(), int32_t(bytes.size()));
    // The setter returns the interval it replaces, here the default; 0 turns the trimming off.
    EXPECT_EQ(pair.Registry->SetReaderTrimInterval(0), kQZReaderTrimInterval);
    // Sends count datagrams, waits until all have been handled and returns how many trims took
    // place meanwhile.
    const auto flood = [&](int count) {
        const int64_t before = pair.Registry->ReaderTrimCount();
        const int start = received.load();
        for (int i = 0; i < count; ++i)
            pair.A->SendDatagram("Frames", data);
        EXPECT_TRUE(qztest::WaitUntil([&] { return received.load() == start + count; }));
        return pair.Registry->ReaderTrimCount() - before;
    };
    // Besides checking that 0 gives no trims, this flood supplies the message size from which the
    // next interval is computed.
    EXPECT_EQ(flood(10), 0);
    // An interval of two and a half messages: every third message crosses it.
    pair.Registry->SetReaderTrimInterval(5 * int64_t(messageSize.load()) / 2);
    // Another registry's readers count their own bytes: a flood between them leaves this interval alone.
    {
        std::atomic<int> elsewhere{0};
        ChannelPair other(nullptr, [&](const IQZTCPChannelDatagramPtr&) { ++elsewhere; });
        other.Registry->SetReaderTrimInterval(int64_t(messageSize.load()));
        for (int i = 0; i < 4; ++i)
            other.A->SendDatagram("Frames", data);
        EXPECT_TRUE(qztest::WaitUntil([&] { return elsewhere.load() == 4; }));
        // The interval is one message long, so each of the four messages crosses it.
        EXPECT_EQ(other.Registry->ReaderTrimCount(), 4);
    }
    EXPECT_EQ(pair.Registry->ReaderTrimCount(), 0);
    // Nine messages with every third one crossing give three trims.
    EXPECT_EQ(flood(9), 3);
}

TEST(QZTCPChannel, NoopNeverReachesTheCommunicationLog) {
    // The process ID in the name keeps test processes running at the same time out of each other's
    // folder.
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("qzcommlog-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    QZDebugOptions.CommunicationLog.Enabled = true;
    QZDebugOptions.CommunicationLog.LogDir = dir.string();
    ResetCommunicationLogFiles();
    ChannelPair pair([](const IQZTCPChannelRequestPtr& r) { r->SendResponse(nullptr); });
    pair.A->SendRequest("Noop", nullptr, 10);
    pair.A->SendRequest("Status", nullptr, 10);
    // The list is fetched while logging is still set up; the options are global, so the next line
    // puts the defaults back for the tests that follow.
    const auto files = GetCommunicationLogFiles();
    QZDebugOptions = TQZDebugOptions{};
    int status = 0;
    for (const auto& f : files) {
        EXPECT_EQ(std::string::npos, f.find("Noop")) << f;
        if (f.find("Status") != std::string::npos) ++status;
    }
    EXPECT_EQ(2, status); // request and response
    ResetCommunicationLogFiles();
    std::filesystem::remove_all(dir);
}

TEST(QZTCPChannel, CloseAllConnectionsCutsReadersBlockedInARead) {
    ChannelPair pair(nullptr);
    // A connection is cut through the registry, so closing before both are registered could miss
    // one and leave its reader blocked.
    ASSERT_TRUE(qztest::WaitUntil([&] { return pair.Registry->RegisteredCount() == 2; }));
    pair.Registry->CloseAllConnections();
    // The joins are the real check: a reader still blocked in its read would hang the test here.
    // The pair's destructor then finds nothing left to join.
    pair.ReaderA.join();
    pair.ReaderB.join();
    EXPECT_EQ(0u, pair.Registry->RegisteredCount());
    EXPECT_FALSE(pair.A->Connection()->IsConnected());
}

TEST(QZTCPChannel, AnswersWhoseTreesCannotBeReadFailTheirRequestsWithoutADump) {
    const std::filesystem::path base =
        std::filesystem::path(::testing::TempDir()) / ("qzchannel-dumps-" + std::to_string(getpid()));
    std::filesystem::remove_all(base);
    ConvertKeys();
    // Dumps go to a folder of this test's own, so the count at the end sees no others.
    const TQZScopedExceptionHandlerBaseFolder dumpBase(base.string());
    ExceptionHandlerInit(nullptr, nullptr, nullptr, nullptr);
    // A tree whose first item's length field is three bytes short, as a faulty server writes it.
    IQZDataPtr answer = CreateQZData();
    answer->SetInt64("LastEventID", 1000);
    answer->SetInt64("EventCount", 1000);
    TBytes shortLength = answer->SaveToBytes();
    // An item starts with one byte, the length of its name and the name itself; the length of its
    // value follows. LastEventID has 11 characters, so the field is at 2 + 11 = 13.
    const size_t lengthAt = 2 + size_t(shortLength[1]);
    // Makes sure that the offset really points at the length of an 8-byte integer before it is
    // changed to 5.
    ASSERT_EQ(shortLength[lengthAt], 8);
    shortLength[lengthAt] = 5;
    const struct {
        const char* Name;
        std::vector<uint8_t> Tree;
    } rows[] = {
        {"unknown item types", {0xEE, 0xEE, 0xEE}},
        {"a length field a few bytes short", std::vector<uint8_t>(shortLength.begin(), shortLength.end())}};
    {
        // The peer lives in this inner block so that its reader has been joined before the dumps
        // are counted.
        RawPeer peer;
        for (const auto& row : rows)
            for (int i = 0; i < 10; ++i) {
                std::string failure;
                std::thread caller([&] {
                    try {
                        peer.A->SendRequest("Get", nullptr, 10);
                    } catch (const std::exception& e) {
                        // Only the two reading errors count. Any other exception is caught too,
                        // but leaves failure empty, and the check below then fails.
                        if (dynamic_cast<const EQZDataException*>(&e) ||
                            dynamic_cast<const EStreamError*>(&e))
                            failure = e.what();
                    }
                });
                const uint32_t id = MsgIDOf(peer.Read());
                // Two ID bytes are enough: the twenty bad answers use IDs 0 to 19 and the good one
                // after them 20.
                std::vector<uint8_t> message = {mkResponse, uint8_t(id), uint8_t(id >> 8), 0, 0};
                message.insert(message.end(), row.Tree.begin(), row.Tree.end());
                peer.B->Send(message);
                caller.join();
                EXPECT_FALSE(failure.empty()) << row.Name << ": the reading error is the call's";
            }
        // The channel reads on: a good answer after them is taken.
        std::thread caller(
            [&] { EXPECT_EQ(peer.A->SendRequest("Get", nullptr, 10)->GetInteger("V", 0), 7); });
        peer.Answer(mkResponse, MsgIDOf(peer.Read()), Tree("V", 7));
        caller.join();
    }
    size_t dumps = 0;
    // The folder may not exist when no dump was written, and iterating over a missing directory
    // would throw.
    if (std::filesystem::exists(GetExceptionHandlerDumpDir()))
        for (const auto& entry : std::filesystem::directory_iterator(GetExceptionHandlerDumpDir())) {
            (void)entry;
            ++dumps;
        }
    EXPECT_EQ(dumps, 0u) << "an answer that cannot be read is the call's error, not a dump";
    ExceptionHandlerDone();
    std::filesystem::remove_all(base);
}

TEST(QZTCPChannel, TheUIThreadWaitsThroughTheWaiterAndACancelDropsTheLateAnswer) {
    RawPeer peer;
    bool cancel = true;
    std::vector<std::string> waited;
    // SendRequest called on this thread hands its wait to the callback, which steps it until it is
    // finished or gives it up. With cancel set, the first Step(0) finds no answer, reports
    // Pending, and the wait ends as Cancelled.
    const TQZScopedServerWaiter waiter([&](const TQZServerWait& wait) {
        waited.push_back(wait.What);
        TQZServerWaitState state;
        while ((state = wait.Step(cancel ? 0 : 10)) == TQZServerWaitState::Pending)
            if (cancel) return TQZServerWaitState::Cancelled;
        return state;
    });
    const int64_t cancelsBefore = ServerWaitCancelCount();
    IQZDataPtr call = CreateQZData();
    call->SetString("ComponentID", "EventLog");
    call->SetString("ProcName", "GetEventInfo");
    try {
        peer.A->SendRequest("CallRegisteredProc", call, 300);
        ADD_FAILURE() << "the cancelled call returned";
    } catch (const EQZUserCancelled& e) {
        EXPECT_STREQ(e.what(), "User cancelled.");
    }
    EXPECT_EQ(ServerWaitCancelCount(), cancelsBefore + 1);
    // The answer comes late and is dropped; the next call gets its own.
    peer.Answer(mkResponse, MsgIDOf(peer.Read()), Tree("V", 1));
    cancel = false;
    // This answer follows the late one on the same stream, so the call would return 1 if the late
    // answer had been matched to it.
    std::thread server([&] { peer.Answer(mkResponse, MsgIDOf(peer.Read()), Tree("V", 2)); });
    EXPECT_EQ(peer.A->SendRequest("Get", nullptr, 300)->GetInteger("V", 0), 2);
    server.join();
    // A CallRegisteredProc request is shown to the waiter under its ProcName, and another request
    // under its command.
    EXPECT_EQ(waited, (std::vector<std::string>{"GetEventInfo", "Get"}));
}

TEST(QZTCPChannel, AnAnswerThatStallsHalfwayCutsTheChannelAndFailsEveryWaiter) {
    RawPeer peer; // a fake server: the test writes its bytes itself
    peer.A->Connection()->SetPacketReadTimeout(200);
    std::vector<std::string> failures(2);
    std::vector<std::thread> callers;
    // One caller has no limit and the other 30 seconds. The 10-second bound below therefore shows
    // that the cut ended both waits, not a time-out.
    const uint32_t timeouts[] = {kQZInfiniteTimeout, 30};
    for (size_t i = 0; i < 2; ++i)
        callers.emplace_back([&, i] {
            try {
                peer.A->SendRequest("Call", Tree("I", int32_t(i)), timeouts[i]);
            } catch (const EQZCommunication& e) {
                failures[i] = e.what();
            }
        });
    // The two requests may arrive in either order, so the ID is taken from the one read first.
    // Reading both makes sure that both are pending before the stall begins.
    const uint32_t first = MsgIDOf(peer.Read());
    peer.Read();
    // A header that announces 16 MiB, the start of an answer, then silence with the socket open.
    const std::vector<uint8_t> start = {0xA0, 0x00, 0x00, 0x00, 0x01, mkResponse, uint8_t(first), 0, 0, 0};
    const auto sent = std::chrono::steady_clock::now();
    // Written straight to the socket, because Send would put a header with the true length in
    // front.
    peer.B->Socket()->Write(start);
    for (auto& caller : callers)
        caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    for (const auto& failure : failures)
        EXPECT_EQ("Not connected.", failure);
    EXPECT_EQ(0u, peer.A->PendingCount());
    EXPECT_FALSE(peer.A->Connection()->IsConnected());

    // Every later call fails at once instead of waiting behind the stalled packet.
    const auto later = std::chrono::steady_clock::now();
    try {
        // With no time-out of its own, this call would hang the test if it were allowed to wait.
        peer.A->SendRequest("Later", nullptr, kQZInfiniteTimeout);
        ADD_FAILURE() << "a call went through a cut channel";
    } catch (const EQZCommNotConnected& e) {
        EXPECT_STREQ("Not connected.", e.what());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - later, std::chrono::seconds(1));
}

TEST(QZTCPChannel, ARequestTimesOutOnTheSystemClockWhenNoTestClockIsSet) {
    RawPeer peer;
    ASSERT_FALSE(peer.Registry->WaitClock());
    const auto start = std::chrono::steady_clock::now();
    // Can run on the test's own thread, as nobody has to answer; the unread request stays in the
    // socket until it is read below.
    EXPECT_THROW(peer.A->SendRequest("Silent", nullptr, 1), EQZCommTimeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound is 10 ms under the full second to leave room for clock rounding.
    EXPECT_GE(waited, std::chrono::milliseconds(990));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(0u, peer.A->PendingCount());
    // The late answer finds nothing; the next call still works.
    const uint32_t silent = MsgIDOf(peer.Read());
    peer.Answer(mkResponse, silent, Tree("Late", 1));
    IQZDataPtr result;
    std::thread next([&] { result = peer.A->SendRequest("Next", nullptr, 10); });
    const uint32_t id = MsgIDOf(peer.Read());
    peer.Answer(mkResponse, id, Tree("Next", 2));
    next.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(2, result->GetAsInteger("Next"));
    EXPECT_FALSE(result->Exists("Late"));
}

} // namespace QZTCPChannel_test
