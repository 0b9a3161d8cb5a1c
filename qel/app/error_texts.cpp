/*
 * Builds the error service's fixed texts (not-found sentences, argument list, log entry, mail
 * body), hands out its road texts, and keeps MessageIndex, an open-addressed table that finds
 * store rows by id without regard to case. add hashes an id and skips it if the id is already
 * present. Otherwise it grows the slots to keep them at most half full and places the entry by
 * linear probing. find walks from the hash's slot to the first empty one.
 */
#include "qel/app/error_texts.h"

#include <algorithm>
#include <iterator>

#include "host/runtime/folded_names.h"

namespace qel::error {

// find_first_not_of gives npos both for an empty view and for one of only spaces, so both count as
// blank.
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
  // Numbering starts at 1: parms {"a","b"} gives the lines "1) a" and "2) b".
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
  // Date, user and comments are left out when empty; title and message always appear.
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
  // A slot that holds no string yet is filled once from the table, and later calls return that
  // same value.
  if (v.type() != qmrt::kTypeString) v = qmrt::String(kTexts[static_cast<size_t>(t)]);
  return v;
}

namespace {

// The folded hash with its bits mixed down: the table takes its low bits, and
// ids that differ only in their last characters must still spread.
uint64_t id_hash(std::string_view id) {
  uint64_t h = qmrt::FoldedHash{}(id);
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

}  // namespace

void MessageIndex::clear() {
  entries_.clear();
  slots_.clear();
  serial_ = changes_ = 0;
}

void MessageIndex::reserve(size_t ids) {
  entries_.reserve(ids);
  size_t slots = 16;
  while (slots < 2 * ids) slots *= 2;
  if (slots > slots_.size()) grow(slots);
}

void MessageIndex::grow(size_t slots) {
  // Every entry is placed again because its slot depends on the mask, which changes with the size.
  slots_.assign(slots, 0);
  for (size_t e = 0; e < entries_.size(); ++e) place(e);
}

void MessageIndex::place(size_t entry) {
  const size_t mask = slots_.size() - 1;
  size_t i = entries_[entry].hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = static_cast<uint32_t>(entry + 1);
}

void MessageIndex::add(std::string_view id, int64_t row) {
  const uint64_t hash = id_hash(id);
  // A repeated id is ignored, so the first row added for an id is the one found.
  if (find(id, hash)) return;
  // With 8 entries and 16 slots, the ninth needs 18 > 16, so reserve(16) grows the table to 32
  // slots.
  if (2 * (entries_.size() + 1) > slots_.size()) reserve(std::max<size_t>(entries_.size() + 1, 2 * entries_.size()));
  entries_.push_back(Entry{std::string(id), hash, StoredMessage{row, nullptr}});
  place(entries_.size() - 1);
}

StoredMessage* MessageIndex::find(std::string_view id) { return find(id, id_hash(id)); }

StoredMessage* MessageIndex::find(std::string_view id, uint64_t hash) {
  // Before any add or reserve there are no slots, and size() - 1 would give no usable mask.
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    Entry& e = entries_[slots_[i] - 1];
    if (e.hash == hash && qmrt::FoldedEqual{}(e.id, id)) return &e.message;
  }
  return nullptr;
}

}  // namespace qel::error
