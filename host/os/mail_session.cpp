// The runtime's mail connection: a mailsession that the application logs on
// and hands to whoever sends mail; mailsend(mailmessage) answers a
// mailreturncode, mailreturnsuccess! (0) when the mail went.
//
// Where a mail goes is the host's choice: by default it is appended to an mbox
// file (one "From " line per mail, lines of the body that begin "From " quoted
// with ">", so any mail reader reads it); with "mail_smtp" set it is sent to
// that SMTP server, as an application sends in use. "mail_fail" makes every
// send fail, and "mail_answer" makes every send answer a code of its choosing,
// or a null, without sending.
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/os/atomic_file.h"
#include "host/os/os_service.h"
#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_class.h"
#include "host/runtime/host_settings.h"

namespace qmrt {
namespace {

constexpr int16_t kMailSuccess = 0;
constexpr int16_t kMailFailure = 1;
constexpr int16_t kMailUnknownRecipient = 7;
constexpr int16_t kMailDiskFull = 12;

uint16_t enum_mailreturncode() {
  static uint16_t t = register_enum("mailreturncode", {{"mailreturnsuccess!", 0},
                                                       {"mailreturnfailure!", 1},
                                                       {"mailreturnloginfailure!", 2},
                                                       {"mailreturninsufficientmemory!", 3},
                                                       {"mailreturntoomanysessions!", 4},
                                                       {"mailreturntoomanyfiles!", 5},
                                                       {"mailreturntoomanyrecipients!", 6},
                                                       {"mailreturnunknownrecipient!", 7},
                                                       {"mailreturnattachmentnotfound!", 8},
                                                       {"mailreturnattachmentopenfailure!", 9},
                                                       {"mailreturnattachmentwritefailure!", 10},
                                                       {"mailreturnuserabort!", 11},
                                                       {"mailreturndiskfull!", 12},
                                                       {"mailreturntextfull!", 13}});
  return t;
}

[[maybe_unused]] const bool mailreturncode_registered = (enum_mailreturncode(), true);

struct MailSettings : Service {
  explicit MailSettings(Runtime&) {}
  std::string mbox = "qel-mail.mbox";
  std::string smtp;  // "" mails go to the mbox file
  std::string from = "qel@localhost";
  bool fail = false;
  // "mail_answer": what every send answers instead of sending; nullopt a null.
  bool answer_set = false;
  std::optional<int16_t> answer;
};

struct Recipient {
  std::string name;
  std::string address;  // "" none
};

struct Mail {
  std::string subject;
  std::string text;
  std::vector<Recipient> recipients;
};

// A header's value on one line: a line end in a subject or a name would start
// a header of its own.
std::string header_value(std::string_view v) {
  std::string r(v);
  for (char& c : r)
    if (c == '\r' || c == '\n') c = ' ';
  return r;
}

std::string address_of(const Recipient& r) {
  if (!r.address.empty()) return r.address;
  // A name that is an address reaches its owner; any other name is unknown.
  return r.name.find('@') != std::string::npos ? r.name : "";
}

std::string to_header(const Mail& m) {
  std::string to;
  for (const Recipient& r : m.recipients) {
    if (!to.empty()) to += ", ";
    std::string name = header_value(r.name);
    to += r.address.empty() ? name
                            : (name.empty() ? "" : "\"" + name + "\" ") + "<" + header_value(r.address) + ">";
  }
  return to;
}

// The body's line ends as one convention: `eol` after every line.
std::string lines_of(std::string_view text, std::string_view eol, bool quote_from) {
  std::string out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end == std::string_view::npos && line.empty()) break;
    // mboxrd: ">From " gains one more ">" so that it reads back unchanged.
    if (quote_from) {
      size_t gt = line.find_first_not_of('>');
      if (gt != std::string_view::npos && line.substr(gt, 5) == "From ") out += '>';
    }
    out.append(line);
    out.append(eol);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string date_header(std::time_t now) {
  char buf[64];
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string headers(const MailSettings& ms, const Mail& m, std::string_view eol) {
  std::string h;
  h += "Date: " + date_header(std::time(nullptr)) + std::string(eol);
  h += "From: " + ms.from + std::string(eol);
  h += "To: " + to_header(m) + std::string(eol);
  h += "Subject: " + header_value(m.subject) + std::string(eol);
  return h;
}

// Appends the mail to the mbox file under the file's lock, the one mail
// readers and other senders honour, so that mails never interleave and a
// failed append is cut back to the end of the mail before it, never into
// another's. A link is not followed.
int16_t append_to_mbox(const MailSettings& ms, const Mail& m) {
  char stamp[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &tm);
  std::string entry = "From " + ms.from + " " + stamp + "\n" + headers(ms, m, "\n") + "\n" +
                      lines_of(m.text, "\n", true) + "\n";
  os::MappedPath path;
  os::MappedFile mbox;
  os::AppendLock lock;
  if (os::map_posix_path(ms.mbox, path) != 0 ||
      os::open_for_append(path, os::PathStyle::kPosix, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600, mbox, lock) != 0)
    return kMailFailure;
  if (int err = lock.append(entry); err != 0) {
    if (lock.cut_back() != 0) {
      // Nothing more can be done: the mail is reported as not sent.
    }
    return err == ENOSPC ? kMailDiskFull : kMailFailure;
  }
  lock.release();
  return ::close(mbox.fd.release()) == 0 ? kMailSuccess : kMailFailure;
}

struct Upload {
  std::string data;
  size_t pos = 0;
};

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  size_t n = std::min(size * count, u->data.size() - u->pos);
  std::copy_n(u->data.data() + u->pos, n, buffer);
  u->pos += n;
  return n;
}

int16_t send_by_smtp(const MailSettings& ms, const Mail& m) {
  std::vector<std::string> to;
  for (const Recipient& r : m.recipients)
    if (std::string a = address_of(r); !a.empty()) to.push_back("<" + header_value(a) + ">");
  if (to.empty()) return kMailUnknownRecipient;
  CURL* curl = curl_easy_init();
  if (!curl) return kMailFailure;
  Upload upload{headers(ms, m, "\r\n") + "\r\n" + lines_of(m.text, "\r\n", false), 0};
  curl_slist* rcpt = nullptr;
  for (const std::string& a : to) rcpt = curl_slist_append(rcpt, a.c_str());
  std::string url = ms.smtp.find("://") == std::string::npos ? "smtp://" + ms.smtp : ms.smtp;
  std::string from = "<" + ms.from + ">";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK ? kMailSuccess : kMailFailure;
}

Mail mail_of(Script& s, const Value& message) {
  Mail m;
  auto text = [&](const Value& from, const char* field) {
    Value v = s.get(from, field);
    return v.is_null() ? std::string() : std::string(v.str());
  };
  m.subject = text(message, "subject");
  m.text = text(message, "notetext");
  Value list = s.get(message, "recipient");
  if (const Array* a = list.array())
    for (const Value& r : a->items()) m.recipients.push_back({text(r, "name"), text(r, "address")});
  return m;
}

// mailsend(mailmessage) -> mailreturncode
void mailsend(Script& s) {
  const MailSettings& ms = s.runtime().service<MailSettings>();
  if (ms.answer_set)
    return s.answer(ms.answer ? EnumValue(enum_mailreturncode(), *ms.answer) : Null(enum_mailreturncode()));
  int16_t code = kMailFailure;
  if (!is_valid(s.arg(1)))
    code = kMailFailure;
  else if (ms.fail)
    code = kMailFailure;
  else if (!ms.smtp.empty())
    code = send_by_smtp(ms, mail_of(s, s.arg(1)));
  else
    code = append_to_mbox(ms, mail_of(s, s.arg(1)));
  s.answer(EnumValue(enum_mailreturncode(), code));
}

// The session needs no logon of its own: logging on and off succeed.
void maillogon(Script& s) { s.answer(EnumValue(enum_mailreturncode(), kMailSuccess)); }
void maillogoff(Script& s) { s.answer(EnumValue(enum_mailreturncode(), kMailSuccess)); }

std::string text_of(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) return "expected a text";
  out = value.get<std::string>();
  return "";
}

}  // namespace

