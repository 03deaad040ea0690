#pragma once
// The client program's run in the pieces its main takes them, so that a test can start the client in its own
// process exactly as the program does (and fill the login dialog).
//
//   ClientProgramInit(version);                 // before the application object
//   QApplication application(argc, argv);
//   TMainForm* form = ClientProgramStart(services, arguments);   // null: a start-up step failed, exit 1
//   ClientProgramShow(form);
//   application.exec();
//   ClientProgramEnd(services, form);           // then QZFoundationDone
#include <string>
#include <vector>

class IQZClientServices;
class TMainForm;

// The foundation's Qt hooks and start, the version information and the first log line.
void ClientProgramInit(const std::string& version);
// Application names, the desktop's screen-saver switch, the window's components and services, the main
// window (nothing of its start runs yet) and ClientInit. Null when a ClientInit step failed (it was shown and
// the window freed).
TMainForm* ClientProgramStart(IQZClientServices& services, const std::vector<std::string>& arguments);
// Maximised on the primary monitor (also where no window manager maximises it); the first show starts it.
void ClientProgramShow(TMainForm* form);
// The application is marked terminating, ClientDone runs, the window is freed and what the start installed
// (hooks, motion-info classes, registered messages) is released: a later start in the process begins afresh.
void ClientProgramEnd(IQZClientServices& services, TMainForm* form);
