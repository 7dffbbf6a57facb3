/*
 * Decides whether this process becomes the running program and then runs it. If another copy
 * already holds the instance lock and no demo page is requested, Run asks that copy to show its
 * window and returns 0. Otherwise it creates the Qt application and builds a Program, whose
 * members hold the loop, the App and the view. It then starts the Program and runs the event loop.
 */
#include "ui/qt/run.h"

#include <QApplication>
#include <QMessageBox>

#include "i18n/i18n.h"

namespace veltrin::ui {

bool StartHiddenArg(const std::vector<std::string>& args) {
  for (const std::string& s : args) {
    if (s == "--tray" || s == "/tray") return true;
  }
  return false;
}

Program::Program(app::Options opts, RunParts parts)
    : a(std::move(opts), app::Parts{&loop, parts.desktop, parts.instance}), view(a) {}

// Detaches the view from the App before the members are destroyed in reverse order: parts, view,
// a, then loop.
Program::~Program() { a.SetView(nullptr); }

Error Program::Start() {
  a.applyLocale(a.settings->Language);
  a.makeServices();
  if (Error e = view.buildView()) return e;
  Result<std::unique_ptr<ViewParts>> attached = ViewParts::Attach(view);
  if (!attached) return attached.error();
  parts = std::move(*attached);
  a.start();
  return {};
}

int Run(int& argc, char** argv, app::Options opts, RunParts parts) {
  if (parts.instance && !parts.instance->Acquire() && opts.DemoPage.empty()) {
    parts.instance->ActivateOther();
    return 0;
  }
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Veltrin");
  QApplication::setDesktopFileName("veltrin");
  // Closing the window never ends the program; only the App's quit does.
  QApplication::setQuitOnLastWindowClosed(false);
  Program p(std::move(opts), parts);
  if (Error e = p.Start()) {
    QMessageBox box(QMessageBox::Critical, "Veltrin", QString::fromStdString(i18n::T("app.start_failed")),
                    QMessageBox::Ok);
    box.exec();
    return 1;
  }
  // A Quit during Start has already recorded its code, so that code is returned instead of
  // entering an event loop that nothing would end.
  if (p.loop.ExitCode()) return *p.loop.ExitCode();
  return QApplication::exec();
}

}  // namespace veltrin::ui
