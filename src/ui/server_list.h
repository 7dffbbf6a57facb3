// The scrollable list of VPN locations: one rounded row per server with its flag, city, server
// name, a load meter for online servers and a selection mark. Clicking a row selects it; the
// mouse wheel scrolls one row per notch.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/painted.h"

namespace veltrin::ui {

struct serverItem {
  int id = 0;
  std::string city;  // the city, or the server's name when the city is blank
  std::string name;
  std::string code;  // two-letter country code
  int load = -1;     // peers on the server; -1 when unknown
  bool online = false;
  friend bool operator==(const serverItem&, const serverItem&) = default;
};

// A change key of the rows: equal exactly when every row's id, code, city, name, online state and
// load are equal (text fields are escaped, so no two different lists share a key).
std::string serverItemsKey(const std::vector<serverItem>& items);

class ServerListPart : public Painted {
public:
  ServerListPart();

  // Replaces the rows; the scroll position is clamped and the selection kept.
  void SetItems(std::vector<serverItem> items);
  // Selects the server and scrolls its row fully into view; an id not in the list is stored
  // without scrolling.
  void SetSelected(int id);
  const std::vector<serverItem>& items() const { return items_; }
  int selected() const { return selected_; }
  int scrollY() const { return scrollY_; }
  int maxScroll() const;
  void scrollBy(int delta);
  int rowHeight() const { return px(54); }

  std::function<void(int id)> OnSelect;

  bool wheel(int angleDelta) override;
  void resized() override { scrollBy(0); }

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  struct rowGeom;
  int clientHeight() const;

  std::vector<serverItem> items_;
  int selected_ = 0;
  int scrollY_ = 0;
};

}  // namespace veltrin::ui
