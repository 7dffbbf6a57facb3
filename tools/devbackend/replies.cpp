/*
 * Everything a handler sends goes through these helpers: refusal codes are turned into English or
 * Swedish texts, the reply language is chosen from the account and then the request's
 * Accept-Language header, and the three error shapes are built as ordered JSON under "detail".
 * ParseBody and DecodeBody send the 400 or 422 answer themselves and return false, so a handler
 * only has to return when they fail. The code-based errors carry the chosen language in
 * Content-Language, while the text and validation errors always say "en".
 */
#include "devbackend/replies.h"

#include <map>

namespace veltrin::devbackend {
namespace {

// Both texts of one refusal code; only English and Swedish exist.
struct Texts {
  const char* en;
  const char* sv;
};

const std::map<std::string_view, Texts>& messages() {
  // Built once on first use and kept for the program's lifetime, so the string_view keys point at
  // string literals.
  static const std::map<std::string_view, Texts> m{
      {"invalid_credentials", {"Wrong e-mail address or password.", "Fel e-postadress eller lösenord."}},
      {"totp_required", {"Enter the code from your authenticator app.", "Ange koden från din autentiseringsapp."}},
      {"totp_invalid", {"The authenticator code is not valid.", "Autentiseringskoden är ogiltig."}},
      {"rate_limited", {"Too many attempts. Try again later.", "För många försök. Försök igen senare."}},
      {"account_banned", {"This account has been blocked.", "Kontot har spärrats."}},
      {"token_expired", {"The session token has expired.", "Sessionens token har gått ut."}},
      {"invalid_token", {"The session is not valid.", "Sessionen är ogiltig."}},
      {"invalid_refresh_token", {"The session has ended. Sign in again.", "Sessionen har avslutats. Logga in igen."}},
      {"device_limit_reached",
       {"You have reached the number of devices your plan allows.",
        "Du har nått det antal enheter som ditt abonnemang tillåter."}},
      {"public_key_in_use", {"This device key is already registered.", "Enhetens nyckel är redan registrerad."}},
      {"invalid_public_key", {"The device key is not valid.", "Enhetens nyckel är ogiltig."}},
      {"not_found", {"Not found.", "Hittades inte."}},
      {"subscription_inactive", {"Your subscription is not active.", "Ditt abonnemang är inte aktivt."}},
      {"invalid_password", {"The password is wrong.", "Lösenordet är fel."}},
      {"confirmation_required", {"Confirm the deletion of the account.", "Bekräfta att kontot ska tas bort."}},
      {"admin_account",
       {"Administrator accounts cannot be deleted here.", "Administratörskonton kan inte tas bort här."}},
      {"server_offline", {"The server is offline.", "Servern är inte tillgänglig."}},
      {"address_pool_exhausted", {"No tunnel address is free.", "Ingen tunneladress är ledig."}},
      {"server_error", {"Something went wrong on our side.", "Något gick fel hos oss."}},
  };
  return m;
}

// Keeps the part before the first "-", "_", ";" or "," and lowercases it: "pt-BR" gives "pt",
// "SV;q=0.8" gives "sv", and an empty tag gives "".
std::string primaryTag(std::string_view tag) {
  size_t end = tag.find_first_of("-_;,");
  std::string out(tag.substr(0, end));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// True only for the two languages that have texts in the table above.
bool written(std::string_view lang) { return lang == "en" || lang == "sv"; }

}  // namespace

std::string ReplyLanguage(const httplib::Request& req, std::string_view accountLanguage) {
  // The account's stored language wins whenever its primary tag is one with texts.
  if (std::string a = primaryTag(accountLanguage); written(a)) return a;
  std::string header = req.get_header_value("Accept-Language");
  std::string_view rest = header;
  // Items are taken in header order and q weights are ignored: for "de-DE, sv;q=0.5, en;q=0.9" the
  // first item gives "de", which is skipped, and " sv;q=0.5" then gives "sv".
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (std::string t = primaryTag(item); written(t)) return t;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return "en";
}

std::string MessageFor(std::string_view code, std::string_view lang) {
  auto it = messages().find(code);
  // A code with no entry is sent back as its own message, so the client still gets a non-empty
  // text.
  if (it == messages().end()) return std::string(code);
  // Any language other than "sv" gets the English text.
  return lang == "sv" ? it->second.sv : it->second.en;
}

void SendJSON(httplib::Response& res, int status, const base::OrderedJson& body) {
  res.status = status;
  res.set_content(base::Marshal(body), "application/json");
}

void SendNoContent(httplib::Response& res) {
  res.status = 204;
  res.body.clear();
}

void SendCode(httplib::Response& res, int status, std::string_view code, std::string_view lang,
              const base::OrderedJson& extra) {
  base::OrderedJson detail = base::OrderedJson::object();
  detail["error"] = code;
  detail["message"] = MessageFor(code, lang);
  // Extra members are copied after "error" and "message", so an extra key of the same name would
  // replace them.
  for (auto it = extra.begin(); it != extra.end(); ++it) detail[it.key()] = it.value();
  base::OrderedJson body = base::OrderedJson::object();
  body["detail"] = detail;
  SendJSON(res, status, body);
  // Set after SendJSON, which only sets status and content.
  res.set_header("Content-Language", std::string(lang));
}

void SendDetailText(httplib::Response& res, int status, std::string_view text) {
  base::OrderedJson body = base::OrderedJson::object();
  body["detail"] = text;
  SendJSON(res, status, body);
  res.set_header("Content-Language", "en");
}

void SendValidation(httplib::Response& res, std::string_view field, std::string_view msg, std::string_view kind) {
  base::OrderedJson problem = base::OrderedJson::object();
  problem["loc"] = base::OrderedJson::array({"body", field});
  problem["msg"] = msg;
  problem["type"] = kind;
  base::OrderedJson body = base::OrderedJson::object();
  body["detail"] = base::OrderedJson::array({problem});
  SendJSON(res, 422, body);
  res.set_header("Content-Language", "en");
}

bool ParseBody(const httplib::Request& req, httplib::Response& res, base::Json& out) {
  Result<base::Json> j = base::ParseJSON(req.body);
  if (!j) {
    base::OrderedJson problem = base::OrderedJson::object();
    problem["loc"] = base::OrderedJson::array({"body"});
    // Invalid JSON gets 400 with loc ["body"] alone, unlike the 422 shape from SendValidation.
    problem["msg"] = "body is not valid JSON: " + j.error().Text();
    problem["type"] = "json_invalid";
    base::OrderedJson body = base::OrderedJson::object();
    body["detail"] = base::OrderedJson::array({problem});
    SendJSON(res, 400, body);
    return false;
  }
  if (!j->is_object()) {
    // Valid JSON that is not an object (an array, number, string) is a 422 with an empty field
    // name, so loc is ["body", ""].
    SendValidation(res, "", "body must be a JSON object", "object_type");
    return false;
  }
  out = std::move(*j);
  return true;
}

bool DecodeBody(httplib::Response& res, const base::ObjectDecoder& dec, const base::Json& body) {
  if (Error e = dec.Decode(body)) {
    // The decoder's error text is the message; the field is left empty because the text itself
    // says which member failed.
    SendValidation(res, "", e.Text(), "value_error");
    return false;
  }
  return true;
}

}  // namespace veltrin::devbackend
