// On Linux no text may send the user to Windows, its notification area or its network adapters,
// and the recovery command of the kill switch must run as written.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "i18n/catalogue.h"

namespace veltrin::i18n {
namespace {

std::string asciiLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(LinuxWording, NoTextNamesWindowsOrItsParts) {
  ASSERT_EQ(EmbeddedOverlayName(), "linux");
  Result<Catalogue> c = Catalogue::Load(EmbeddedLocale, EmbeddedLocaleOverlay);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  // Windows itself, its programs and PCs, and each language's words for the notification area
  // and for the network adapter (the tunnel is a virtual interface here).
  const std::regex windowsWords(
      "windows|\\.exe\\b|\\bpc\\b|administrator permission|"
      "\\btray\\b|systemfält|systemstatusfelt|meddelelsesområde|ilmoitusalue|infobereich|"
      "bandeja del sistema|zone de notification|systeemvak|area di notifica|"
      "network adapter|nätverkskort|nettverkskort|netværksadapter|verkkosovitin|netzwerkadapter|"
      "adaptador de red|carte réseau|netwerkadapter|scheda di rete");
  for (const auto& [code, texts] : c->All()) {
    for (const auto& [key, text] : texts) {
      EXPECT_FALSE(std::regex_search(asciiLower(text), windowsWords)) << code << " " << key << ": " << text;
    }
    const std::string& hint = *c->Find(code, "settings.kill_switch_hint");
    // sudo's search path does not include the program folder, so the command names it in full.
    EXPECT_TRUE(hint.ends_with(" sudo /opt/veltrin/veltrin-service killswitch-off")) << code << ": " << hint;
  }
}

}  // namespace
}  // namespace veltrin::i18n
