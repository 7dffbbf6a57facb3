// How the backend answers: JSON bodies, the three error shapes the client reads ("detail" as
// text, as a list of {msg} problems, and as an {error, message, ...} object), the language of
// the message in "Content-Language", and strict decoding of request bodies.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

#include "base/json.h"

namespace veltrin::devbackend {

// The language the answer's texts are in: the account's when it has one we write, else the
// first of the request's "Accept-Language" we write, else English.
std::string ReplyLanguage(const httplib::Request& req, std::string_view accountLanguage);

void SendJSON(httplib::Response& res, int status, const base::OrderedJson& body);
void SendNoContent(httplib::Response& res);

// {"detail": {"error": code, "message": text, ...extra}} with the message in lang.
void SendCode(httplib::Response& res, int status, std::string_view code, std::string_view lang,
              const base::OrderedJson& extra = base::OrderedJson::object());
// {"detail": text}.
void SendDetailText(httplib::Response& res, int status, std::string_view text);
// {"detail": [{"loc": ["body", field], "msg": text, "type": kind}]}, status 422.
void SendValidation(httplib::Response& res, std::string_view field, std::string_view msg, std::string_view kind);

// The text of a refusal code in lang ("en" or "sv").
std::string MessageFor(std::string_view code, std::string_view lang);

// Parses the body as one JSON object. On failure the answer is sent (400 for text that is not
// JSON, 422 for another value) and false returned.
bool ParseBody(const httplib::Request& req, httplib::Response& res, base::Json& out);
// Decodes with the record's strict decoder (unknown members and wrong types refused); sends
// the 422 problem on failure.
bool DecodeBody(httplib::Response& res, const base::ObjectDecoder& dec, const base::Json& body);

}  // namespace veltrin::devbackend
