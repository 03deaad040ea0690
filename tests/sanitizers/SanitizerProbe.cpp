// The sanitizer builds' own check that tools/lsan.supp and tools/tsan.supp leave our code reported.
//
// Each case makes one fault of ours in a place where the suppression files once hid it: a leak made in a
// slot, a queued call and a widget's paint (Qt's frames under ours); a race on a list of ours that Qt's
// allocator moves as it grows, on a string of ours read where it was not handed over, on a byte array of
// ours that Qt compares, on our image's pixels that Qt Gui copies, in a call Qt runs for us directly, and in
// a paint that Qt's X11 platform delivers (its event dispatcher's frames under ours). The check
// (check-report.sh) runs each case with the project's suppression file and requires the sanitizer's report
// naming the case's function; the "clean" cases make no fault and must pass, so that the report of a faulty
// case cannot come from Qt's own start-up and shut-down (offscreen, and on an X server: Qt's X11 event reader
// thread ends as the application goes).
//
// Usage: sanitizer_probe <case>   (run with QT_QPA_PLATFORM=offscreen, or xcb for the cases named "x11")

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPainter>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

// The functions a report must name are out of line and outside any namespace, so that each is a frame of
// its own under a name the check can find.

// Leaks: each drops the only pointer to a block of ours.
__attribute__((noinline)) void ProbeLeakInASlot() {
    char* block = new char[4242];
    std::memset(block, 1, 4242);
}
__attribute__((noinline)) void ProbeLeakInAQueuedCall() {
    char* block = new char[4243];
    std::memset(block, 2, 4243);
}
__attribute__((noinline)) void ProbeLeakInAPaint() {
    char* block = new char[4244];
    std::memset(block, 3, 4244);
}

// Races: two threads of ours touch the same memory without any ordering between them.
// The list grows (Qt's allocator moves its block) while another thread reads the block it had.
__attribute__((noinline)) void ProbeRaceOnOurList(QList<int>& list) {
    for (int i = 0; i < 256; ++i)
        list.append(i);
}
__attribute__((noinline)) int ProbeReadOurList(const int* first) {
    return *first;
}
// A string made on one thread is read on another that learnt of it without any ordering. (The maker's own
// frame is not in its stack: the checker names a function by the calls it makes to checked code.)
__attribute__((noinline)) QString* ProbeMakeOurString(std::atomic<const QChar*>& published) {
    auto* text = new QString(64, QLatin1Char('a'));
    published.store(text->constData(), std::memory_order_relaxed);
    return text;
}
__attribute__((noinline)) char16_t ProbeRaceOnOurString(const std::atomic<const QChar*>& published) {
    const QChar* chars = nullptr;
    while (!(chars = published.load(std::memory_order_relaxed)))
        std::this_thread::yield();
    return chars[3].unicode();
}
__attribute__((noinline)) void ProbeRaceOnOurBytes(QByteArray& bytes) {
    bytes[5] = 'x';
}
__attribute__((noinline)) bool ProbeCompareOurBytes(const QByteArray& bytes, const QByteArray& other) {
    return bytes == other;
}
__attribute__((noinline)) void ProbeRaceOnOurPixels(uchar* pixels) {
    pixels[17] = 0x5a;
}
__attribute__((noinline)) void ProbeRaceInADirectCall(int& counter) {
    ++counter;
}
__attribute__((noinline)) void ProbeRaceInAnX11Paint(int& counter) {
    ++counter;
}

namespace {

class TPaintingWidget : public QWidget {
  public:
    explicit TPaintingWidget(std::function<void()> onPaint = {}) : m_onPaint(std::move(onPaint)) {
        resize(64, 48);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::darkGreen);
        painter.drawText(rect(), QStringLiteral("probe"));
        if (m_onPaint) m_onPaint();
    }

  private:
    std::function<void()> m_onPaint;
};

