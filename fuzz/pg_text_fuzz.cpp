// Reads arbitrary bytes as an application's text the way the PostgreSQL
// connection follows it: the savepoint each command tag's statement names,
// whether the text names a parameter, and the highest number written for one.
// The first byte picks how the server reads strings (a backslash escaping or
// not, or not known), the encoding it keeps names in and the one the text
// came in, the second the tags
// of the statements that ran. Every tag gets an answer, a name is never
// longer than the server keeps one, a name known without knowing how
// backslashes read is the one both readings give, and nothing reads outside
// the text. What only the server could tell is asked of it in questions that
// point into the text (each ";" that may end a statement, a RETURN after it in
// the text to parse, each name as the text writes it), and what it may answer
// is read in; a position it tells counts no more characters than bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/pg/connection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kEncodings[] = {"UTF8", "LATIN1", "SQL_ASCII", "EUC_JP"};
  static const char* const kTags[] = {"SAVEPOINT", "RELEASE", "ROLLBACK", "COMMIT", "BEGIN", "INSERT 0 1",
                                      "SELECT 1", "PREPARE TRANSACTION"};
  qmrt::data::pg::TextReading reading;
  reading.standard_strings = (data[0] & 1) != 0;
  if (data[0] & 8) reading.standard_strings.reset();
  reading.server_encoding = kEncodings[(data[0] >> 1) & 3];
  static const char* const kClientEncodings[] = {"LATIN1", "UTF8", "SQL_ASCII", "SJIS"};
  reading.client_encoding = kClientEncodings[data[0] >> 6];
  std::vector<std::string> tags;
  for (unsigned n = data[1] & 7, pick = data[1] >> 3; n > 0; --n, pick = pick * 5 + 3) tags.push_back(kTags[pick & 7]);
  const std::string_view sql(reinterpret_cast<const char*>(data + 2), size - 2);
  const auto names = qmrt::data::pg::savepoint_names(sql, tags, reading);
  if (names.size() != tags.size()) std::abort();
  for (const auto& name : names)
    if (name && name->size() > 63) std::abort();
  if (!reading.standard_strings) {
    for (const bool standard : {true, false}) {
      reading.standard_strings = standard;
      const auto read = qmrt::data::pg::savepoint_names(sql, tags, reading);
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] && names[i] != read[i]) std::abort();
    }
    reading.standard_strings.reset();
  }
  qmrt::data::pg::names_parameters(sql, reading);
  qmrt::data::pg::highest_parameter_written(sql);
  if (!reading.standard_strings) return 0;
  qmrt::data::pg::ReadingQuestions questions;
  if (qmrt::data::pg::savepoint_names(sql, tags, reading, {}, &questions) != names) std::abort();
  // Told: where each statement asked of ends, by the first byte's pick, and
  // each name kept as written, cut.
  qmrt::data::pg::ServerReading told;
  for (const auto& end : questions.ends) {
    if (end.start > sql.size() || end.text.find(sql.substr(end.start, 8)) != 0) std::abort();
    for (const auto& [mark, semicolon] : end.marks)
      if (end.text.compare(mark, 9, "RETURN 1;") != 0 || semicolon >= sql.size() || sql[semicolon] != ';' ||
          qmrt::data::pg::characters_counted(end.text, mark, reading).value_or(0) > mark)
        std::abort();
    const size_t pick = end.marks.empty() ? 0 : (data[0] >> 4) % (end.marks.size() + 1);
    told.ends[end.start] = pick < end.marks.size() ? end.marks[pick].second : std::string_view::npos;
  }
  for (const std::string& name : questions.names) {
    if (name.empty() || sql.find(name) == std::string_view::npos) std::abort();
    told.names[name] = name.substr(0, 63);
  }
  if (qmrt::data::pg::savepoint_names(sql, tags, reading, told).size() != tags.size()) std::abort();
  return 0;
}
