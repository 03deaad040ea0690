// The walk: the client program as a user meets it. The test server and the client run under their own X
// server with a window manager; the walk logs in through the login dialog and goes through the journeys of
// the step table below with the real pointer and keyboard (xdotool), finding what to click through the
// client's walk hook (client/QZWalkHook.h). Every step leaves a screenshot in the test's output folder
// (tests/walk/walk-output in the build). The walk fails on a message box no step expects and on any
// "Unknown procedure" or "Unknown command" in the test server's log. Playback reads the time code of every
// pane's picture (where the display says the picture lies) against the clock the time line shows.
//
// Steps marked ExpectedToFailUntilMerged wait for a fault mended elsewhere; they are left out unless
// QZ_WALK_ALL_STEPS=1. QZ_WALK_ONLY=<step>,<step> runs only those steps after the login;
// QZ_WALK_DISPLAY=<n> runs the X server on display :n instead of a free one.
#include <gtest/gtest.h>

#include <QColor>
#include <QDate>
#include <QImage>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "tests/support/QZTestTimeCodeReader.h"
#include "tests/walk/WalkClient.h"

namespace {

using namespace walk;
namespace fs = std::filesystem;

const std::string kBin = QZ_BINARY_DIR;

// A step gives up with this; the walk records it and goes on with the next step.
struct TStepFailed {
    std::string What;
};

// The mean colour of a rectangle of a picture and how many of its pixels are near a colour.
struct TArea {
    double R = 0, G = 0, B = 0;
    int Pixels = 0;
};

TArea MeanOf(const QImage& image, QRect rect) {
    TArea area;
    rect = rect.intersected(image.rect());
    for (int y = rect.top(); y <= rect.bottom(); y += 2)
        for (int x = rect.left(); x <= rect.right(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            area.R += qRed(pixel);
            area.G += qGreen(pixel);
            area.B += qBlue(pixel);
            ++area.Pixels;
        }
    if (area.Pixels) {
        area.R /= area.Pixels;
        area.G /= area.Pixels;
        area.B /= area.Pixels;
    }
    return area;
}

// How many distinct colours (to 4 bits a channel) a rectangle holds: a drawn picture has many, a blank
// page or a solid fill few.
int ColourVariety(const QImage& image, QRect rect) {
    std::vector<bool> seen(4096);
    int count = 0;
    rect = rect.intersected(image.rect());
    for (int y = rect.top(); y <= rect.bottom(); y += 2)
        for (int x = rect.left(); x <= rect.right(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            const int key = (qRed(pixel) >> 4) << 8 | (qGreen(pixel) >> 4) << 4 | (qBlue(pixel) >> 4);
            if (!seen[size_t(key)]) {
                seen[size_t(key)] = true;
                ++count;
            }
        }
    return count;
}

// The share of pixels of a rectangle that differ (by more than a tolerance) between two pictures.
double ChangedShare(const QImage& a, const QImage& b, QRect rect) {
    rect = rect.intersected(a.rect()).intersected(b.rect());
    int changed = 0, all = 0;
    for (int y = rect.top(); y <= rect.bottom(); y += 2)
        for (int x = rect.left(); x <= rect.right(); x += 2) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            ++all;
            if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                    std::abs(qBlue(p) - qBlue(q)) >
                48)
                ++changed;
        }
    return all ? double(changed) / all : 0;
}

QRect Rect(const TSpot& spot) {
    return QRect(spot.X, spot.Y, spot.W, spot.H);
}

// What a map view shows: the shares of its pixels that are the site's pale ground, the black sky above the
// horizon, and a camera picture's red.
struct TMapPixels {
    double Ground = 0, Sky = 0, Red = 0;
};

TMapPixels MapPixelsOf(const QImage& image, QRect rect) {
    TMapPixels pixels;
    int all = 0;
    rect = rect.intersected(image.rect());
    for (int y = rect.top(); y <= rect.bottom(); y += 3)
        for (int x = rect.left(); x <= rect.right(); x += 3, ++all) {
            const QRgb p = image.pixel(x, y);
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            pixels.Ground += r > 215 && std::abs(r - g) < 8 && b > r + 3;
            pixels.Sky += r + g + b < 30;
            pixels.Red += r > g + 60 && r > b + 60;
        }
    if (all) pixels.Ground /= all, pixels.Sky /= all, pixels.Red /= all;
    return pixels;
}

// The centre of the map view's menu icon at an index: a row of 32-pixel icons, 40 pixels apart, from 5
// pixels right of the view's left edge, its bottom 6 pixels above the view's.
QPoint MapMenuItem(const QRect& view, int index) {
    return QPoint(view.left() + 21 + 40 * index, view.bottom() - 21);
}

// What a playback pane shows: where its picture lies on the screen and the recorded time of the frame the
// display drew there (from the display's "viewStatus"), and the time code read from the screenshot's pixels
// there (nothing when the picture carries no readable code).
struct TPaneTime {
    int Pane = 0;
    QRect Picture;
    int64_t FrameTime = 0;
    std::optional<int64_t> Code;
};

// The panes of a screen panel's status ("pane <n> rect <left> <top> <width> <height> time <t>", the rectangle
// in the panel's coordinates) read in a screenshot. The reader finds the cells in the scaled picture as in
// the recorded one: their places are shares of the picture's size.
std::vector<TPaneTime> ReadPaneTimes(const QImage& shot, QPoint panel, const std::string& status) {
    static const std::regex kPane(R"(pane (\d+) rect (-?\d+) (-?\d+) (\d+) (\d+) time (-?\d+))");
    std::vector<TPaneTime> panes;
    for (auto it = std::sregex_iterator(status.begin(), status.end(), kPane); it != std::sregex_iterator();
         ++it) {
        const std::smatch& m = *it;
        TPaneTime pane;
        pane.Pane = std::stoi(m[1]);
        pane.Picture =
            QRect(panel.x() + std::stoi(m[2]), panel.y() + std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]));
        pane.FrameTime = std::stoll(m[6]);
        if (shot.rect().contains(pane.Picture))
            pane.Code =
                ReadTestTimeCode(pane.Picture.width(), pane.Picture.height(), [&](int32_t x, int32_t y) {
                    return qGray(shot.pixel(pane.Picture.x() + x, pane.Picture.y() + y));
                });
        panes.push_back(pane);
    }
    return panes;
}

// How far a picture's time code lies behind a clock (milliseconds since 1601, UTC), within half a day either
// way: negative when the picture is later than the clock.
int64_t CodeBehind(int64_t clock, int64_t code) {
    int64_t behind = (TestTimeCodeValue(clock) - code) % kQZTestTimeCodeDay;
    if (behind > kQZTestTimeCodeDay / 2) behind -= kQZTestTimeCodeDay;
    if (behind <= -kQZTestTimeCodeDay / 2) behind += kQZTestTimeCodeDay;
    return behind;
}

// A time of the UTC day as "hh:mm:ss.zzz".
std::string DayTime(int64_t time) {
    const int64_t ms = TestTimeCodeValue(time);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", int(ms / 3600000), int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    return text;
}

std::string DescribePanes(const std::vector<TPaneTime>& panes) {
    std::string text;
    for (const TPaneTime& pane : panes)
        text += "; pane " + std::to_string(pane.Pane) + " shows " +
                (pane.Code ? DayTime(*pane.Code) : "no code") + " (frame " + DayTime(pane.FrameTime) + ")";
    return text;
}

class TClientWalk;

// What each control-centre page shows of the test server's site, by the end of its entry's path in the
// tree (whole entries, the longest end wins). Kind "text": a label, button or item view entry right of the
// tree with that text; "rows": the list right of the tree has a row for each entry (entries ';' apart) with
// exactly these cells ('|' apart; the row is found by its first); "read": the line edit named before "="
// holds the text after it; "boxes": the domain drawing's green site boxes; "map": the map's grey ground drawn
// in the map view; "folder": an entry that only groups others and has no page. An entry the table does not
// know fails the walk.
struct TPageContent {
    const char* Path;
    const char* Kind;
    const char* What;
};
const TPageContent kPageContents[] = {
    {"Sites", "folder", ""},
    {"Test site", "folder", ""},
    {"Second site", "folder", ""},
    {"Test site/Site", "folder", ""},
    {"Site/Site", "read", "SiteNameEdit=Test site"},
    {"Site/Servers", "text", "Test server 1"},
    {"Site/Clients", "text", "Administrator"},
    {"Domain", "boxes", ""},
    // The password page holds nothing of the site's but the right to change the password.
    {"Security", "text", "Old Password:"},
    // Every role and user of the test site (its own and the one inherited from a parent site), each with
    // its origin, type and (a user's) role as the page shows them.
    {"Security/Roles", "rows",
     "Administrators|Full access|Own|Global;Operators|Restricted|Own|Global;Guards|Watch the cameras|Own|Local;"
     "Regional supervisors|From the parent site|Inherited|Global"},
    {"Security/Users", "rows",
     "admin|Administrator|Own|Local|Administrators;operator|Operator|Own|Local|Operators;"
     "guard|Night guard|Own|Local|Guards;regional|Regional supervisor|Inherited|Global|Regional supervisors"},
    {"Event Log", "folder", ""},
    {"Event Log/Test server 1", "text", "Motion detected"},
    {"Event Log/Test server 2", "text", "Motion detected"},
    {"Storage", "text", "550.0 GB"},
    {"Storage/Test server 1", "text", "C:\\Video\\"},
    {"Storage/Test server 2", "text", "E:\\Rec\\"},
    {"Storage Groups", "text", "Default Group (3)"},
    {"Devices", "text", "Entrance encoder"},
    {"Devices/Cameras", "text", "Entrance"},
    {"Devices/Load Balancing", "text", "Test camera Entrance"},
    {"Accessories", "folder", ""},
    {"Accessories/Multi IOs", "text", "Relay box"},
    {"Accessories/Traffic Logger", "text", "Main road"},
    {"Alarm", "folder", ""},
    {"Alarm/Detectors", "text", "Entrance motion"},
    {"Alarm/Partitions", "text", "Yard partition"},
    {"Alarm/Actions", "text", "Text the guard"},
    {"Map", "map", ""},
};

struct TWalkStep {
    const char* Name;
    void (TClientWalk::*Run)();
    // The step meets a fault that is mended on another branch: left out until that is merged (or with
    // QZ_WALK_ALL_STEPS=1).
    bool ExpectedToFailUntilMerged = false;
    const char* Blocker = "";
};

class TClientWalk {
  public:
    explicit TClientWalk(fs::path output) : m_out(std::move(output)) {
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        m_scratch = m_out / "run";
        fs::create_directories(m_scratch / "home");
        fs::create_directories(m_scratch / "exports");
    }
    ~TClientWalk() {
        m_client.Stop();
        Stop(m_server);
        Stop(m_wm);
        Stop(m_xvfb);
    }

