#include "qel/app/error_texts.h"

#include <iterator>

namespace qel::error {

bool blank(std::string_view s) { return s.find_first_not_of(' ') == std::string_view::npos; }

std::string not_found_text(std::string_view id) {
  return "Predefined Message \"" + std::string(id) + "\" not found.";
}

std::string no_store_text(std::string_view id) {
  return not_found_text(id) + std::string(kCrLf) + " " + std::string(kCrLf) +
         "The Predefined Messages not found.";
}

std::string argument_list(const std::vector<std::string>& parms) {
  std::string list = std::string(kCrLf) + " " + std::string(kCrLf) + "Message Arguments:";
  for (size_t i = 0; i < parms.size(); ++i)
    list += std::string(kCrLf) + std::to_string(i + 1) + ") " + parms[i];
  return list;
}

std::string log_text(int16_t style, const Entry& e) {
  const std::string crlf(kCrLf);
  if (style == 1)
    return "DateTime: " + e.date + "\tTitle: " + e.title + "\tMessage: " + e.text + "\tUser: " + e.user +
           "\tComments: " + e.comments + crlf;
  // Each label ten characters wide; an empty line ends the entry.
  return "DateTime: " + e.date + crlf + "Title:    " + e.title + crlf + "Message:  " + e.text + crlf +
         "User:     " + e.user + crlf + "Comments: " + e.comments + crlf + crlf;
}

std::string notify_body(const Entry& e) {
  const std::string crlf(kCrLf);
  std::string body;
  if (!e.date.empty()) body = "DateTime: " + e.date + crlf + crlf;
  body += "Title: " + e.title + crlf + crlf + "Message: " + e.text + crlf + crlf;
  if (!e.user.empty()) body += "User: " + e.user + crlf;
  if (!e.comments.empty()) body += "Comments: " + e.comments;
  return body;
}

const qmrt::Value& ServiceState::text(RoadText t) {
  static constexpr std::string_view kTexts[] = {
      "msgtitle", "msgtext", "msgicon", "msgbutton", "msgdefaultbutton", "msgseverity", "msgprint",
      "msguserinput", "~r", "~n", "~t", "\r", "\n", "\t", "%s", ""};
  static_assert(std::size(kTexts) == static_cast<size_t>(RoadText::kCount));
  qmrt::Value& v = texts[static_cast<size_t>(t)];
  if (v.type() != qmrt::kTypeString) v = qmrt::String(kTexts[static_cast<size_t>(t)]);
  return v;
}

}  // namespace qel::error
