/*
 * Tests the service's caller-authorization helpers with case tables. The helpers cover SID syntax,
 * building the pipe's SDDL from a list of SIDs, normalizing executable paths and matching them
 * against installed images, matching SIDs against an allow list, the combined AuthorizeIdentity
 * decision, and which installer SIDs may be recorded.
 */
#include "service/auth.h"

#include <gtest/gtest.h>

namespace veltrin::service {
namespace {

const std::string kUser = "S-1-5-21-1004336348-1177238915-682003330-1001";

TEST(SID, PatternAcceptsOneToFifteenSubAuthorities) {
  // fifteen is "S-1-5" followed by fifteen more numbers, and sixteen adds one more, which is the
  // first count refused. "S-1-5" with no numbers after it is refused too.
  std::string fifteen = "S-1-5", sixteen;
  for (int i = 0; i < 15; ++i) fifteen += "-" + std::to_string(i + 10);
  sixteen = fifteen + "-99";
  struct Case {
    std::string sid;
    bool ok;
  } cases[] = {
      {"S-1-5-18", true},  {kUser, true},        {fifteen, true},      {sixteen, false},
      {"S-1-5", false},    {"S-1-5-", false},    {"S-1--5-18", false}, {"s-1-5-18", false},
      {"S-2-5-18", false}, {"S-1-5-18a", false}, {" S-1-5-18", false}, {"S-1-5-18-", false},
      {"", false},         {"S-1-", false},      {"S-1-22-1-0", true}, {"S-1-5-+18", false},
  };
  // Also refused: a lowercase "s", revision 2, surrounding blanks, empty fields, a trailing dash,
  // a sign, and letters in a number.
  for (const Case& c : cases) EXPECT_EQ(validSID(c.sid), c.ok) << c.sid;
}

TEST(PipeSDDL, DropsInvalidAndDuplicateSIDs) {
  const std::string head = std::string(kPipeSDDLHead);
  // The fixed head is followed by one GRGW allow entry per accepted SID.
  EXPECT_EQ(head, "O:SYD:P(D;;GA;;;AN)(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)");
  // After trimming and case-folding, a lowercased, blank-padded kUser equals kUser. So it is
  // dropped as a duplicate, and the entry keeps the first-seen uppercase form. The invalid "S-1-5"
  // is dropped as well.
  std::string lower = kUser;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  struct Case {
    std::vector<std::string> sids;
    std::string want;
  } cases[] = {
      {{kUser, "  " + lower + "\t", "S-1-5"}, head + "(A;;GRGW;;;" + kUser + ")"},
      {{}, head},
      {{" S-1-22-1-1000 ", "S-1-22-1-0", "junk", "S-1-22-1-1000"},
       head + "(A;;GRGW;;;S-1-22-1-1000)(A;;GRGW;;;S-1-22-1-0)"},
  };
  // The third case shows that entries keep first-seen order after trimming, and that "junk" and
  // the repeated S-1-22-1-1000 add nothing.
  for (const Case& c : cases) EXPECT_EQ(buildPipeSDDL(c.sids), c.want);
}

TEST(Image, Normalize) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  /opt/veltrin/./bin//veltrin \n", "/opt/veltrin/bin/veltrin"},
      {"/opt/veltrin/lib/../bin/veltrin", "/opt/veltrin/bin/veltrin"},
      {"/opt/veltrin/bin/", "/opt/veltrin/bin"},
      {R"(\\?\/opt/veltrin/veltrin)", "/opt/veltrin/veltrin"},
      {"//?//opt/veltrin/veltrin", "/opt/veltrin/veltrin"},
      {R"(\\?\C:\Program Files\Veltrin\Veltrin.exe)", R"(C:\Program Files\Veltrin\Veltrin.exe)"},
      {"", ""},
      {"   ", ""},
      {R"(\\?\)", ""},
      {"a/b/../../..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeImage(c.in), c.want) << c.in;
}

// Matching is case-insensitive and normalizes both sides. The empty entry in installed does not
// let an empty or blank image through, and an empty list admits nothing.
TEST(Image, AllowedOnlyForInstalledPaths) {
  const std::vector<std::string> installed = {R"(C:\Program Files\Veltrin\Veltrin.exe)", "/opt/veltrin/bin/veltrin-cli",
                                              ""};
  struct Case {
    std::string image;
    bool ok;
  } cases[] = {
      {R"(\\?\C:\Program Files\Veltrin\Veltrin.exe)", true},
      {R"(c:\program files\veltrin\VELTRIN.EXE)", true},
      {"/opt/veltrin/bin/../bin/veltrin-cli", true},
      {"/home/mallory/veltrin-cli", false},
      {R"(C:\Users\mallory\Veltrin.exe)", false},
      {"", false},
      {"  ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(imageAllowed(c.image, installed), c.ok) << c.image;
  EXPECT_FALSE(imageAllowed("/x", {}));
}

// Entries in the allow list are trimmed. "not a sid" is listed but still refused, so an invalid
// SID never matches.
TEST(SID, AllowedIgnoresCaseAndBlanks) {
  const std::vector<std::string> allowed = {" " + kUser + " ", "S-1-22-1-1000", "not a sid"};
  struct Case {
    std::string sid;
    bool ok;
  } cases[] = {
      {kUser, true}, {"  S-1-22-1-1000\n", true}, {"S-1-22-1-1001", false}, {"not a sid", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sidAllowed(c.sid, allowed), c.ok) << c.sid;
}

// installedImages joins the directory with each name. An installed image is admitted for any SID,
// even without an interactive session. Any other image needs both an allowed SID and an
// interactive session.
TEST(AuthorizeIdentity, InstalledImageOrInteractiveAdmittedUser) {
  const std::vector<std::string> installed = installedImages("/opt/veltrin/bin", {"veltrin", "veltrin-service"});
  ASSERT_EQ(installed, (std::vector<std::string>{"/opt/veltrin/bin/veltrin", "/opt/veltrin/bin/veltrin-service"}));
  const std::vector<std::string> allowed = {"S-1-22-1-0", "S-1-22-1-1000"};
  struct Case {
    const char* name;
    std::string sid, image;
    bool interactive, ok;
  } cases[] = {
      {"installed program, any account, no session", "S-1-22-1-4242", "/opt/veltrin/bin/veltrin-service", false, true},
      {"copy elsewhere, admitted user, interactive", "S-1-22-1-1000", "/tmp/veltrin", true, true},
      {"copy elsewhere, admitted user, no session", "S-1-22-1-1000", "/tmp/veltrin", false, false},
      {"other program of an admitted user without a session", "S-1-22-1-0", "/usr/bin/socat", false, false},
      {"other user, interactive", "S-1-22-1-1001", "/usr/bin/socat", true, false},
      {"malformed SID listed nowhere", "", "", true, false},
  };
  for (const Case& c : cases) {
    Error err = AuthorizeIdentity(c.sid, c.image, c.interactive, allowed, installed);
    EXPECT_EQ(!err, c.ok) << c.name;
    // Every refusal is ErrUnauthorized with the bare text "unauthorized", whatever the reason.
    if (err) {
      EXPECT_TRUE(errors::Is(err, ErrUnauthorized)) << c.name;
      EXPECT_EQ(err.Text(), "unauthorized");
    }
  }
}

// S-1-5-18, -19 and -20 are refused, like the malformed "S-1-5"; an ordinary user SID is recorded.
TEST(Installer, ServiceAccountsAreNotRecorded) {
  struct Case {
    std::string sid;
    bool ok;
  } cases[] = {{"S-1-5-18", false}, {"S-1-5-19", false}, {"S-1-5-20", false}, {kUser, true}, {"S-1-5", false}};
  for (const Case& c : cases) EXPECT_EQ(recordableInstallerSID(c.sid), c.ok) << c.sid;
}

}  // namespace
}  // namespace veltrin::service