// Shows a widget on the X server and runs the event loop until its first paint has run onPaint; 3 when no
// paint came.
int ShowUntilPainted(QApplication& app, const std::function<void()>& onPaint) {
    bool painted = false;
    TPaintingWidget widget([&] {
        if (!painted && onPaint) onPaint();
        painted = true;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    widget.show();
    QTimer::singleShot(20000, &app, &QCoreApplication::quit); // a bound against a server that never exposes
    app.exec();
    return painted ? 0 : 3;
}

int Clean(QApplication& app) {
    QObject sender;
    QObject::connect(&sender, &QObject::objectNameChanged, &sender, [] {});
    sender.setObjectName(QStringLiteral("clean"));
    QMetaObject::invokeMethod(
        &sender, [] {}, Qt::QueuedConnection);
    app.processEvents();
    TPaintingWidget widget;
    (void)widget.grab();
    // Large enough for Qt's raster engine to split its fills and conversions over Qt's pool: Qt's own
    // hand-overs, which must not be reported.
    QImage large(1600, 1200, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&large);
        painter.fillRect(large.rect(), QColor(10, 20, 30));
        painter.fillRect(QRect(100, 100, 1200, 900), QColor(200, 100, 50, 128));
    }
    const QImage converted = large.convertToFormat(QImage::Format_RGB888);
    return converted.pixelColor(800, 600).red() == 0 && large.pixelColor(0, 0).blue() != 30 ? 1 : 0;
}

int LeakInASlot(QApplication&) {
    QObject sender;
    QObject::connect(&sender, &QObject::objectNameChanged, &sender, [] { ProbeLeakInASlot(); });
    sender.setObjectName(QStringLiteral("leaking"));
    return 0;
}

int LeakInAQueuedCall(QApplication& app) {
    QObject receiver;
    QMetaObject::invokeMethod(
        &receiver, [] { ProbeLeakInAQueuedCall(); }, Qt::QueuedConnection);
    app.processEvents();
    return 0;
}

int LeakInAPaint(QApplication&) {
    TPaintingWidget widget([] { ProbeLeakInAPaint(); });
    (void)widget.grab();
    return 0;
}

int RaceOnOurList(QApplication&) {
    QList<int> list(16, 7);
    list.squeeze();
    const int* first = list.constData();
    std::thread grower([&] { ProbeRaceOnOurList(list); });
    std::thread reader([first] { (void)ProbeReadOurList(first); });
    grower.join();
    reader.join();
    return 0;
}

int RaceOnOurString(QApplication&) {
    std::atomic<const QChar*> published{nullptr};
    QString* text = nullptr;
    std::thread maker([&] { text = ProbeMakeOurString(published); });
    std::thread reader([&] { (void)ProbeRaceOnOurString(published); });
    maker.join();
    reader.join();
    delete text;
    return 0;
}

// Qt's comparison reads the bytes (memcmp, called from Qt Core) while our thread writes them.
int RaceOnOurBytes(QApplication&) {
    QByteArray bytes(64, 'a');
    const QByteArray other(64, 'a');
    std::thread writer([&] { ProbeRaceOnOurBytes(bytes); });
    std::thread reader([&] { (void)ProbeCompareOurBytes(std::as_const(bytes), other); });
    writer.join();
    reader.join();
    return 0;
}

// Qt Gui copies our image's pixels (memcpy, called from Qt Gui) while our thread writes them.
int RaceOnOurPixels(QApplication&) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::black);
    uchar* pixels = image.bits();
    std::thread writer([&] { ProbeRaceOnOurPixels(pixels); });
    std::thread copier([&] { (void)std::as_const(image).copy(); });
    writer.join();
    copier.join();
    return 0;
}

// A call Qt runs at once for us (invokeMethod on the caller's own thread) races with our other thread.
int RaceInADirectCall(QApplication&) {
    QObject receiver;
    int counter = 0;
    std::thread other([&] { ProbeRaceInADirectCall(counter); });
    QMetaObject::invokeMethod(
        &receiver, [&] { ProbeRaceInADirectCall(counter); }, Qt::DirectConnection);
    other.join();
    return 0;
}

// The X11 platform's own threads and hand-overs (its event reader, which ends as the application goes) must
// not be reported.
int CleanOnX11(QApplication& app) {
    return ShowUntilPainted(app, [] {});
}

// A paint that Qt's X11 platform delivers (its dispatcher's and connection's frames under ours) races with
// our other thread.
int RaceInAnX11Paint(QApplication& app) {
    int counter = 0;
    std::thread other([&] { ProbeRaceInAnX11Paint(counter); });
    const int painted = ShowUntilPainted(app, [&] { ProbeRaceInAnX11Paint(counter); });
    other.join();
    return painted;
}

} // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<int(QApplication&)>> cases = {
        {"clean", Clean},
        {"leak-in-a-slot", LeakInASlot},
        {"leak-in-a-queued-call", LeakInAQueuedCall},
        {"leak-in-a-paint", LeakInAPaint},
        {"race-on-our-list", RaceOnOurList},
        {"race-on-our-string", RaceOnOurString},
        {"race-on-our-bytes", RaceOnOurBytes},
        {"race-on-our-pixels", RaceOnOurPixels},
        {"race-in-a-direct-call", RaceInADirectCall},
        {"clean-on-x11", CleanOnX11},
        {"race-in-an-x11-paint", RaceInAnX11Paint},
    };
    const auto found = argc == 2 ? cases.find(argv[1]) : cases.end();
    if (found == cases.end()) {
        std::fprintf(stderr, "usage: %s <case>; cases:", argv[0]);
        for (const auto& [name, run] : cases)
            std::fprintf(stderr, " %s", name.c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    QApplication app(argc, argv);
    return found->second(app);
}
