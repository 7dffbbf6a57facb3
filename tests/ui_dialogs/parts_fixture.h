// An App on fakes with the desktop's dialogs, tray and blocked-internet strip over a stand-in
// main window: the view forwards the App's dialog calls and renders to the parts under test.
#pragma once

#include <QApplication>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/app_fixture.h"
#include "ui/qt/view_parts.h"

namespace veltrin::testing {

// The recording view (asked titles, clipboard, shown count) with its dialog, tray and render
// calls going to the parts. Before the parts exist (the App's start-up) and after they are gone,
// only renders count.
class PartsView : public RecordingView {
public:
  void Render() override {
    RecordingView::Render();
    if (parts) parts->render();
    if (parts && banner) parts->renderBanner(banner);
    if (afterRender) afterRender();
  }
  void OpenDialog(app::Dialog d) override {
    if (parts) parts->open(d);
  }
  bool DialogOpen(app::Dialog d) override { return parts && parts->isOpen(d); }
  void RefreshDialog(app::Dialog d) override {
    if (parts) parts->refresh(d);
  }
  void CloseDialog(app::Dialog d) override {
    if (parts) parts->close(d);
  }
  void RemoveTray() override {
    if (parts) parts->removeTray();
  }

  ui::ViewParts* parts = nullptr;
  ui::Banner* banner = nullptr;  // the main window's update banner, when a test has one
  std::function<void()> afterRender;
};

class PartsFixture : public AppFixture {
protected:
  void TearDown() override {
    pview.parts = nullptr;
    parts.reset();
    window.reset();
    QApplication::processEvents();
    AppFixture::TearDown();
  }
  // The App as AppFixture::make builds it, then the view and its parts.
  void makeUI(app::Settings s = {}, bool signedIn = true) {
    make(s, signedIn);
    if (!fonts) fonts = std::make_unique<ui::uiFonts>(ui::newUIFonts());
    window = std::make_unique<QWidget>();
    window->resize(440, 700);
    parts = std::make_unique<ui::ViewParts>(window.get(), *a, *fonts, [this] { ++pview.shown; });
    parts->ask = [this](QWidget*, const std::string& title, const std::string&) {
      asked.push_back(title);
      return confirm;
    };
    pview.parts = parts.get();
    a->SetView(&pview);
    ASSERT_FALSE(parts->buildTray());
  }
  // Runs the App's loop and the toolkit's events until no task runs and nothing waits.
  bool settleUI() {
    return loop.RunUntil(
        [this] {
          QApplication::processEvents();
          return a->Idle();
        },
        std::chrono::seconds(10));
  }

  std::unique_ptr<ui::uiFonts> fonts;
  std::unique_ptr<QWidget> window;
  std::unique_ptr<ui::ViewParts> parts;
  PartsView pview;
  std::vector<std::string> asked;
  bool confirm = true;
};

}  // namespace veltrin::testing