    // The X server, the window manager and the test server; false with a reason when one cannot start.
    bool StartEnvironment(std::string& why) {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "ffprobe"})
            if (Run({"sh", "-c", std::string("command -v ") + tool}, {}, m_scratch).Code != 0) {
                why = std::string(tool) + " is not installed (tools/install-deps.sh installs it)";
                return false;
            }
        int fds[2];
        if (::pipe(fds) != 0) return why = "pipe", false;
        std::vector<std::string> xvfb{"Xvfb", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"};
        if (const char* fixed = std::getenv("QZ_WALK_DISPLAY"); fixed && *fixed) {
            xvfb.insert(xvfb.begin() + 1, std::string(":") + fixed);
            m_display = std::string(":") + fixed;
        } else {
            xvfb.insert(xvfb.end(), {"-displayfd", std::to_string(fds[1])});
        }
        m_xvfb = Spawn(xvfb, {}, (m_scratch / "xvfb.log").string(), false, false, fds[1]);
        ::close(fds[1]);
        if (m_display.empty()) {
            std::string number;
            char c;
            while (::read(fds[0], &c, 1) == 1 && c != '\n')
                number += c;
            if (number.empty()) return ::close(fds[0]), why = "Xvfb gave no display", false;
            m_display = ":" + number;
        }
        ::close(fds[0]);
        m_x = {{"DISPLAY", m_display}, {"XAUTHORITY", ""}};
        if (!WaitUntil([&] { return Run({"xdotool", "getdisplaygeometry"}, m_x, m_scratch).Code == 0; }))
            return why = "the X server " + m_display + " did not start", false;
        m_wm = Spawn({"openbox", "--sm-disable"}, m_x, (m_scratch / "openbox.log").string());

        const std::string serverLog = (m_scratch / "testserver.log").string();
        m_serverLog = serverLog;
        m_server = Spawn({kBin + "/qz-testserver", "--port", "0", "--client-config",
                          (m_scratch / "home").string(), "--unanswered-on-signal", "GetEventInfo"},
                         {}, serverLog);
        if (!WaitUntil([&] { return ReadFile(serverLog).find("Listening on") != std::string::npos; }))
            return why = "the test server did not start: " + ReadFile(serverLog), false;
        return true;
    }

    void StartClient() {
        TEnv env = m_x;
        env["QT_QPA_PLATFORM"] = "xcb";
        env["QZ_WALK_HOOK"] = "1";
        env["XDG_DATA_HOME"] = (m_scratch / "home").string();
        env["XDG_STATE_HOME"] = (m_scratch / "state").string();
        m_client.Start({kBin + "/QZClient"}, env, (m_scratch / "client.log").string());
    }

    void RunSteps(const std::vector<TWalkStep>& steps) {
        const bool all =
            std::getenv("QZ_WALK_ALL_STEPS") && std::string(std::getenv("QZ_WALK_ALL_STEPS")) == "1";
        const std::string only = std::getenv("QZ_WALK_ONLY") ? std::getenv("QZ_WALK_ONLY") : "";
        int number = 0;
        for (const TWalkStep& step : steps) {
            ++number;
            m_step = Pad(number) + "-" + step.Name;
            if (!only.empty() && number > 1 &&
                ("," + only + ",").find("," + std::string(step.Name) + ",") == std::string::npos)
                continue;
            if (step.ExpectedToFailUntilMerged && !all) {
                std::printf("[ walk ] %s: switched off until merged (%s)\n", m_step.c_str(), step.Blocker);
                continue;
            }
            std::printf("[ walk ] %s\n", m_step.c_str());
            std::fflush(stdout);
            m_allowedBoxes.clear();
            m_shots = 0;
            bool failed = false;
            try {
                if (!m_client.Alive()) throw TStepFailed{"the client is not running"};
                (this->*step.Run)();
            } catch (const TStepFailed& failure) {
                failed = true;
                ADD_FAILURE() << m_step << ": " << failure.What;
            }
            Shot(failed ? "failed" : "end");
            CheckEventsAndServerLog();
            if (failed) Recover();
        }
    }

    // ---- the steps ----

    // The test server's description has "Auto login" ticked (a login name and its password's digest): the
    // dialog shows the name and the password's placeholder in disabled fields, and Connect is all there is to
    // press.
    void Login() {
        const TSpot password = WaitFind("name", "PasswordEdit");
        Shot("dialog");
        Require(!password.Enabled, "the password field is open: the stored login is not used");
        Require(!WaitFind("name", "LoginNameEdit").Enabled, "the login name field is open");
        Require(m_client.Text("read\tname\tLoginNameEdit") == std::optional<std::string>("admin"),
                "the stored login name is not shown");
        // Eight bullets stand for the stored password.
        std::string placeholder;
        for (int i = 0; i < 8; ++i)
            placeholder += "\xE2\x80\xA2";
        Require(m_client.Text("read\tname\tPasswordEdit") == placeholder,
                "the password field does not show the placeholder");
        Click(WaitFind("name", "OKButton"));
        WaitUntil("the main window after the login", [&] {
            const auto modal = m_client.Text("modal");
            return modal && *modal == "none" && m_client.Find("name", "MainForm");
        });
        // Connected: the status bar names the user.
        WaitFind("text", "admin");
    }

    // The program closed as a user closes it (the window manager's close, the disconnect confirmed) and
    // started again: the stored login logs in again with nothing typed.
    void RestartWithAutoLogin() {
        m_allowedBoxes.push_back("Are you sure to disconnect?");
        Mode("Live Mode");
        Key("alt+F4");
        WaitUntil("the question before the disconnect or the program's end", [&] {
            const auto modal = m_client.Text("modal");
            return !m_client.Alive() || (modal && *modal != "none");
        });
        if (m_client.Alive()) Key("Return");
        WaitUntil("the program's end", [&] { return !m_client.Alive(); });
        const std::optional<int> status = m_client.Ended();
        Require(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
                "the program did not end by itself with code 0");
        m_client.Stop();
        StartClient();
        Login();
    }

    void LiveLayoutAndDrag() {
        Mode("Live Mode");
        ShowProperties();
        Click(WaitFind("text", "Layouts"));
        Click(WaitFind("text", "4 panes"));
        Click(WaitFind("text", "Cameras"));
        // The layout's three panes fill with the site's first cameras; the fourth stays empty.
        const TSpot screen = WaitFind("name", "ScreenPanel");
        const QRect pane(screen.X + screen.W / 2, screen.Y + screen.H / 2, screen.W / 2, screen.H / 2);
        WaitPicture("the empty bottom right pane of the 2 x 2 layout", [&](const QImage& image) {
            return ColourVariety(image, pane.adjusted(20, 20, -20, -20)) <= 3;
        });
        Shot("layout");
        // "Dome", the blue camera, dragged from the tree: its picture fills that pane.
        const auto blue = [&](const QImage& image) {
            const TArea area = MeanOf(image, pane.adjusted(20, 20, -20, -20));
            return area.B > area.R + 40 && area.B > area.G + 40;
        };
        // A drag the X server's pointer grab missed (a busy program) is made once more, as a user would.
        Drag(WaitFind("text", "Dome"), pane.center());
        if (!WaitUntil([&] { return blue(Grab()); }, 10s)) {
            Shot("drag-missed");
            Drag(WaitFind("text", "Dome"), pane.center());
        }
        WaitPicture("the blue camera's picture in the bottom right pane", blue);
    }

    void FullScreenAndBack() {
        Mode("Live Mode");
        const TSpot windowed = WaitFind("name", "MainForm");
        const TSpot display = WaitFind("name", "ScreenPanel");
        const bool navigation = m_client.Find("name", "NavigationPanel").has_value();
        Click(WaitFind("text", "Fullscreen"));
        const auto [width, height] = ScreenSize();
        WaitUntil("the display filling the screen", [&] {
            const auto display = m_client.Find("name", "ScreenPanel");
            return display && display->X <= 0 && display->Y <= 0 && display->X + display->W >= width &&
                   display->Y + display->H >= height;
        });
        const QImage full = Shot("full");
        // No band of the window round the display: the screen's edges show pictures, not one grey.
        const TArea bottom = MeanOf(full, QRect(0, height - 30, width, 30));
        Require(ColourVariety(full, QRect(0, height - 60, width, 60)) > 3 ||
                    bottom.R + bottom.G + bottom.B < 30,
                "the bottom of the screen is a band of the window");
        Key("Escape");
        // Back as it was: the window where and as large as before (maximised or not), the display inside it
        // again with the tool bar, the panels and the status bar round it.
        const auto near = [](const TSpot& a, const TSpot& b, int slack) {
            return std::abs(a.X - b.X) <= slack && std::abs(a.Y - b.Y) <= slack &&
                   std::abs(a.W - b.W) <= slack && std::abs(a.H - b.H) <= slack;
        };
        std::optional<TSpot> form, panel;
        if (!WaitUntil([&] {
                form = m_client.Find("name", "MainForm");
                panel = m_client.Find("name", "ScreenPanel");
                return form && panel && near(*form, windowed, 2) && near(*panel, display, 2);
            }))
            Fail("the window is not back as it was: window " + Describe(windowed) + " now " +
                 (form ? Describe(*form) : "none") + ", display " + Describe(display) + " now " +
                 (panel ? Describe(*panel) : "none"));
        if (navigation) WaitFind("name", "NavigationPanel");
    }

    // Playback Mode entered from Live Mode: the clock stands at the present, and every pane shows the frame
    // recorded last before it (the H.264 camera's too, not its group's key frame); a camera whose recording
    // is paused at the present (the test server's Parking pauses for two minutes from its start) shows none.
    void PlaybackEntry() {
        Mode("Live Mode");
        Mode("Playback Mode");
        WaitFind("name", "QZTimeLine");
        RequirePanesAtClock("on entering Playback Mode");
    }

    void Playback() {
        Mode("Playback Mode");
        const TSpot timeLine = WaitFind("name", "QZTimeLine");
        WaitFind("name", "ChannelCheckBox");
        const TSpot screen = WaitFind("name", "ScreenPanel");
        // The time line's date and time at its top.
        const QRect clock(timeLine.X, timeLine.Y, timeLine.W, 40);
        Shot("page");
        // Play: the pictures and the time move.
        Click(WaitFind("name", "SpeedButton2"));
        const QImage playing = Shot("playing");
        WaitPicture("the played pictures changing", [&](const QImage& image) {
            return ChangedShare(playing, image, Rect(screen)) > 0.0005 &&
                   ChangedShare(playing, image, clock) > 0.002;
        });
        Click(WaitFind("name", "SpeedButton1")); // stop
        // Scrub: the right button dragged down the first channel goes back in time.
        const TSpot channel = WaitFind("name", "ChannelCheckBox");
        const QImage before = Shot("stopped");
        Drag(TSpot{channel.X, channel.Y + 100, channel.W, 10, true, false},
             QPoint(channel.CX(), std::min(timeLine.Y + timeLine.H - 40, channel.Y + 300)), 3);
        WaitPicture("the time line at another time after the scrub",
                    [&](const QImage& image) { return ChangedShare(before, image, clock) > 0.002; });
        Shot("scrubbed");
        RequirePanesAtClock("after the scrub");
        // The calendar: yesterday, then today again.
        const QDate today = QDate::currentDate();
        for (const QDate day : {today.addDays(-1), today}) {
            const QImage shown = Grab();
            Click(WaitFind("text", std::to_string(day.day())));
            WaitPicture("the time line on the chosen day",
                        [&](const QImage& image) { return ChangedShare(shown, image, clock) > 0.002; });
            Shot("calendar-" + day.toString(Qt::ISODate).toStdString());
        }
        PlaybackEvents(clock);
    }

    // Events: the cameras' channels unticked, a detector of "Dome" ticked in the camera tree; its channel
    // joins the time line with its marks, its events fill the playback alarm list, and "Previous event" and
    // "Next event" move the time from event to event.
    void PlaybackEvents(const QRect& clock) {
        int channels = 0;
        std::vector<int> unticked;
        for (; m_client.Find("name", "ChannelCheckBox", channels); ++channels)
            if (const auto box = m_client.Find("name", "ChannelCheckBox", channels); box && box->Checked) {
                ClickChannelBox(channels, false);
                unticked.push_back(channels);
            }
        Require(channels > 0, "the time line has no channel");
        ShowProperties();
        SelectTab("Cameras");
        Click(WaitFind("text", "Dome"));
        Key("Right"); // expands it
        const TSpot detector = WaitFind("text", "Highway traffic");
        Require(detector.W >= 60, "the detector's name is cut in the camera tree");
        Click(detector);
        Key("space");
        WaitUntil("the detector's channel on the time line",
                  [&] { return bool(m_client.Find("name", "ChannelCheckBox", channels)); });
        WaitIdle();
        Shot("detector-ticked");
        // "Previous event" twice, then "Next event": the clock may stand after the last event, where there is
        // no next one, so the next event is the one the first step went to.
        int previous = 0;
        for (const char* button : {"SpeedButton5", "SpeedButton5", "SpeedButton6"}) {
            const QImage before = Grab();
            Click(WaitFind("name", button));
            WaitPicture(std::string("the time line at another time after ") + button,
                        [&](const QImage& image) { return ChangedShare(before, image, clock) > 0.002; });
            Shot(button == std::string("SpeedButton5") ? "previous-event-" + std::to_string(++previous)
                                                       : std::string("next-event"));
        }
        // The cameras' channels ticked again (also for the steps after this one), then Play: it plays from
        // the clock's time, so the clock moves and the pictures with it.
        for (const int n : unticked)
            if (const auto box = m_client.Find("name", "ChannelCheckBox", n); box && !box->Checked)
                ClickChannelBox(n, true);
        WaitIdle();
        const TSpot screen = WaitFind("name", "ScreenPanel");
        const QImage stepped = Shot("channels-ticked-again");
        RequirePanesAtClock("after the event steps");
        Click(WaitFind("name", "SpeedButton2"));
        WaitPicture("the clock and the pictures moving after the event steps", [&](const QImage& image) {
            return ChangedShare(stepped, image, clock) > 0.002 &&
                   ChangedShare(stepped, image, Rect(screen)) > 0.0005;
        });
        RequirePanesFollowClock("playing after the event steps");
        Require(!m_client.Find("text",
                               "Playback stopped. End of records or may have run out of network bandwidth."),
                "the playback stopped at the end of the records after the event steps");
        Shot("played-after-steps");
        Click(WaitFind("name", "SpeedButton1")); // stop
        RequirePanesAtClock("stopped after playing");
    }

    // Clicks the n-th channel check box of the time line once the program is idle and waits until it shows
    // ticked (or unticked). The box's click relocates the playback, a wait for the servers during which the
    // program drops clicks, so the next click waits for its end: a click sent into it would be lost.
    void ClickChannelBox(int n, bool ticked) {
        WaitIdle();
        Click(WaitFind("name", "ChannelCheckBox", kHangGuard, n));
        const std::string what =
            std::string("channel box ") + std::to_string(n) + (ticked ? " ticked" : " unticked");
        WaitUntil(what, [&] {
            const auto box = m_client.Find("name", "ChannelCheckBox", n);
            return box && box->Checked == ticked;
        });
        WaitIdle();
    }

    // The playback clock's time as the time line reports what it shows (milliseconds since 1601, UTC).
    std::optional<int64_t> ClockTime() {
        const auto status = m_client.Text("status\tname\tQZTimeLine");
        std::string word;
        int64_t time = 0;
        std::istringstream in(status.value_or(""));
        if (!(in >> word >> time) || word != "time") return std::nullopt;
        return time;
    }

    // The panes' times in a fresh screenshot, with the clock asked just before and just after it.
    struct TPaneReading {
        int64_t ClockBefore = 0, ClockAfter = 0;
        std::vector<TPaneTime> Panes;
        std::string Text() const {
            return "clock " + DayTime(ClockBefore) +
                   (ClockAfter != ClockBefore ? ".." + DayTime(ClockAfter) : "") + DescribePanes(Panes);
        }
    };
    std::optional<TPaneReading> ReadPanes() {
        const auto panel = m_client.Find("name", "ScreenPanel");
        const auto before = ClockTime();
        const QImage shot = Grab();
        const auto after = ClockTime();
        const auto status = m_client.Text("status\tname\tScreenPanel");
        if (!panel || !before || !after || !status) return std::nullopt;
        return TPaneReading{*before, *after, ReadPaneTimes(shot, QPoint(panel->X, panel->Y), *status)};
    }

    // The test server records a frame every 200 ms and pauses each camera's recording for 2 minutes now and
    // then; while the clock is in such a pause the camera's pane keeps the last frame before it.
    static constexpr int64_t kRecordedFrameMs = 200;
    static constexpr int64_t kRecordingPauseMs = 2 * 60 * 1000;
    // While playing, the clock shows whole seconds only: the pictures run up to a second ahead of it.
    static constexpr int64_t kClockStepMs = 1000;
    static constexpr int64_t kPlayLagMs = 1000;

    // Stopped: every pane that shows a picture shows the clock's time. The clock shows whole seconds, and a
    // stop may stand anywhere in the second it shows (a scrub ends at the second's last millisecond, an event
    // step at the event's): a pane shows a frame recorded in that second or within the second before it,
    // never a later one. (A stop more than a second after a camera's last frame finds no recording there: its
    // pane shows no picture.) The picture is the frame the display says it drew. A pane showing another time
    // than the clock fails.
    void RequirePanesAtClock(const std::string& when) {
        std::string last = "no reading";
        const bool shown = WaitUntil([&] {
            const auto reading = ReadPanes();
            if (!reading) return false;
            last = reading->Text();
            if (reading->ClockBefore != reading->ClockAfter) return false; // still moving
            int read = 0;
            for (const TPaneTime& pane : reading->Panes) {
                if (!pane.Code) continue;
                ++read;
                const int64_t second = reading->ClockBefore - reading->ClockBefore % kClockStepMs;
                const int64_t behind = CodeBehind(second, *pane.Code);
                if (behind <= -kClockStepMs || behind > kClockStepMs) return false;
                // The picture drawn is the frame the display says it drew.
                if (*pane.Code != TestTimeCodeValue(pane.FrameTime)) return false;
            }
            return read > 0;
        });
        std::printf("[ walk ] panes %s: %s\n", when.c_str(), last.c_str());
        std::fflush(stdout);
        Require(shown, "the playback panes do not show the clock's time " + when + ": " + last);
    }

    // Playing: the clock moves on, and with it every pane that shows a picture: never more than the clock's
    // second ahead of it, at most a second behind (or held at the last frame before its camera's recording
    // pause), until every pane is in step with it and every picture has moved on with it.
    void RequirePanesFollowClock(const std::string& when) {
        std::optional<TPaneReading> first;
        std::string fault, last = "no reading";
        const bool moved = WaitUntil([&] {
            const auto reading = ReadPanes();
            if (!reading) return false;
            last = reading->Text();
            if (!first) first = reading;
            int inStep = 0, read = 0;
            for (const TPaneTime& pane : reading->Panes) {
                if (!pane.Code) continue;
                ++read;
                const int64_t ahead = -CodeBehind(reading->ClockAfter, *pane.Code);
                const int64_t behind = CodeBehind(reading->ClockBefore, *pane.Code);
                if (ahead > kClockStepMs + kRecordedFrameMs || behind > kRecordingPauseMs + kPlayLagMs) {
                    fault = "pane " + std::to_string(pane.Pane) + " does not follow the clock: " + last;
                    return true;
                }
                inStep += behind <= kPlayLagMs;
            }
            if (read == 0 || inStep < read) return false;
            if (reading->ClockBefore - first->ClockAfter < 3 * kClockStepMs) return false;
            // Every picture moved on with the clock: each pane of the first reading shows a time seconds
            // later.
            for (const TPaneTime& earlier : first->Panes) {
                if (!earlier.Code) continue;
                const auto pane = std::find_if(reading->Panes.begin(), reading->Panes.end(),
                                               [&](const TPaneTime& p) { return p.Pane == earlier.Pane; });
                if (pane == reading->Panes.end() || !pane->Code ||
                    CodeBehind(*pane->Code, *earlier.Code) < 2 * kClockStepMs)
                    return false;
            }
            return true;
        });
        std::printf("[ walk ] panes %s: %s\n", when.c_str(), last.c_str());
        std::fflush(stdout);
        Require(fault.empty(), fault + " (" + when + ")");
        Require(moved, "the playback panes do not follow the clock " + when + ": first " +
                           (first ? first->Text() : "none") + ", last " + last);
    }

    void ExportFromTimeLine() {
        Mode("Playback Mode");
        WaitFind("name", "QZTimeLine");
        // The H.264 camera's channel ("Parking", the second), then Export, then two times on it: the range.
        WaitFind("name", "ChannelCheckBox");
        const auto channel = m_client.Find("name", "ChannelCheckBox", 1);
        Require(channel.has_value(), "the time line has no second channel");
        const QPoint first(channel->CX(), channel->Y + channel->H + 120);
        OpenExportDialog(first, 20);
        Shot("dialog");
        // The output file through the file dialog of the "..." button.
        const std::string target = (m_scratch / "exports" / "walk.avi").string();
        ChooseExportFile(target);
        Click(WaitFind("name", "OkButton"));
        // The end: the program offers to show the file. How long the export takes depends on the machine's
        // speed; its progress is what it has written to the export folder, and the walk gives up only when
        // that stood still for the hang guard's bound.
        m_allowedBoxes.push_back("Would you like to view now?");
        const auto exportEnded = [&] {
            const std::vector<std::string> events = m_client.Events();
            return std::any_of(
                events.begin() + std::ptrdiff_t(m_eventsSeen), events.end(),
                [](const std::string& event) { return event.find("view now") != std::string::npos; });
        };
        const auto written = [&] {
            int64_t bytes = 0;
            std::error_code error;
            for (const auto& entry : fs::recursive_directory_iterator(m_scratch / "exports", error))
                if (entry.is_regular_file(error)) bytes += int64_t(entry.file_size(error));
            return bytes;
        };
        if (!qztest::WaitRunningProgressing(
                exportEnded, written, [] { std::this_thread::sleep_for(200ms); }, qztest::kHangGuardMs))
            Fail("no end of the export: " + std::to_string(written()) + " bytes written");
        Click(WaitFind("text", "No"));
        WaitIdle();
        Require(!ExportedFiles().empty(), "the export reports success but wrote no file to " + target);
        for (const fs::path& file : ExportedFiles()) {
            const TRun probe =
                Run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_tag_string,nb_read_packets", "-of", "csv=p=0", file.string()},
                    {}, m_scratch);
            Require(probe.Code == 0 && probe.Output.find("QRV1") != std::string::npos,
                    "ffprobe does not read " + file.string() + " as QRV1 video: " + probe.Output);
            const fs::path frames = m_scratch / ("decoded-" + file.stem().string());
            const TRun decode =
                Run({kBin + "/qz-qrv1-decode", file.string(), frames.string()}, {}, m_scratch);
            Require(decode.Code == 0 && decode.Output.find("answered") == std::string::npos,
                    "the QRV1 decoder does not read " + file.string() + " whole: " + decode.Output);
            const auto count = std::distance(fs::directory_iterator(frames), fs::directory_iterator());
            Require(count > 0 &&
                        std::to_string(count) == Trim(probe.Output.substr(probe.Output.find(',') + 1)),
                    "decoded " + std::to_string(count) + " frames of " + probe.Output);
            const TRun width = Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=width", "-of", "csv=p=0", file.string()},
                                   {}, m_scratch);
            Require(Trim(width.Output) == "1280",
                    "the export is not of the H.264 camera (1280 wide): " + width.Output);
            RequireWholeFirstFrame(frames);
            const TRun rate = Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=r_frame_rate", "-of", "csv=p=0", file.string()},
                                  {}, m_scratch);
            int num = 0, den = 0;
            Require(std::sscanf(rate.Output.c_str(), "%d/%d", &num, &den) == 2 && num > 0 && den > 0,
                    "no frame rate of the export: " + rate.Output);
            // The size of each chunk: a record of the time alone is the file's smallest.
            const TRun packets = Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=size", "-of", "csv=p=0", file.string()},
                                     {}, m_scratch);
            std::vector<int64_t> sizes;
            std::istringstream lines(packets.Output);
            for (std::string line; std::getline(lines, line);)
                if (!Trim(line).empty()) sizes.push_back(std::stoll(Trim(line)));
            Require(int64_t(sizes.size()) == count, "ffprobe lists " + std::to_string(sizes.size()) +
                                                        " chunks of " + std::to_string(count) + " frames");
            RequireRecordedTimes(frames, int(count), int64_t(std::lround(1000.0 * den / num)), sizes);
        }
    }

    // Export on the time line: the range from the point first to span pixels below it, then the dialog.
    void OpenExportDialog(const QPoint& first, int span) {
        Click(first);
        Click(WaitFind("name", "ExportButton"));
        Click(first);
        Click(QPoint(first.x(), first.y() + span));
        WaitFind("name", "ExportVideoForm");
    }
    // The export dialog's output file, chosen through the file dialog of its "..." button.
    void ChooseExportFile(const std::string& target) {
        Click(WaitFind("name", "OutputFileButton"));
        WaitUntil("the file dialog", [&] {
            const auto modal = m_client.Text("modal");
            return modal && modal->find("FileDialog") != std::string::npos;
        });
        Key("ctrl+a");
        Xdo({"type", "--delay", "5", target});
        Key("Return");
        WaitUntil("the chosen file in the export dialog",
                  [&] { return m_client.Text("read\tname\tOutputFileEdit").value_or("") == target; });
    }

    // An export whose test server is killed half-way and started again: the end says the export is
    // incomplete and names the missing span, never that it was successful; the part received is kept.
    void ExportCutByServerRestart() {
        Mode("Playback Mode");
        WaitFind("name", "QZTimeLine");
        // The channels come back one by one after the step before: wait for the second one itself.
        const TSpot channel = WaitFind("name", "ChannelCheckBox", kHangGuard, 1);
        // A wider range than the whole export's: long enough to be cut in the middle.
        const QPoint first(channel.CX(), channel.Y + channel.H + 60);
        OpenExportDialog(first, 120);
        const fs::path folder = m_scratch / "exports-cut";
        fs::create_directories(folder);
        const std::string target = (folder / "cut.avi").string();
        ChooseExportFile(target);
        const std::string log = ReadFile(m_serverLog);
        const size_t at = log.find("Listening on 127.0.0.1:");
        Require(at != std::string::npos, "the test server's port is not in its log");
        const std::string port = std::to_string(std::atoi(log.c_str() + at + 23));
        const auto written = [&] {
            int64_t bytes = 0;
            std::error_code error;
            for (const auto& entry : fs::recursive_directory_iterator(folder, error))
                if (entry.is_regular_file(error)) bytes += int64_t(entry.file_size(error));
            return bytes;
        };
        Click(WaitFind("name", "OkButton"));
        WaitUntil("the export's first frames in its file", [&] { return written() > 200000; });
        ::kill(m_server.Pid, SIGKILL);
        ::waitpid(m_server.Pid, nullptr, 0);
        m_server.Pid = -1;
        Shot("server-killed");
        m_allowedBoxes.push_back("Video export is incomplete");
        const auto ended = [&](const char* text) {
            const std::vector<std::string> events = m_client.Events();
            return std::any_of(
                events.begin() + std::ptrdiff_t(m_eventsSeen), events.end(),
                [&](const std::string& event) { return event.find(text) != std::string::npos; });
        };
        WaitUntil("the end of the cut export", [&] { return ended("Video export") || ended("view now"); });
        // Started again on its port, as an operator would.
        const std::string restartedLog = (m_scratch / "testserver-restarted.log").string();
        m_server = Spawn({kBin + "/qz-testserver", "--port", port, "--unanswered-on-signal", "GetEventInfo"},
                         {}, restartedLog);
        m_serverLog = restartedLog;
        m_serverLogSeen = 0;
        Shot("export-cut-box");
        Require(!ended("view now"), "an export cut off by its server's loss reports success");
        Require(
            ended(
                "Video export is incomplete: the camera or its server was lost, and this video is missing:"),
            "the cut export does not say that it is incomplete");
        Click(WaitFind("text", "No"));
        WaitIdle();
        Require(written() > 200000, "the part the server sent before it was killed is not kept");
    }

    // The test server draws every recorded frame with its recorded time in a time code, and records a frame
    // every few hundred milliseconds; the export writes a frame every slot of its frame rate, a slot without
    // a recorded frame repeating the picture before it. So each recorded frame shows first in the slot its
    // time falls in and stays until the next: two recorded frames a recording's step apart show their
    // pictures first exactly (their times apart) / (the slot's length) slots apart, no recorded frame is left
    // out, and no time shows twice apart. Only across a pause of the recording does the export jump on to its
    // next frame. A chunk of its own picture (larger than a record of the time alone) shows a new picture,
    // and a record of the time alone the picture before it: a chunk showing the picture before its own is a
    // decoder's delay.
    void RequireRecordedTimes(const fs::path& frames, int count, int64_t slotMs,
                              const std::vector<int64_t>& sizes) {
        struct TShown {
            int First = 0; // the first frame of the file that shows it
            int64_t Code = 0;
        };
        std::vector<TShown> shown;
        for (int n = 0; n < count; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%05d.png", n);
            const QImage frame = QImage(QString::fromStdString((frames / name).string()))
                                     .convertToFormat(QImage::Format_RGB32);
            const std::optional<int64_t> code =
                ReadTestTimeCode(frame.width(), frame.height(),
                                 [&](int32_t x, int32_t y) { return qGray(frame.pixel(x, y)); });
            Require(code.has_value(), std::string("no time code in the exported ") + name);
            const bool timeOnly = sizes[size_t(n)] == *std::min_element(sizes.begin(), sizes.end());
            Require(n == 0 || timeOnly == (shown.back().Code == *code),
                    std::string("the exported ") + name +
                        (timeOnly ? " is a record of its time alone but shows another picture"
                                  : " is a chunk of its own picture but shows the picture before it"));
            if (shown.empty() || shown.back().Code != *code) shown.push_back({n, *code});
        }
        Require(shown.size() >= 3, "the export shows fewer than three recorded frames");
        const auto apart = [](int64_t from, int64_t to) {
            return (to - from + kQZTestTimeCodeDay) % kQZTestTimeCodeDay;
        };
        // The recording's step: the shortest time between two pictures shown.
        int64_t step = kQZTestTimeCodeDay;
        for (size_t i = 1; i < shown.size(); ++i)
            step = std::min(step, apart(shown[i - 1].Code, shown[i].Code));
        Require(step > 0 && step < 5000, "no steady recording step in the export");
        std::printf("[ walk ] export: %zu recorded frames %lld ms apart in %d frames of %lld ms\n",
                    shown.size(), (long long)step, count, (long long)slotMs);
        Require(shown[1].First <= (step + slotMs - 1) / slotMs, "the export's first picture shows in " +
                                                                    std::to_string(shown[1].First) +
                                                                    " frames, more than a recording step");
        constexpr int64_t kPauseMs = 5000; // the export jumps over a longer pause
        for (size_t i = 1; i < shown.size(); ++i) {
            const int64_t time = apart(shown[i - 1].Code, shown[i].Code);
            const std::string where = "the exported frame-" + std::to_string(shown[i].First);
            Require(time < 3 * 60 * 1000, where + " is not the frame recorded after the one before it");
            if (time > kPauseMs) continue;
            Require(time == step, where + " shows a frame " + std::to_string(time) +
                                      " ms after the picture before it: recorded frames left out");
            // The file may start in the middle of its first picture's slots.
            const int64_t later = shown[i].First - shown[i - 1].First;
            Require(i == 1 || std::llabs(later * slotMs - time) < slotMs,
                    where + " shows its picture " + std::to_string(later) + " frames after the picture " +
                        "before it, " + std::to_string(time) + " ms later in the recording");
        }
    }

    // The first frame of an export decodes whole: a picture (not black), no line of one colour across it
    // (a frame decoded without the frames it is predicted from), and like the frames after it.
    void RequireWholeFirstFrame(const fs::path& frames) {
        const auto frame = [&](int n) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%05d.png", n);
            return QImage(QString::fromStdString((frames / name).string()))
                .convertToFormat(QImage::Format_RGB32);
        };
        const QImage first = frame(0);
        Require(!first.isNull(), "no first frame decoded in " + frames.string());
        fs::copy_file(frames / "frame-00000.png", m_out / (m_step + "-first-frame.png"),
                      fs::copy_options::overwrite_existing);
        const TArea mean = MeanOf(first, first.rect());
        Require(mean.R + mean.G + mean.B > 60 && ColourVariety(first, first.rect()) > 8,
                "the first exported frame is blank");
        // A line of one cyan across the picture, a row or a column, is a frame decoded without the frames it
        // is predicted from.
        const auto cyanLine = [&](bool rows, int at) {
            const int length = rows ? first.width() : first.height();
            const QRgb start = rows ? first.pixel(0, at) : first.pixel(at, 0);
            if (!(qGreen(start) > qRed(start) + 80 && qBlue(start) > qRed(start) + 80)) return false;
            int flat = 0;
            for (int i = 0; i < length; ++i) {
                const QRgb p = rows ? first.pixel(i, at) : first.pixel(at, i);
                flat += std::abs(qRed(p) - qRed(start)) + std::abs(qGreen(p) - qGreen(start)) +
                            std::abs(qBlue(p) - qBlue(start)) <
                        24;
            }
            return flat > length * 8 / 10;
        };
        for (int y = 0; y < first.height(); ++y)
            Require(!cyanLine(true, y),
                    "the first exported frame has a cyan line at row " + std::to_string(y));
        for (int x = 0; x < first.width(); ++x)
            Require(!cyanLine(false, x),
                    "the first exported frame has a cyan line at column " + std::to_string(x));
        const QImage later = frame(5);
        if (!later.isNull())
            Require(ChangedShare(first, later, first.rect()) < 0.3,
                    "the first exported frame differs from the frames after it (garbled)");
    }

    void MapInPane() {
        Mode("Live Mode");
        ShowProperties();
        const TSpot screen = WaitFind("name", "ScreenPanel");
        // The top left pane, whatever the layout.
        const QPoint target(screen.X + screen.W / 4, screen.Y + screen.H / 4);
        Shot("before");
        SelectTab("Maps");
        if (!m_client.Find("text", "Headquarters")) {
            Click(WaitFind("text", "Test site map"));
            Key("Right"); // expands it
        }
        const TSpot map = WaitFind("text", "Headquarters");
        // A drag the X server's pointer grab missed (a busy program) is made once more, as a user would.
        Drag(map, target);
        if (!WaitUntil([&] { return bool(m_client.Find("name", "MapView")); }, 10s)) {
            Shot("drag-missed");
            Drag(WaitFind("text", "Headquarters"), target);
        }
        const QRect view = Rect(WaitFind("name", "MapView"));
        Require(view.contains(target), "the map view is not in the pane the map was dropped on");
        // 3D: the site's pale ground under a black sky; none of the camera's picture left.
        WaitPicture("the map drawn in the pane (3D)", [&](const QImage& image) {
            const TMapPixels pixels = MapPixelsOf(image, view);
            return pixels.Ground > 0.3 && pixels.Sky > 0.05 && pixels.Red < 0.01;
        });
        const QImage threeD = Shot("3d");
        // 2D through "Change View", the second icon of the view's menu row at its bottom left: the ground
        // seen from straight above fills the view.
        Click(MapMenuItem(view, 1));
        WaitPicture("the map drawn in 2D", [&](const QImage& image) {
            const TMapPixels pixels = MapPixelsOf(image, view);
            return pixels.Ground > 0.6 && pixels.Sky < 0.01 && ChangedShare(threeD, image, view) > 0.2;
        });
        const QImage twoD = Shot("2d");
        // The wheel over the view zooms it.
        Xdo({"mousemove", "--sync", std::to_string(view.center().x()), std::to_string(view.center().y()),
             "click", "4", "click", "4", "click", "4"});
        WaitPicture("the 2D map zoomed by the wheel", [&](const QImage& image) {
            return ChangedShare(twoD, image, view) > 0.01 && MapPixelsOf(image, view).Ground > 0.6;
        });
        Shot("zoomed");
        // The whole location: the wheel zooms out until the plan lies inside the view.
        // A busy program takes the wheel's clicks in late: the plan is measured once it has stopped moving,
        // so that no click still waiting shrinks it after the measure (the points below are taken from it).
        const auto settledPlan = [&] {
            QRect last = PlanRect(Grab(), view);
            QRect now;
            WaitUntil("the map to settle after the wheel", [&] {
                Xdo({"sleep", "0.6"});
                now = PlanRect(Grab(), view);
                // Within two pixels: a live picture projected on the plan's edge may move it by one.
                const QRect before = std::exchange(last, now);
                return before.isEmpty() == now.isEmpty() && std::abs(before.left() - now.left()) <= 2 &&
                       std::abs(before.top() - now.top()) <= 2 &&
                       std::abs(before.right() - now.right()) <= 2 &&
                       std::abs(before.bottom() - now.bottom()) <= 2;
            });
            return now;
        };
        QRect plan;
        for (int round = 0; round < 12; ++round) {
            Xdo({"mousemove", "--sync", std::to_string(view.center().x()), std::to_string(view.center().y()),
                 "click", "--repeat", "6", "--delay", "60", "5", "sleep", "0.6"});
            plan = settledPlan();
            if (!plan.isEmpty() && view.adjusted(4, 4, -4, -4).contains(plan)) break;
        }
        Require(!plan.isEmpty() && view.adjusted(4, 4, -4, -4).contains(plan) && plan.width() > 100,
                "the location's plan does not come to lie inside the view when zoomed out");
        // A point of the location in map units on screen: the plan spans 310 x 170 round the origin.
        const auto at = [&](double x, double z) {
            return QPoint(plan.left() + int((x + 155) / 310 * plan.width()),
                          plan.top() + int((85 - z) / 170 * plan.height()));
        };
        // The cameras' footprints, outlined in their dark green, with their live pictures projected on them:
        // coloured pixels on the plan that move from one look to the next.
        const QImage overview = Shot("overview");
        WaitPicture(
            "the cameras' green footprints with their live pictures projected", [&](const QImage& image) {
                const TMapPixels pixels = MapPixelsOf(image, view);
                return FootprintOutlinePixels(image, view) > 40 && SaturatedPixels(image, plan) > 150 &&
                       ChangedShare(overview, image, plan) > 0.0005 && pixels.Ground > 0.05;
            });
        Shot("footprints");
        // The Parking camera, 110 right of the plan's middle and 60 down: the right button opens its fast
        // menu round the pointer (more change there than its own live picture makes).
        const QPoint parking = at(110, -60);
        const QRect ring(parking.x() - 100, parking.y() - 100, 200, 200);
        Xdo({"mousemove", "--sync", std::to_string(parking.x()), std::to_string(parking.y()), "sleep",
             "0.8"});
        const QImage hovered = Grab();
        Xdo({"sleep", "0.5"});
        const double liveChange = ChangedShare(hovered, Grab(), ring);
        Xdo({"click", "3"});
        WaitPicture("the Parking camera's fast menu", [&](const QImage& image) {
            return ChangedShare(hovered, image, ring) > liveChange + 0.03;
        });
        Shot("camera-menu");
        // The menu closes as the pointer leaves it; the building, 60 left of the plan's middle and 40 up, is
        // entered with a click: its levels are drawn.
        const QPoint building = at(-60, 40);
        Require(view.contains(building), "the building is not inside the view");
        Xdo({"mousemove", "--sync", std::to_string(view.left() + 8), std::to_string(view.top() + 8), "sleep",
             "0.8", "mousemove", "--sync", std::to_string(building.x()), std::to_string(building.y()),
             "sleep", "0.8"});
        const QImage site = Grab();
        const auto entered = [&](const QImage& image) {
            return ChangedShare(site, image, view) > 0.2 && MapPixelsOf(image, view).Ground > 0.03;
        };
        Xdo({"click", "1"});
        // A click a busy program missed (the menu still fading under the pointer, the building not yet under
        // the pointer when it looked) is made again, as a user would: the pointer moved off and back onto the
        // building first, so that the program sees it arrive there.
        for (int attempt = 0; attempt < 4 && !WaitUntil([&] { return entered(Grab()); }, 15s); ++attempt) {
            Shot("click-missed");
            MapViewStatus();
            Xdo({"mousemove", "--sync", std::to_string(building.x() + 6), std::to_string(building.y() + 6),
                 "sleep", "0.8", "mousemove", "--sync", std::to_string(building.x()),
                 std::to_string(building.y()), "sleep", "0.8", "click", "1"});
        }
        if (!entered(Grab())) MapViewStatus();
        WaitPicture("the building entered, its levels drawn", entered);
        Shot("building");
        MapViewStatus();
        // "Close Map", the fifth icon: the pane is a pane again.
        Click(MapMenuItem(view, 4));
        WaitUntil("the map view closed", [&] { return !m_client.Find("name", "MapView"); });
    }

    // The map view's own figures (frames drawn, timer ticks, failures, the node shown and hovered), printed
    // where it does not show what it should.
    void MapViewStatus() {
        const auto status = m_client.Text("status\tname\tMapView");
        std::printf("[ walk ] map view: %s\n", status ? status->c_str() : "(no answer)");
        std::fflush(stdout);
    }

    // A map's root view: its grey ground plane with the location's paved yard (a greyish yellow) on it, drawn
    // on the black beyond the plane.
    static bool MapRootDrawn(const QImage& image, QRect view) {
        view = view.intersected(image.rect());
        int plane = 0, black = 0, all = 0;
        for (int y = view.top(); y <= view.bottom(); y += 3)
            for (int x = view.left(); x <= view.right(); x += 3, ++all) {
                const QRgb p = image.pixel(x, y);
                const int r = qRed(p), g = qGreen(p), b = qBlue(p);
                plane += r > 90 && r < 200 && std::abs(r - g) < 10 && r - b > -8 && r - b < 40;
                black += r + g + b < 30;
            }
        return all && plane > all / 20 && black > all / 4;
    }

    // The box of the location plan's pale ground inside the view (empty when there is none).
    static QRect PlanRect(const QImage& image, QRect view) {
        view = view.intersected(image.rect());
        int left = view.right() + 1, top = view.bottom() + 1, right = -1, bottom = -1;
        for (int y = view.top(); y <= view.bottom(); ++y)
            for (int x = view.left(); x <= view.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                const int r = qRed(p), g = qGreen(p), b = qBlue(p);
                if (r > 215 && std::abs(r - g) < 8 && b > r + 3)
                    left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
                    bottom = std::max(bottom, y);
            }
        return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    }
    // Pixels of a camera footprint's outline: its frustum colour halved, a dark green.
    static int FootprintOutlinePixels(const QImage& image, QRect rect) {
        rect = rect.intersected(image.rect());
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += qRed(p) < 40 && qBlue(p) < 40 && qGreen(p) > 45 && qGreen(p) < 110;
            }
        return count;
    }
    // Strongly coloured pixels: a camera picture's, where the plan and the map's models are pale or dull.
    static int SaturatedPixels(const QImage& image, QRect rect) {
        rect = rect.intersected(image.rect());
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                const int high = std::max({qRed(p), qGreen(p), qBlue(p)}),
                          low = std::min({qRed(p), qGreen(p), qBlue(p)});
                count += high - low > 90;
            }
        return count;
    }

    void MapEditorPage() {
        SystemConfiguration();
        const TSpot tree = WaitFind("class", "QTreeView");
        // "Map" under the site; the page's tool bar above its map view.
        Click(WaitFind("text", "Map"));
        WaitFind("text", "Add Location");
        const QRect view = Rect(WaitFind("name", "MapView"));
        Require(view.left() > tree.X + tree.W / 2, "the map view is not on the page right of the tree");
        // The map's grey ground plane drawn on black with the location's paved yard (a greyish yellow) on it,
        // the view's menu row at its bottom left.
        WaitPicture("the map editor drawing its map", [&](const QImage& image) {
            const QRect menu(view.left(), view.bottom() - 40, 160, 40);
            return MapRootDrawn(image, view) && ColourVariety(image, menu) > 8;
        });
        const QImage root = Shot("root");
        // The root view shows the location "Headquarters" in its middle: a click there enters it and its plan
        // is drawn.
        Xdo({"mousemove", "--sync", std::to_string(view.center().x()), std::to_string(view.center().y()),
             "sleep", "0.8", "click", "1"});
        WaitPicture("the location entered from the editor's root view, its plan drawn",
                    [&](const QImage& image) {
                        return ChangedShare(root, image, view) > 0.1 && MapPixelsOf(image, view).Ground > 0.1;
                    });
        Shot("location");
    }

    void ControlCentrePages() {
        Mode("System Configuration");
        const TSpot tree = WaitFind("class", "QTreeView");
        Click(QPoint(tree.X + 40, tree.Y + 10));
        const auto treeFocus = [&] { return FocusedEntry("ControlVST"); };
        WaitUntil("the control centre", [&] { return bool(treeFocus()); });
        TSpot entrySpot;
        const auto remember = [&](const std::string& entry) {
            std::istringstream(entry.substr(entry.find('\t') + 1)) >> entrySpot.X >> entrySpot.Y >>
                entrySpot.W >> entrySpot.H;
        };
        // Every entry of the tree in turn with the keyboard: "+" opens an entry's children, Down goes to the
        // next entry, until Down moves no further. A page may take the focus, also a while after its entry
        // was left (a slow page); a click on the tree's current entry, where the last move went, gives it
        // back.
        const auto treeEntry = [&] {
            if (!treeFocus()) {
                Click(QPoint(entrySpot.X + 30, entrySpot.CY()));
                WaitUntil("the focus back on the control centre tree", [&] { return bool(treeFocus()); });
            }
            const std::string entry = *treeFocus();
            remember(entry);
            return entry;
        };
        // The path of the current entry: the entries above it, told by their indentation.
        std::vector<std::pair<int, std::string>> parents;
        std::vector<std::string> failures;
        std::chrono::milliseconds slowestMove{0};
        int pages = 0;
        for (; pages < 150; ++pages) {
            WaitIdle();
            const std::string entry = treeEntry();
            const std::string name = entry.substr(0, entry.find('\t'));
            while (!parents.empty() && parents.back().first >= entrySpot.X)
                parents.pop_back();
            std::string path;
            for (const auto& parent : parents)
                path += parent.second + "/";
            path += name;
            parents.emplace_back(entrySpot.X, name);
            const std::string problem = PageContentProblem(path, tree);
            if (!problem.empty()) failures.push_back(path + ": " + problem);
            Shot("page-" + std::to_string(pages) + "-" + FileName(name));
            CheckEventsAndServerLog();
            Key("plus");
            WaitIdle();
            // The end of the tree is a Down that moves nothing: the walk waits for the move ten times as long
            // as the slowest move so far took (at least 3 s), so a busy machine's slow moves are never taken
            // for the end.
            bool moved = false;
            for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
                treeEntry();
                const auto pressed = std::chrono::steady_clock::now();
                Key("Down");
                moved = WaitUntil(
                    [&] {
                        const auto now = treeFocus();
                        if (!now || *now == entry) return false;
                        remember(*now);
                        return true;
                    },
                    std::max<std::chrono::milliseconds>(3s, 10 * slowestMove));
                if (moved)
                    slowestMove = std::max(slowestMove, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - pressed));
            }
            if (!moved) break;
        }
        Require(pages > 20, "the control centre shows only " + std::to_string(pages) + " pages");
        std::string all;
        for (const std::string& failure : failures)
            all += "\n  " + failure;
        Require(failures.empty(), "pages without the test server's data:" + all);
    }

    // Empty when the page of the entry at the path shows what the table expects of it (waiting for a page
    // that loads its data), else what is missing.
    std::string PageContentProblem(const std::string& path, const TSpot& tree) {
        const TPageContent* content = nullptr;
        size_t matched = 0;
        for (const TPageContent& row : kPageContents) {
            const std::string end = row.Path;
            if (end.size() > path.size() || end.size() <= matched) continue;
            if (path.compare(path.size() - end.size(), end.size(), end) != 0) continue;
            if (path.size() > end.size() && path[path.size() - end.size() - 1] != '/') continue;
            content = &row;
            matched = end.size();
        }
        if (!content) return "the walk knows nothing this page should show (add it to kPageContents)";
        const std::string kind = content->Kind;
        const std::string what = content->What;
        const QRect page(tree.X + tree.W, tree.Y, ScreenSize().first - tree.X - tree.W, tree.H);
        std::function<bool()> shows;
        std::string missing;
        if (kind == "folder") {
            return {};
        } else if (kind == "text") {
            missing = "no \"" + what + "\" right of the tree";
            shows = [&] {
                for (int n = 0; n < 16; ++n) {
                    const auto spot = m_client.Find("text", what, n);
                    if (!spot) return false;
                    if (spot->X >= page.left() - 2 && spot->Y >= page.top() && spot->Y <= page.bottom())
                        return true;
                }
                return false;
            };
        } else if (kind == "rows") {
            // The row of the list right of the tree found by its first cell, its cells '|' apart; none when
            // the page lists no such entry.
            const auto rowOf = [&](const std::string& first) -> std::optional<std::string> {
                for (int n = 0; n < 16; ++n) {
                    const auto spot = m_client.Find("text", first, n);
                    if (!spot) return std::nullopt;
                    if (spot->X < page.left() - 2 || spot->Y < page.top() || spot->Y > page.bottom())
                        continue;
                    const auto row = m_client.Text("row\ttext\t" + first + "\t" + std::to_string(n));
                    if (!row) continue;
                    std::string cells;
                    std::istringstream columns(*row);
                    for (std::string cell; std::getline(columns, cell, '\t');)
                        cells += (cells.empty() ? "" : "|") + Trim(cell);
                    return cells;
                }
                return std::nullopt;
            };
            shows = [&] {
                std::istringstream entries(what);
                for (std::string entry; std::getline(entries, entry, ';');) {
                    const std::string first = entry.substr(0, entry.find('|'));
                    const auto shown = rowOf(first);
                    if (!shown || *shown != entry) {
                        missing = shown ? "the row \"" + first + "\" shows \"" + *shown + "\", not \"" +
                                              entry + "\""
                                        : "no row \"" + first + "\" right of the tree";
                        return false;
                    }
                }
                return true;
            };
        } else if (kind == "read") {
            const std::string field = what.substr(0, what.find('='));
            const std::string text = what.substr(what.find('=') + 1);
            missing = "the field " + field + " does not hold \"" + text + "\"";
            shows = [&] { return m_client.Text("read\tname\t" + field).value_or("") == text; };
        } else if (kind == "boxes") {
            missing = "no green site box of the domain drawn";
            shows = [&] {
                const QImage image = Grab();
                int green = 0;
                const QRect area = page.intersected(image.rect());
                for (int y = area.top(); y <= area.bottom(); y += 2)
                    for (int x = area.left(); x <= area.right(); x += 2) {
                        const QRgb p = image.pixel(x, y);
                        green += qGreen(p) > 180 && qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 60;
                    }
                return green > 200;
            };
        } else if (kind == "map") {
            missing = "no map ground drawn in the map view";
            shows = [&] {
                const auto view = m_client.Find("name", "MapView");
                if (!view) return false;
                return MapRootDrawn(Grab(), Rect(*view));
            };
        } else {
            return "unknown kind " + kind;
        }
        return WaitUntil(shows) ? std::string() : missing;
    }

    void NewDetectorWizard() {
        Mode("System Configuration");
        Click(WaitFind("text", "Alarm"));
        Key("plus");
        Click(WaitFind("text", "Detectors"));
        WaitIdle();
        const std::string name = "Walk motion";
        Require(!m_client.Find("text", name),
                "a detector \"" + name + "\" is listed before the walk made it");
        Click(WaitFind("text", "Add"));
        WaitFind("name", "AlarmAddDetectorDialog");
        Click(WaitFind("text", "Onboard"));
        Click(WaitFind("text", "Next >"));
        // The cameras that carry onboard detectors are offered.
        Click(WaitFind("text", "Entrance"));
        Shot("device");
        Click(WaitFind("text", "Next >"));
        Click(WaitFind("text", "Motion detector"));
        Shot("class");
        Click(WaitFind("name", "FinishButton"));
        // The new detector's editor, on the chosen camera.
        WaitUntil("the \"Create Motion detector\" dialog", [&] {
            return m_client.Text("modal").value_or("").find("\tCreate Motion detector") != std::string::npos;
        });
        const std::string location = m_client.Text("read\tname\tLocationText").value_or("");
        const std::string device = m_client.Text("read\tname\tDeviceText").value_or("");
        Require(location == "Onboard" && device == "Entrance",
                "the dialog places the detector at \"" + location + "\" on \"" + device + "\"");
        Click(WaitFind("name", "NameEdit"));
        Key("ctrl+a");
        Xdo({"type", "--delay", "10", name});
        WaitUntil("the name typed",
                  [&] { return m_client.Text("read\tname\tNameEdit").value_or("") == name; });
        // A new detector starts disabled; its box is ticked where a user ticks it, on the box itself.
        if (const TSpot check = WaitFind("name", "EnabledCheck"); !check.Checked)
            Click(QPoint(check.X + 8, check.CY()));
        WaitUntil("the detector enabled in the dialog", [&] {
            const auto check = m_client.Find("name", "EnabledCheck");
            return check && check->Checked;
        });
        Shot("dialog");
        // The kind's own page: the block-motion settings on the camera, with its first mask.
        Click(WaitFind("text", "Detector"));
        WaitFind("text", "Mask 1");
        // The camera's live picture fills the page's picture area: many colours, not a blank (white) window.
        const TSpot video = WaitFind("name", "VideoMonitor");
        const QRect picture = QRect(video.X, video.Y, video.W, video.H).adjusted(8, 8, -8, -8);
        WaitPicture("the camera's live picture on the detector page",
                    [&](const QImage& image) { return ColourVariety(image, picture) > 8; });
        Shot("settings");
        Click(WaitFind("text", "General"));
        Click(WaitFind("text", "OK"));
        WaitIdle();
        // The list shows it, enabled, on the camera, onboard.
        const TSpot row = WaitFind("text", name);
        Require(row.Checked, "the new detector is listed disabled");
        const std::vector<std::string> cells = RowOf(name);
        std::string shown;
        for (const std::string& cell : cells)
            shown += " | " + cell;
        for (const char* expected : {"Onboard", "Entrance", "Motion detector"})
            Require(std::find(cells.begin(), cells.end(), expected) != cells.end(),
                    "the new detector's row has no \"" + std::string(expected) + "\":" + shown);
    }

    // A region drawn on a motion detector with the real pointer is saved and drawn again when the detector
    // is opened once more; then it is deleted again, so the site is as it was.
    void DetectorRegion() {
        SystemConfiguration();
        if (!m_client.Find("text", "Detectors")) {
            Click(WaitFind("text", "Alarm"));
            Key("plus");
        }
        Click(WaitFind("text", "Detectors"));
        WaitIdle();
        // The seeded camera detectors as a real server reports them: a state, and the camera they sit on.
        const struct {
            const char* Detector;
            const char* Camera;
        } seeded[] = {{"Entrance motion", "Entrance"}, {"Hall motion", "Dome"}, {"Gate plates", "Parking"}};
        for (const auto& s : seeded) {
            WaitUntil(std::string("the row of \"") + s.Detector + "\"",
                      [&] { return !RowOf(s.Detector).empty(); });
            const std::vector<std::string> cells = RowOf(s.Detector);
            std::string shown;
            for (const std::string& cell : cells)
                shown += " | " + cell;
            for (const char* expected : {"Online", s.Camera})
                Require(std::find(cells.begin(), cells.end(), expected) != cells.end(),
                        std::string("the row of \"") + s.Detector + "\" has no \"" + expected +
                            "\":" + shown);
        }
        Shot("detector-list");
        // The seeded detector, and the one the new-detector step made when it ran before.
        const auto roundTrip = [&](const std::string& detector) {
            // The detector's editor on its "Detector" tab, the camera's live picture on the page.
            const auto openDetectorPage = [&] {
                Click(WaitFind("text", detector));
                Click(WaitFind("text", "Modify"));
                WaitUntil("the \"Modify Motion detector\" dialog", [&] {
                    return m_client.Text("modal").value_or("").find("\tModify Motion detector") !=
                           std::string::npos;
                });
                Require(m_client.Text("read\tname\tNameEdit").value_or("") == detector,
                        "the editor opened another detector than \"" + detector + "\"");
                Click(WaitFind("text", "Detector"));
                WaitFind("text", "Mask 1");
                const TSpot video = WaitFind("name", "VideoMonitor");
                WaitPicture("the camera's live picture on the detector page", [&](const QImage& image) {
                    return ColourVariety(image, Rect(video).adjusted(8, 8, -8, -8)) > 8;
                });
                return Rect(video);
            };
            // How much greener than the picture around it the region is: a drawn region is filled green over
            // the live picture.
            const auto greener = [](const QImage& image, const QRect& inside, const QRect& outside) {
                const TArea in = MeanOf(image, inside), out = MeanOf(image, outside);
                return (in.G - (in.R + in.B) / 2) - (out.G - (out.R + out.B) / 2);
            };
            QRect video = openDetectorPage();
            // A square in the picture's upper left quarter; the lower right quarter stays as it was.
            const QRect square(video.left() + video.width() / 8, video.top() + video.height() / 8,
                               video.width() / 4, video.height() / 4);
            const auto insideOf = [](const QRect& r) { return r.adjusted(12, 12, -12, -12); };
            const auto outsideOf = [](const QRect& v) {
                return QRect(v.center().x() + 20, v.center().y() + 20, v.width() / 4, v.height() / 4);
            };
            const QImage before = Shot(FileName(detector) + "-before");
            const double greenBefore = greener(before, insideOf(square), outsideOf(video));
            // Left clicks set the corners; OK follows at once, without the right button that closes the
            // region (what the operator sees is the filled region all the same).
            for (const QPoint corner :
                 {square.topLeft(), square.topRight(), square.bottomRight(), square.bottomLeft()})
                Xdo({"mousemove", "--sync", std::to_string(corner.x()), std::to_string(corner.y()), "sleep",
                     "0.3", "click", "1", "sleep", "0.3"});
            Xdo({"mousemove", "--sync", std::to_string(square.center().x()),
                 std::to_string(square.center().y())});
            WaitPicture("the drawn region filled over the picture", [&](const QImage& image) {
                return greener(image, insideOf(square), outsideOf(video)) > greenBefore + 25;
            });
            Shot(FileName(detector) + "-drawn");
            Click(WaitFind("text", "OK"));
            WaitIdle();

            // Opened again: the region is drawn where it was drawn.
            video = openDetectorPage();
            WaitPicture("the saved region drawn again after the detector was opened once more",
                        [&](const QImage& image) {
                            return greener(image, insideOf(square), outsideOf(video)) > greenBefore + 25;
                        });
            Shot(FileName(detector) + "-reopened");

            // Back as it was: the region (selected when the page opens) deleted and the detector saved.
            const TSpot deleteArea = WaitFind("name", "DeleteSelectedAreaButton");
            Require(deleteArea.Enabled, "the reopened region is not selected");
            m_allowedBoxes.push_back("Are you sure to delete selected area?");
            Click(deleteArea);
            Click(WaitFind("text", "Yes"));
            WaitPicture("the region gone from the picture", [&](const QImage& image) {
                return greener(image, insideOf(square), outsideOf(video)) < greenBefore + 12;
            });
            Shot(FileName(detector) + "-deleted");
            Click(WaitFind("text", "OK"));
            WaitIdle();
        };
        roundTrip("Entrance motion");
        if (m_client.Find("text", "Walk motion")) roundTrip("Walk motion");
    }

    // A server that stops answering a call the UI thread waits for (the event log's "GetEventInfo"): the
    // working window comes and is drawn, the program answers the walk meanwhile, Cancel ends the wait, the
    // page says it was cancelled and shows the log once the server answers again.
    void ServerStopsAnswering() {
        const auto switchUnanswered = [&](const std::string& state) {
            const std::string line = "Unanswered: " + state;
            const std::string before = ReadFile(m_serverLog);
            size_t seen = 0;
            for (size_t at = before.find(line); at != std::string::npos; at = before.find(line, at + 1))
                ++seen;
            ::kill(m_server.Pid, SIGUSR2);
            WaitUntil("the test server's \"" + line + "\"", [&] {
                const std::string log = ReadFile(m_serverLog);
                size_t count = 0;
                for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
                    ++count;
                return count > seen;
            });
        };
        SystemConfiguration();
        switchUnanswered("on");
        Click(WaitFind("text", "Event Log"));
        Key("plus");
        WaitIdle();
        Key("Down");
        const TSpot working = WaitFind("text", "Waiting for the event log...");
        const TSpot window = WaitFind("name", "WorkingForm");
        WaitPicture("the working window drawn while the call waits", [&](const QImage& image) {
            return ColourVariety(image, QRect(window.X, window.Y, window.W, window.H)) > 2 && working.W > 0;
        });
        Shot("waiting");
        m_allowedBoxes.push_back("User cancelled.");
        Click(WaitFind("name", "CancelButton"));
        WaitUntil("the page saying it was cancelled", [&] {
            const std::vector<std::string> events = m_client.Events();
            return std::any_of(events.begin(), events.end(), [](const std::string& event) {
                return event.rfind("box\t", 0) == 0 && event.find("User cancelled.") != std::string::npos;
            });
        });
        Shot("cancelled");
        Key("Return");
        WaitUntil("the message box closed", [&] {
            const auto modal = m_client.Text("modal");
            return modal && *modal == "none";
        });
        switchUnanswered("off");
        // The page asks again when it is shown again: its entry left and taken once more.
        Key("Up");
        WaitIdle();
        Key("Down");
        WaitFind("text", "Motion detected");
    }

    void EventSearchTabs() {
        Mode("Alarm Events");
        const TSpot query = WaitFind("text", "Query");
        // Each page with what a user chooses first: the root of its detector tree checked (everything), or
        // on the movement path page a camera.
        // What the query finds on the test server: a text in a row of the result (a row with at least four
        // filled cells, so not the detector tree's), or, on the movement path page, the camera's paths drawn.
        struct TPage {
            const char* Tab;
            const char* Entry;
            bool CheckBox;
            const char* Result;
            const char* Second = nullptr; // a second check box to tick
        };
        for (const TPage& page :
             {TPage{"Events", "Test site", true, "Motion"},
              TPage{"Traffic", "Main road speed", true, "Bus passed"},
              TPage{"Movement Path", "Entrance", false, nullptr},
              TPage{"Face Counter", "Face Counter detectors", true, "Total"},
              TPage{"Face Browser", "Face Counter detectors", true, "Gate faces"},
              TPage{"People Counter", "Entrance people counter", true, "Entrance people counter"},
              TPage{"Object Counter", "Object Counter detectors", true, "Yard object counter",
                    "Person entered"},
              TPage{"License Plate", "License plate detectors", true, "Gate plates"}}) {
            const std::string tab = page.Tab;
            // A page that fails is recorded; the walk goes on with the next.
            try {
                Click(WaitFind("text", tab));
                WaitIdle();
                const bool thumbnailsTab =
                    tab == "Events" || tab == "People Counter" || tab == "Object Counter";
                if (thumbnailsTab || tab == "Face Browser") EmptyPicturePanel(tab, thumbnailsTab);
                // The entry lowest on the screen: the site list above the pages may name it too.
                std::optional<TSpot> entry;
                WaitUntil("\"" + std::string(page.Entry) + "\" on the " + tab + " page", [&] {
                    for (int n = 0; n < 8; ++n)
                        if (const auto spot = m_client.Find("text", page.Entry, n);
                            spot && (!entry || spot->Y > entry->Y))
                            entry = spot;
                    return entry && entry->Y > query.Y + 40;
                });
                Click(page.CheckBox ? QPoint(entry->X + 8, entry->CY()) : QPoint(entry->CX(), entry->CY()));
                WaitIdle();
                if (page.Second) {
                    const TSpot second = WaitFind("text", page.Second);
                    Click(QPoint(second.X + 8, second.CY()));
                    WaitIdle();
                }
                Shot(FileName(tab) + "-chosen");
                Click(WaitFind("text", "Query"));
                WaitUntil("the end of the query on " + tab, [&] {
                    const auto button = m_client.Find("text", "Query");
                    return button && button->Enabled && !m_client.Find("text", "Stop");
                });
                WaitIdle();
                if (page.Result) {
                    const std::string result = page.Result;
                    WaitUntil("a result row with \"" + result + "\" on " + tab,
                              [&] { return ResultRowShows(result); });
                } else {
                    WaitPicture("the movement paths drawn on " + tab, [&](const QImage& image) {
                        return WarmPixels(image, QRect(0, query.Y + 100, image.width(),
                                                       image.height() - query.Y - 100)) > 4000;
                    });
                }
                Shot(FileName(tab) + "-queried");
            } catch (const TStepFailed& failure) {
                ADD_FAILURE() << m_step << ", " << tab << ": " << failure.What;
                Shot(FileName(tab) + "-failed");
                Recover();
            }
            CheckEventsAndServerLog();
        }
    }

    // A row of an item view with the text among at least four filled cells: a result list's row, not an entry
    // of a detector tree (name and description).
    bool ResultRowShows(const std::string& text) {
        for (int n = 0; n < 16; ++n) {
            const auto row = m_client.Text("row\ttext\t" + text + "\t" + std::to_string(n));
            if (!row) {
                if (!m_client.Find("text", text, n)) return false;
                continue; // a window or a label with the text
            }
            int filled = 0;
            std::istringstream cells(*row);
            for (std::string cell; std::getline(cells, cell, '\t');)
                filled += !Trim(cell).empty();
            if (filled >= 4) return true;
        }
        return false;
    }
    // Pixels of the warm half of the movement path colour scale (orange and yellow).
    static int WarmPixels(const QImage& image, QRect area) {
        int warm = 0;
        area = area.intersected(image.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                warm += qRed(p) > 200 && qGreen(p) > 120 && qBlue(p) < 90;
            }
        return warm;
    }

    // A page's picture panel before any query: painted in the event-image browser's background, not left
    // showing what lay on the screen before. A page with "Diagram" and "Thumbnails" tabs is turned to
    // "Thumbnails" for the look and back again.
    void EmptyPicturePanel(const std::string& tab, bool viaTab) {
        if (viaTab) {
            Click(WaitFind("text", "Thumbnails"));
            WaitIdle();
        }
        // The largest screen panel shown: the page's own.
        std::optional<TSpot> panel;
        WaitUntil("the picture panel of " + tab, [&] {
            for (int n = 0; n < 8; ++n)
                if (const auto spot = m_client.Find("class", "TQZScreenPanel", n);
                    spot && (!panel || spot->W * spot->H > panel->W * panel->H))
                    panel = spot;
            return panel && panel->W > 40 && panel->H > 40;
        });
        const QRect area = Rect(*panel).adjusted(2, 2, -2, -2);
        const auto painted = [&](const QImage& image) {
            for (int y = area.top(); y <= area.bottom(); y += 6)
                for (int x = area.left(); x <= area.right(); x += 6)
                    if (!image.rect().contains(x, y) || (image.pixel(x, y) & 0xFFFFFF) != 0x202020)
                        return false;
            return true;
        };
        const bool ok = WaitUntil([&] { return painted(Grab()); });
        Shot(FileName(tab) + "-pictures-empty");
        Require(ok, "the picture panel of " + tab + " is not painted before a query");
        if (viaTab) {
            Click(WaitFind("text", "Diagram"));
            WaitIdle();
        }
    }

  private:
    static std::string Pad(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    static std::string Trim(std::string text) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        return text;
    }

    static std::string FileName(std::string text) {
        for (char& c : text)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
        return text;
    }
    // The focused item view's current entry: "<text>\t<x y w h>".
    // The current entry of the item view that has the focus, with its place ("<text>\t<x> <y> <w> <h>"), when
    // that view has the object name.
    std::optional<std::string> FocusedEntry(const std::string& view) {
        const auto focus = m_client.Text("focus");
        if (!focus) return std::nullopt;
        const size_t name = focus->find('\t');
        const size_t tab = name == std::string::npos ? name : focus->find('\t', name + 1);
        if (tab == std::string::npos || focus->substr(name + 1, tab - name - 1) != view) return std::nullopt;
        return focus->substr(tab + 1);
    }
    static std::string Describe(const TSpot& spot) {
        return std::to_string(spot.X) + "," + std::to_string(spot.Y) + " " + std::to_string(spot.W) + "x" +
               std::to_string(spot.H);
    }
    // The texts of the row of the item view entry that shows the text, column by column.
    std::vector<std::string> RowOf(const std::string& text) {
        std::vector<std::string> cells;
        std::istringstream row(m_client.Text("row\ttext\t" + text).value_or(""));
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        return cells;
    }
    // No modal window in the way any more (a working window, a progress box).
    // No modal window and no wait for a server (which drops the pointer's clicks) running.
    void WaitIdle() {
        WaitUntil("the program idle again", [&] {
            const auto modal = m_client.Text("modal");
            if (modal && modal->rfind("QMessageBox", 0) == 0 && !BoxAllowed(*modal))
                Fail("a message box: " + *modal);
            return modal && *modal == "none" && m_client.Text("waiting") == std::optional<std::string>("0");
        });
    }

    [[noreturn]] void Fail(const std::string& what) { throw TStepFailed{what}; }
    void Require(bool condition, const std::string& what) {
        if (!condition) Fail(what);
    }

    // Each look asks the client over its pipe: one every 200 ms. A window, a page or a picture comes in one
    // step, however slowly a busy machine brings it: the bound is the hang guard's, it only ends a walk that
    // would otherwise hang. A shorter bound is left only where the walk tries a missed action once more.
    static constexpr std::chrono::milliseconds kHangGuard{qztest::kHangGuardMs};
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kHangGuard) {
        return qztest::WaitRunning(
            condition, [] { std::this_thread::sleep_for(200ms); }, int(timeout.count()));
    }
    void WaitUntil(const std::string& what, const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = kHangGuard) {
        if (!WaitUntil(condition, timeout))
            Fail("no " + what + " in " + std::to_string(timeout.count() / 1000) + " s");
    }
    TSpot WaitFind(const std::string& kind, const std::string& what,
                   std::chrono::milliseconds timeout = kHangGuard, int n = 0) {
        std::optional<TSpot> spot;
        if (!WaitUntil([&] { return bool(spot = m_client.Find(kind, what, n)); }, timeout))
            Fail("no " + kind + " \"" + what +
                 "\" on the screen; windows: " + m_client.Text("texts\tname\tMainForm").value_or("?"));
        return *spot;
    }
    // Waits until a screenshot shows what the check looks for.
    void WaitPicture(const std::string& what, const std::function<bool(const QImage&)>& check,
                     std::chrono::milliseconds timeout = kHangGuard) {
        WaitUntil(
            what, [&] { return check(Grab()); }, timeout);
    }

    std::pair<int, int> ScreenSize() {
        const auto text = m_client.Text("screen");
        int w = 0, h = 0;
        if (text) std::istringstream(*text) >> w >> h;
        return {w, h};
    }

    void Xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const TRun run = Run(args, m_x, m_scratch);
        Require(run.Code == 0, "xdotool failed: " + run.Output);
    }
    void Click(QPoint point) {
        Xdo({"mousemove", "--sync", std::to_string(point.x()), std::to_string(point.y()), "click", "1"});
    }
    void Click(const TSpot& spot) {
        Require(spot.Enabled, "disabled where the walk clicks");
        Click(QPoint(spot.CX(), spot.CY()));
    }
    void Key(const std::string& key) { Xdo({"key", key}); }
    // A drag with the real pointer, in small moves as a hand makes it: a start past the drag distance, the
    // way over, a few moves over the target (the drop target sees the drag arrive), the release.
    void Drag(const TSpot& from, QPoint to, int button = 1) {
        const std::string b = std::to_string(button);
        const auto at = [](int x, int y) {
            return std::vector<std::string>{std::to_string(x), std::to_string(y)};
        };
        Xdo({"mousemove", "--sync", std::to_string(from.CX()), std::to_string(from.CY()), "mousedown", b});
        Xdo({"sleep", "0.2", "mousemove", std::to_string(from.CX() + 8), std::to_string(from.CY() + 8),
             "sleep", "0.3"});
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            const int x = from.CX() + (to.x() - from.CX()) * i / steps;
            const int y = from.CY() + (to.y() - from.CY()) * i / steps;
            Xdo({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.08"});
        }
        for (int i = 0; i < 4; ++i) {
            std::vector<std::string> move{"mousemove"};
            const auto point = at(to.x() + i, to.y() + i);
            move.insert(move.end(), point.begin(), point.end());
            move.insert(move.end(), {"sleep", "0.15"});
            Xdo(move);
        }
        Xdo({"mouseup", b});
    }
    // A mode through its tool button, as a user switches.
    void Mode(const std::string& button) {
        Click(WaitFind("text", button));
        WaitUntil("the " + button + " button down", [&] {
            const auto spot = m_client.Find("text", button);
            return spot && spot->Checked;
        });
        WaitIdle();
    }
    // System Configuration by its key, F4, as from anywhere in the program; the mode's tool button when the
    // key went to a window that does not pass it on.
    void SystemConfiguration() {
        WaitIdle();
        const auto reached = [&] {
            const auto spot = m_client.Find("text", "System Configuration");
            return spot && spot->Checked;
        };
        Key("F4");
        if (!WaitUntil(reached, 10s)) {
            Shot("f4-missed");
            Click(WaitFind("text", "System Configuration"));
            WaitUntil("the System Configuration button down", reached);
        }
        WaitIdle();
    }
    // A tab of a tab bar too narrow to show them all: the bar scrolled with its right arrow until the tab
    // shows.
    void SelectTab(const std::string& tab) {
        for (int i = 0; i < 12; ++i) {
            const auto spot = m_client.Find("text", tab);
            const auto arrow = m_client.Find("name", "ScrollRightButton");
            if (spot && (!arrow || spot->X + spot->W <= arrow->X)) {
                Click(*spot);
                return;
            }
            Require(arrow && arrow->Enabled, "the tab \"" + tab + "\" cannot be reached");
            Click(*arrow);
            // The bar has scrolled before the next look, so that a busy program's bar is not clicked past the
            // tab.
            if (spot)
                WaitUntil("the tab bar scrolled", [&] {
                    const auto now = m_client.Find("text", tab);
                    return !now || now->X != spot->X;
                });
        }
        Fail("the tab \"" + tab + "\" cannot be reached");
    }
    void ShowProperties() {
        if (m_client.Find("name", "NavigationPanel")) return;
        Click(WaitFind("text", "Properties"));
        WaitFind("name", "NavigationPanel");
    }

    QImage Grab() {
        const fs::path path = m_scratch / "grab.png";
        Run({"import", "-window", "root", path.string()}, m_x, m_scratch);
        return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
    }
    // A screenshot kept in the output folder under the step's name.
    QImage Shot(const std::string& what) {
        const fs::path path = m_out / (m_step + "-" + std::to_string(++m_shots) + "-" + what + ".png");
        Run({"import", "-window", "root", path.string()}, m_x, m_scratch);
        return QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGB32);
    }

    std::vector<fs::path> ExportedFiles() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(m_scratch / "exports"))
            if (entry.path().extension() == ".avi") files.push_back(entry.path());
        return files;
    }

    bool BoxAllowed(const std::string& box) {
        return std::any_of(m_allowedBoxes.begin(), m_allowedBoxes.end(),
                           [&](const std::string& text) { return box.find(text) != std::string::npos; });
    }
    // Message boxes no step expects and the test server's refusals since the last step.
    void CheckEventsAndServerLog() {
        const std::vector<std::string> events = m_client.Events();
        for (size_t i = m_eventsSeen; i < events.size(); ++i) {
            if (events[i].rfind("box\t", 0) != 0) continue;
            if (!BoxAllowed(events[i])) ADD_FAILURE() << m_step << ": a message box: " << events[i].substr(4);
        }
        m_eventsSeen = events.size();
        const std::string log = ReadFile(m_serverLog);
        std::istringstream lines(log.substr(std::min(m_serverLogSeen, log.size())));
        for (std::string line; std::getline(lines, line);)
            if (line.find("Unknown procedure") != std::string::npos ||
                line.find("Unknown command") != std::string::npos)
                ADD_FAILURE() << m_step << ": the test server: " << line;
        m_serverLogSeen = log.size();
    }

    // After a failed step: the message boxes and dialogs closed, back to live video.
    void Recover() {
        for (int i = 0; i < 5; ++i) {
            const auto modal = m_client.Text("modal");
            if (!modal || *modal == "none") break;
            Key("Escape");
            std::this_thread::sleep_for(300ms);
        }
        if (m_client.Alive()) Key("Escape");
    }

    fs::path m_out;
    fs::path m_scratch;
    std::string m_display;
    TEnv m_x;
    TChild m_xvfb, m_wm, m_server;
    std::string m_serverLog;
    TWalkClient m_client;
    std::string m_step;
    int m_shots = 0;
    std::vector<std::string> m_allowedBoxes;
    size_t m_eventsSeen = 0;
    size_t m_serverLogSeen = 0;
};

