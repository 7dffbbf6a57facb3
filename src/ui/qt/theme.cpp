/*
 * Chooses the interface faces and makes the shared fonts. For each of the text, semibold and
 * display lists, newUIFonts takes the first installed face in list order, or the system font when
 * none is installed. It builds every role's font from the chosen face with a fixed point size.
 * fontInstalled answers from a per-name cache that lasts for the process. uiFonts::of maps a
 * portable font role to one of the made fonts.
 */
#include "ui/qt/theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <map>
#include <span>
#include <string>

namespace veltrin::ui {
namespace {

// A null family means the system's general font with the given weight.
struct Face {
  const char* family;
  QFont::Weight weight;
};

// The Windows faces come first so that a machine that has them looks as intended; then the free
// faces packaged for Linux (Inter is installed by our setup; Noto Sans and DejaVu Sans are the
// common desktop defaults).
constexpr Face kTextFaces[] = {{"Segoe UI Variable Text", QFont::Normal},
                               {"Segoe UI", QFont::Normal},
                               {"Inter", QFont::Normal},
                               {"Noto Sans", QFont::Normal},
                               {"DejaVu Sans", QFont::Normal}};
// Families whose names already carry the semibold weight are listed at Normal weight. The free
// families get DemiBold, or Bold for DejaVu Sans.
constexpr Face kSemiboldFaces[] = {{"Segoe UI Variable Text Semibold", QFont::Normal},
                                   {"Segoe UI Semibold", QFont::Normal},
                                   {"Inter", QFont::DemiBold},
                                   {"Noto Sans", QFont::DemiBold},
                                   {"DejaVu Sans", QFont::Bold}};
constexpr Face kDisplayFaces[] = {{"Segoe UI Variable Display Semib", QFont::Normal},
                                  {"Segoe UI Semibold", QFont::Normal},
                                  {"Inter Display", QFont::DemiBold},
                                  {"Inter", QFont::DemiBold},
                                  {"Noto Sans", QFont::DemiBold},
                                  {"DejaVu Sans", QFont::Bold}};

// The first installed entry wins, so list order is priority. With none installed, the result has a
// null family and the fallback weight.
Face pick(std::span<const Face> faces, QFont::Weight fallbackWeight) {
  for (const Face& f : faces) {
    if (fontInstalled(f.family)) return f;
  }
  return Face{nullptr, fallbackWeight};
}

QFont make(const Face& face, double points, bool underline) {
  // A null family falls back to the platform's general font, which then takes the requested size
  // and weight.
  QFont f = face.family ? QFont(QString::fromUtf8(face.family)) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSizeF(points);
  f.setWeight(face.weight);
  f.setUnderline(underline);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

}  // namespace

bool fontInstalled(std::string_view family) {
  // The cache is never cleared, so a family missing at its first lookup stays reported missing
  // even if it is installed later.
  static std::map<std::string, bool, std::less<>> cache;
  if (auto it = cache.find(family); it != cache.end()) return it->second;
  const QString name = QString::fromUtf8(family.data(), static_cast<int>(family.size()));
  bool found = false;
  for (const QString& f : QFontDatabase::families()) {
    // Compares against every installed family name, ignoring case.
    if (f.compare(name, Qt::CaseInsensitive) == 0) {
      found = true;
      break;
    }
  }
  cache.emplace(std::string(family), found);
  return found;
}

uiFonts newUIFonts() {
  const Face text = pick(kTextFaces, QFont::Normal);
  const Face semi = pick(kSemiboldFaces, QFont::Bold);
  const Face display = pick(kDisplayFaces, QFont::Bold);
  // Sizes are in points. Links differ from their base fonts only by the underline.
  return uiFonts{
      .body = make(text, 10, false),
      .small = make(text, 9, false),
      .smallBold = make(semi, 9, false),
      .bold = make(semi, 10, false),
      .title = make(display, 16, false),
      .headline = make(display, 19, false),
      .hero = make(display, 11, false),
      .button = make(semi, 11, false),
      .caption = make(text, 8, false),
      .link = make(text, 10, true),
      .linkBold = make(semi, 10, true),
      .linkSmall = make(text, 9, true),
  };
}

const QFont& uiFonts::of(Font role) const {
  switch (role) {
    case Font::body:
      return body;
    case Font::small:
      return small;
    case Font::smallBold:
      return smallBold;
    case Font::bold:
      return bold;
    case Font::title:
      return title;
    case Font::headline:
      return headline;
    case Font::hero:
      return hero;
    case Font::button:
      return button;
    case Font::caption:
      return caption;
    case Font::link:
      return link;
    case Font::linkBold:
      return linkBold;
    case Font::linkSmall:
      // linkSmall falls through to the return after the switch, which also answers any value
      // outside the listed roles.
      break;
  }
  return linkSmall;
}

int workAreaHeight() {
  const QScreen* s = QGuiApplication::primaryScreen();
  // 0 when Qt reports no primary screen.
  return s ? s->availableGeometry().height() : 0;
}

QImage toQImage(const gfx::NRGBAImage& img) {
  // This QImage only wraps the pixel buffer without owning it. The copy gives the caller an image
  // that outlives the source.
  const QImage view(img.Pix.data(), img.Width, img.Height, img.Stride, QImage::Format_RGBA8888);
  return view.copy();
}

}  // namespace veltrin::ui
