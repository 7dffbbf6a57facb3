// The signed-in page, top to bottom: the subscription banner, the strip saying the service is
// not running, the connection hero, the subscription card, the locations header, the server
// list and the bottom bar. Only composition: the controller feeds each part and connects their
// callbacks.
#pragma once

#include <QLabel>
#include <QWidget>

#include <string>

#include "ui/qt/components.h"
#include "ui/qt/server_list.h"

namespace veltrin::ui {

struct HomeTexts {
  std::string locations, refresh;  // the list's title and its refresh button's tooltip
  std::string settings, signOut;
  std::string serviceDown;  // the strip shown while the service does not answer
};

class HomePage : public QWidget {
public:
  HomePage(QWidget* parent, const uiFonts& fonts, const HomeTexts& texts);

  Banner* subBanner;
  QWidget* svcBanner;
  Hero* hero;
  SubCard* subCard;
  SectionHeader* section;
  ServerList* serverList;
  BottomBar* bottom;
};

}  // namespace veltrin::ui
