// The desktop program: one copy per session, the App on the Qt UI thread with its window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/desktop.h"
#include "ui/qt/desktop_view.h"
#include "ui/qt/qt_loop.h"
#include "ui/qt/view_parts.h"

namespace veltrin::ui {

// What the program's composition root brings besides the options. Borrowed.
struct RunParts {
  platform::Desktop* desktop = nullptr;
  platform::InstanceLock* instance = nullptr;  // absent: no single-instance rule
};

// True when an argument is exactly "--tray" or "/tray": start without showing the window.
bool StartHiddenArg(const std::vector<std::string>& args);

// The App, its loop and its window, put together the one way the program does it. Needs the
// application object.
class Program {
public:
  Program(app::Options opts, RunParts parts);
  ~Program();
  // Chooses the language, makes the backend services, builds the window and starts the App.
  Error Start();

  QtLoop loop;
  app::App a;
  DesktopView view;
  std::unique_ptr<ViewParts> parts;  // tray and dialogs; gone before the view
};

// The program's entry: a second copy (outside demo mode) asks the first to show its window and
// returns 0; otherwise runs the window until the App quits and returns its exit code, or 1 with
// a message box when the window cannot be built.
int Run(int& argc, char** argv, app::Options opts, RunParts parts);

}  // namespace veltrin::ui
