// The texts of the error service's message road (what a message that cannot
// be found says, the argument list, the log entry, the mail's subject and body)
// and the service's own state beside its variables: the index of the message
// store by lower-case id and the record it cleans for each message.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/class.h"
#include "host/runtime/object.h"
#include "host/runtime/value.h"
#include "qel/frame/variable_positions.h"

namespace qmrt::data {
struct Definition;
}

namespace qel::error {

inline constexpr std::string_view kCrLf = "\r\n";

// Nothing but spaces (the only blank these tests know), or empty.
bool blank(std::string_view s);

// "Predefined Message \"ID\" not found." and, without a store, the sentence
// that says the messages themselves are missing.
std::string not_found_text(std::string_view id);
std::string no_store_text(std::string_view id);
// CR LF, a blank, CR LF, "Message Arguments:", then CR LF "N) " and each parameter.
std::string argument_list(const std::vector<std::string>& parms);

struct Entry {
  std::string date;  // "" when the record has no date
  std::string title, text, user, comments;
};
// One log entry: a tab-delimited line (style 1) or six lines (style 2).
std::string log_text(int16_t style, const Entry& e);
std::string notify_body(const Entry& e);

// Texts the road hands to other objects for every message: the message store's
// column names, the text codes and the characters they stand for.
enum class RoadText : uint8_t {
  kMsgTitle, kMsgText, kMsgIcon, kMsgButton, kMsgDefaultButton, kMsgSeverity, kMsgPrint, kMsgUserInput,
  kCodeCr, kCodeLf, kCodeTab, kCr, kLf, kTab, kPlaceholder, kEmpty, kCount
};

// The fields of the error record the road fills, and their names.
enum class Field : uint8_t {
  kUser, kTitle, kText, kIcon, kButtonStyle, kDefault, kSeverity, kPrint, kUserInput, kDate, kButtonClicked, kCount
};
inline constexpr const char* kFieldNames[] = {"is_user",     "is_title",    "is_text",      "ie_icon",
                                              "ie_buttonstyle", "ii_default", "ii_severity", "ib_print",
                                              "ib_userinput", "idt_date",   "ii_buttonclicked"};
static_assert(std::size(kFieldNames) == static_cast<size_t>(Field::kCount));

// The service's own variables the road reads for every message.
enum class Own : uint8_t {
  kErrorPass, kUser, kMessages, kString, kConversion, kStyle, kUnattended, kLogSeverity, kNotifySeverity, kCount
};
inline constexpr const char* kOwnNames[] = {"inv_errorpass",  "is_user",  "ids_messages",
                                            "inv_string",     "inv_conversion", "ii_style",
                                            "ib_unattended",  "ii_logseverity", "ii_notifyseverity"};
static_assert(std::size(kOwnNames) == static_cast<size_t>(Own::kCount));

inline constexpr size_t kStoreColumns = static_cast<size_t>(RoadText::kMsgUserInput) + 1;

// Which calls of a predefined message's road nothing but the library's own
// bodies, or the runtime's own reads of the message store, would answer; found
// for the classes of the objects called, and found again when one is another.
struct RoadAnswers {
  const qmrt::Class* string = nullptr;
  const qmrt::Class* conversion = nullptr;
  const qmrt::Class* store = nullptr;
  bool replace = false;  // the string service's of_globalreplace, both forms
  bool names = false;    // the conversion service's of_icon and of_button
  bool reads = false;    // the store's getitemstring and getitemnumber (row, column name)
  // The store's columns by position (0 for none), for the definition held here.
  std::shared_ptr<const qmrt::data::Definition> definition;
  int columns[kStoreColumns] = {};
  bool every_column = false;  // the store has every one of them
};

// The fields a predefined message takes from its row of the store: the title
// to the user input, in the record's order.
inline constexpr size_t kRowFields = static_cast<size_t>(Field::kUserInput) - static_cast<size_t>(Field::kTitle) + 1;

// What the road made of one row of the message store: the same items of the
// same definition make the same fields, so the next message of that row takes
// them again. Kept with the row's entry in the index of ids, it goes with the
// index when the store changes. Made from the items where the library's own
// bodies answer every step (error.cpp).
struct RowAnswer {
  const qmrt::Class* record = nullptr;  // the fields are fitted to its declarations
  bool titled = false;                  // the title is the store's (else not kept)
  qmrt::Value fields[kRowFields];
};

struct StoredMessage {
  int64_t row = 0;
  std::unique_ptr<RowAnswer> answer;
};

// The record's class as the direct road writes it: its variables that are no
// field of the road, and each field's declared type (0 for an array).
struct RecordShape {
  const qmrt::Class* cls = nullptr;
  std::vector<size_t> others;
  uint16_t types[std::size(kFieldNames)] = {};
};

// Message store rows by id, without regard to ASCII case, the first row of an
// id winning: the ids in the store's order, found through an open-addressed
// table of their places, so that a lookup reads a slot and its entry and makes
// no lower-cased copy of the id.
//
// The index stands for a find over the store's rows as they are when a message
// is shown, so it says which store it was made from (its serial) and when (its
// count of changes); any other store, or a change since, and it is made again.
class MessageIndex {
 public:
  void clear();  // empty, and made from no store
  void reserve(size_t ids);
  void add(std::string_view id, int64_t row);
  StoredMessage* find(std::string_view id);  // good until the next add or clear
  bool made_from(uint64_t serial, uint64_t changes) const {
    return serial_ != 0 && serial == serial_ && changes == changes_;
  }
  void mark_made_from(uint64_t serial, uint64_t changes) {
    serial_ = serial;
    changes_ = changes;
  }

 private:
  struct Entry {
    std::string id;
    uint64_t hash = 0;
    StoredMessage message;
  };
  StoredMessage* find(std::string_view id, uint64_t hash);
  void grow(size_t slots);
  void place(size_t entry);  // the entry's slot, the first free one from its hash on
  std::vector<Entry> entries_;
  std::vector<uint32_t> slots_;  // an entry's place + 1, 0 for none; a power of two, at most half full
  uint64_t serial_ = 0;          // 0: made from no store (a store's serial is never 0)
  uint64_t changes_ = 0;
};

// The service's state that no variable holds.
struct ServiceState : qmrt::NativeState {
  // The message store's rows by id.
  MessageIndex rows;
  // The records the service made (or was created with) for its messages. One
  // is cleaned and handed out again only while nothing but the service holds
  // it: a record someone kept stays as its message left it.
  std::vector<qmrt::Value> records;
  // The road's texts, made once: a text value passed on is one more holder of
  // it, where a text made for each call would be made and freed every time.
  qmrt::Value texts[static_cast<size_t>(RoadText::kCount)];
  const qmrt::Value& text(RoadText t);
  RoadAnswers answers;
  // The record's fields by position, for the record's class.
  qel::Positions<std::size(kFieldNames)> fields{kFieldNames};
  RecordShape shape;
  // The service's own variables by position, for the service's class.
  qel::Positions<std::size(kOwnNames)> own{kOwnNames};
};

}  // namespace qel::error