QMRT_HOST_CLASS(mailrecipient) {
  return HostClassBuilder("mailrecipient", "")
      .structure()
      .variable("public string name")
      .variable("public string address")
      .build();
}

QMRT_HOST_CLASS(mailmessage) {
  return HostClassBuilder("mailmessage", "")
      .structure()
      .variable("public string subject")
      .variable("public string notetext")
      .variable("public mailrecipient recipient[]")
      .build();
}

QMRT_HOST_CLASS(mailsession) {
  enum_mailreturncode();
  return HostClassBuilder("mailsession", "nonvisualobject")
      .script(21, "public function mailreturncode maillogon()", maillogon)
      .script(22, "public function mailreturncode maillogoff()", maillogoff)
      .script(23, "public function mailreturncode mailsend(mailmessage amm_message)", mailsend)
      .build();
}

QMRT_HOST_SETTING(mail_mbox, "PATH", R"("qel-mail.mbox" (in the current directory))",
                  "The mbox file that mailsend appends each mail to while no SMTP server is set.") {
  MailSettings& ms = rt.service<MailSettings>();
  std::string v;
  if (auto e = text_of(value, v); !e.empty()) return e;
  if (v.empty()) return "expected a file name";
  ms.mbox = v;
  return "";
}

QMRT_HOST_SETTING(mail_smtp, R"("HOST:PORT" | "smtp://HOST:PORT" | "")", R"("" (mails go to the mbox file))",
                  "The SMTP server that mailsend sends through.") {
  std::string v;
  if (auto e = text_of(value, v); !e.empty()) return e;
  rt.service<MailSettings>().smtp = v;
  return "";
}

QMRT_HOST_SETTING(mail_from, "ADDRESS", R"("qel@localhost")", "The sender of every mail.") {
  std::string v;
  if (auto e = text_of(value, v); !e.empty()) return e;
  if (v.empty() || v.find_first_of("\r\n<>") != std::string::npos) return "expected a plain address";
  rt.service<MailSettings>().from = v;
  return "";
}

QMRT_HOST_SETTING(mail_answer, R"("send" | NAME | N | null)", R"("send")",
                  R"(What every mailsend answers without sending: a mailreturncode ("mailreturndiskfull!" or its number), or null; "send" sends again.)") {
  MailSettings& ms = rt.service<MailSettings>();
  if (value == "send") {
    ms.answer_set = false;
    return "";
  }
  const EnumType* codes = find_enum(enum_mailreturncode());
  int16_t code = 0;
  if (value.is_null()) {
    ms.answer.reset();
  } else if (value.is_string() && codes && codes->code_of(value.get<std::string>(), code)) {
    ms.answer = code;
  } else if (value.is_number_integer() && value.get<int64_t>() >= -32768 && value.get<int64_t>() <= 32767) {
    ms.answer = value.get<int16_t>();
  } else {
    return "expected \"send\", a mailreturncode or null";
  }
  ms.answer_set = true;
  return "";
}

QMRT_HOST_SETTING(mail_fail, "true | false", "false", "Makes every mailsend fail (mailreturnfailure!).") {
  if (!value.is_boolean()) return "expected true or false";
  rt.service<MailSettings>().fail = value.get<bool>();
  return "";
}

}  // namespace qmrt
