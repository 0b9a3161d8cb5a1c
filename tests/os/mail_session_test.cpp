// The runtime's mail session: a mail appended to the mbox file reads back as
// sent, and through SMTP a small sink on a local port receives it byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "host/runtime/array.h"
#include "host/runtime/enums.h"
#include "host/runtime/host_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/runtime_fixture.h"

namespace qmrt::testing {
namespace {

// An SMTP server for one mail: accepts one connection on 127.0.0.1, answers
// every command, and keeps the envelope and the data as received.
class SmtpSink {
 public:
  SmtpSink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SmtpSink() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> commands;
  std::string data;

 private:
  void serve() {
    int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    auto say = [c](const std::string& s) { return ::write(c, s.data(), s.size()); };
    say("220 sink ready\r\n");
    std::string buffer;
    bool in_data = false;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(c, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      for (;;) {
        if (in_data) {
          size_t end = buffer.find("\r\n.\r\n");
          if (end == std::string::npos) break;
          data = buffer.substr(0, end + 2);
          buffer.erase(0, end + 5);
          in_data = false;
          say("250 queued\r\n");
          continue;
        }
        size_t eol = buffer.find("\r\n");
        if (eol == std::string::npos) break;
        std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        commands.push_back(line);
        if (line.rfind("DATA", 0) == 0) {
          in_data = true;
          say("354 go on\r\n");
        } else if (line.rfind("QUIT", 0) == 0) {
          say("221 bye\r\n");
          ::close(c);
          return;
        } else {
          say("250 ok\r\n");
        }
      }
    }
    ::close(c);
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class MailSessionTest : public RuntimeTest {
 protected:
  void settings(const nlohmann::json& s) {
    std::string error = apply_host_settings(rt(), s);
    ASSERT_TRUE(error.empty()) << error;
  }
  // A mail of the subject, the text and (name, address) recipients.
  Value mail(const std::string& subject, const std::string& text,
             std::vector<std::pair<std::string, std::string>> to) {
    Class* m = rt().find_class("mailmessage");
    Class* r = rt().find_class("mailrecipient");
    Value message = rt().new_structure(m);
    set(message, "subject", String(subject));
    set(message, "notetext", String(text));
    Array list(r->type_word());
    for (auto& [name, address] : to) {
      Value recipient = rt().new_structure(r);
      set(recipient, "name", String(name));
      set(recipient, "address", String(address));
      list.push_back(std::move(recipient));
    }
    set(message, "recipient", ArrayValue(std::move(list)));
    return message;
  }
  void set(const Value& o, const char* name, Value v) {
    o.object()->vars[o.object()->cls->variable_position(name)] = std::move(v);
  }
  int16_t send(const Value& message) {
    Value session = create("mailsession");
    return call(session, "mailsend", {message}).as_int16();
  }
  std::string file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The mail without its Date header, which names the moment it went.
  static std::string undated(std::string text) {
    size_t d = text.find("Date: ");
    if (d != std::string::npos) text.erase(d, text.find('\n', d) + 1 - d);
    return text;
  }
  TempDir dir_;
};

TEST_F(MailSessionTest, AMailIsAppendedToTheMboxFile) {
  std::string mbox = dir_.file("mail.mbox");
  settings({{"mail_mbox", mbox}, {"mail_from", "app@example.org"}});
  EXPECT_EQ(send(mail("Hello\r\nBcc: evil@x.org", "Line one\r\nFrom here on\r\n>From quoted\r\nlast",
                      {{"Ann", "ann@example.org"}, {"Bob", ""}})),
            0);
  EXPECT_EQ(send(mail("Second", "two", {{"ann@example.org", ""}})), 0);
  std::string text = file(mbox);
  ASSERT_EQ(text.rfind("From app@example.org ", 0), 0u);
  size_t second = text.find("\nFrom app@example.org ");
  ASSERT_NE(second, std::string::npos);
  std::string first = undated(text.substr(text.find('\n') + 1, second + 1 - (text.find('\n') + 1)));
  EXPECT_EQ(first,
            "From: app@example.org\n"
            "To: \"Ann\" <ann@example.org>, Bob\n"
            "Subject: Hello  Bcc: evil@x.org\n"
            "\n"
            "Line one\n"
            ">From here on\n"
            ">>From quoted\n"
            "last\n"
            "\n");
}

// A pipe in place of the mbox file: the send fails at once instead of waiting
// for the pipe's other end (in a child with a time limit).
TEST_F(MailSessionTest, AnMboxThatIsAPipeFailsWithoutWaiting) {
  std::string mbox = dir_.file("mail.mbox");
  ASSERT_EQ(mkfifo(mbox.c_str(), 0600), 0);
  settings({{"mail_mbox", mbox}, {"mail_from", "app@example.org"}});
  EXPECT_EQ(run_in_child([&] { return std::to_string(send(mail("S", "x", {{"a@x.org", ""}}))); }), "1");
}

// A mail reader's lock on the mbox file (a record lock, in another process)
// holds a mail back until it is let go: the mail lands whole after what the
// reader wrote meanwhile, never in the middle of it.
TEST_F(MailSessionTest, AMailWaitsForTheLockThatAMailReaderHolds) {
  std::string mbox = dir_.file("mail.mbox");
  settings({{"mail_mbox", mbox}, {"mail_from", "app@example.org"}});
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    int fd = ::open(mbox.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLKW, &lock) != 0 || ::write(fd, "From reader\n", 12) != 12) _exit(1);
    if (::write(ready[1], "!", 1) != 1) _exit(1);
    usleep(300'000);
    _exit(::write(fd, "its end\n\n", 9) == 9 ? 0 : 1);  // the lock goes with the process
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(send(mail("After", "body", {{"a@x.org", ""}})), 0);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text = file(mbox);
  EXPECT_EQ(text.rfind("From reader\nits end\n\nFrom app@example.org ", 0), 0u) << text;
  EXPECT_NE(text.find("Subject: After\n\nbody\n\n"), std::string::npos) << text;
}

TEST_F(MailSessionTest, AMailGoesThroughSmtpByteForByte) {
  SmtpSink sink;
  settings({{"mail_smtp", "127.0.0.1:" + std::to_string(sink.port())}, {"mail_from", "app@example.org"}});
  EXPECT_EQ(send(mail("Report", "Title: T\r\n\r\n.leading dot\r\nend",
                      {{"Ann", "ann@example.org"}, {"Bob", ""}, {"carl@example.org", ""}})),
            0);
  sink.wait();
  EXPECT_NE(std::find(sink.commands.begin(), sink.commands.end(), "MAIL FROM:<app@example.org>"),
            sink.commands.end());
  std::vector<std::string> rcpt;
  for (const auto& c : sink.commands)
    if (c.rfind("RCPT TO:", 0) == 0) rcpt.push_back(c);
  EXPECT_EQ(rcpt, (std::vector<std::string>{"RCPT TO:<ann@example.org>", "RCPT TO:<carl@example.org>"}));
  EXPECT_EQ(undated(sink.data),
            "From: app@example.org\r\n"
            "To: \"Ann\" <ann@example.org>, Bob, carl@example.org\r\n"
            "Subject: Report\r\n"
            "\r\n"
            "Title: T\r\n"
            "\r\n"
            "..leading dot\r\n"
            "end\r\n");
}

TEST_F(MailSessionTest, SendingFailsWhereItCannotGo) {
  settings({{"mail_mbox", dir_.file("mail.mbox")}, {"mail_fail", true}});
  EXPECT_EQ(send(mail("S", "x", {{"a@x.org", ""}})), 1);
  settings({{"mail_fail", false}, {"mail_mbox", dir_.file("no/such/dir/mail.mbox")}});
  EXPECT_EQ(send(mail("S", "x", {{"a@x.org", ""}})), 1);
  // No address to send to.
  settings({{"mail_smtp", "127.0.0.1:1"}});
  EXPECT_EQ(send(mail("S", "x", {{"Bob", ""}})), 7);
  // A server that is not there.
  EXPECT_EQ(send(mail("S", "x", {{"a@x.org", ""}})), 1);
}

// The host answers for every send, without sending; a full disk leaves the
// mbox file as it was and answers its own code.
TEST_F(MailSessionTest, TheHostCanAnswerEverySendAndFillTheDisk) {
  const std::string mbox = dir_.file("mail.mbox");
  settings({{"mail_mbox", mbox}, {"mail_answer", nullptr}});
  Value session = create("mailsession");
  Value answer = call(session, "mailsend", {mail("S", "x", {{"a@x.org", ""}})});
  EXPECT_TRUE(answer.is_null());
  EXPECT_EQ(answer.type(), find_enum("mailreturncode")->type_word());
  settings({{"mail_answer", "mailreturnuserabort!"}});
  EXPECT_EQ(send(mail("S", "x", {{"a@x.org", ""}})), 11);
  settings({{"mail_answer", 5}});
  EXPECT_EQ(send(mail("S", "x", {{"a@x.org", ""}})), 5);
  EXPECT_FALSE(std::ifstream(mbox).good()) << "nothing was sent";
  for (const nlohmann::json& bad : {nlohmann::json("sent"), nlohmann::json(true), nlohmann::json(1e6)})
    EXPECT_NE(apply_host_settings(rt(), {{"mail_answer", bad}}), "") << bad.dump();

  settings({{"mail_answer", "send"}});
  EXPECT_EQ(send(mail("First", "x", {{"a@x.org", ""}})), 0);
  const std::string before = file(mbox);
  settings({{"disk_full_after", 10}});
  EXPECT_EQ(send(mail("Second", "x", {{"a@x.org", ""}})), 12);  // mailreturndiskfull!
  EXPECT_EQ(file(mbox), before);
  settings({{"disk_full_after", nullptr}});
  EXPECT_EQ(send(mail("Third", "x", {{"a@x.org", ""}})), 0);
}

}  // namespace
}  // namespace qmrt::testing