// The walk, in order: each step starts where the one before ended.
const std::vector<TWalkStep> kSteps = {
    {"login", &TClientWalk::Login},
    {"restart-with-auto-login", &TClientWalk::RestartWithAutoLogin},
    {"live-2x2-and-drag", &TClientWalk::LiveLayoutAndDrag},
    {"full-screen-and-back", &TClientWalk::FullScreenAndBack},
    {"playback-entry", &TClientWalk::PlaybackEntry},
    {"playback", &TClientWalk::Playback},
    {"export-from-timeline", &TClientWalk::ExportFromTimeLine},
    {"map-in-pane", &TClientWalk::MapInPane},
    {"map-editor-page", &TClientWalk::MapEditorPage},
    {"control-centre-pages", &TClientWalk::ControlCentrePages},
    {"new-detector-wizard", &TClientWalk::NewDetectorWizard},
    {"detector-region", &TClientWalk::DetectorRegion},
    {"event-search-tabs", &TClientWalk::EventSearchTabs},
    {"server-stops-answering", &TClientWalk::ServerStopsAnswering},
    {"export-cut-by-server-restart", &TClientWalk::ExportCutByServerRestart},
};

TEST(ClientWalk, EveryJourneyOfTheRunningProgram) {
    TClientWalk walk(fs::path(QZ_WALK_OUTPUT_DIR));
    std::string why;
    ASSERT_TRUE(walk.StartEnvironment(why)) << why;
    walk.StartClient();
    walk.RunSteps(kSteps);
}

} // namespace
