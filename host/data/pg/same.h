// How an update or delete on a PostgreSQL server finds its row by a column's
// retrieved value, with nothing held of the session's settings while it runs:
// its writes, a trigger's among them, see the application's settings. A value
// is compared, as the store knows it, in the column's own type:
// - as a text read as a value of the type: a cell the store sent or read
//   as the value itself, or the text the server printed at the retrieve,
//   where that reads back as the same value whatever the session is set to
//   now (an instant printed with its offset, a date in the ISO form);
// - as the text the server prints for the column now, against the text it
//   printed at the retrieve, where reading that back depends on a setting
//   the server does not report: the same value prints alike while the
//   session prints as it did;
// - by a digest of what the server held when the store last wrote the
//   column, or compared it and found it unchanged (an insert or a save),
//   read by the row's key in the same round trip, so that what a default, a
//   trigger, a rule or a view made of the row is what the next save finds,
//   at a fixed cost a value: the digest of its binary form, which no setting
//   prints, or of its text, where the type has no binary form or its binary
//   form is a text in the session's encoding;
// - where the type has no binary form and its text may print a float (a
//   composite of isbn13 and float8), as the whole text of what the server
//   held then, read in one form whatever the session's settings (every
//   digit, dates in the ISO style, intervals in the "postgres" one, bytea in
//   hex), read back as a value: no digest of a text printed with fewer
//   digits than a float holds tells its values apart (printed so by the
//   session itself where it prints in that form already);
// - where the type has a binary form, is made of a float and has an exact
//   equality (a float8[]), by the digest of that form, which holds every
//   digit whatever the session prints, and, where the value holds a NaN
//   (whose bits another client may store otherwise), by its text too, as
//   the session prints it, where that reads back as the value itself.
// Read as a value, it is the same as the type's equality says: values equal
// so that print otherwise (1.50 and 1.5, 0 and -0, a day and 24 hours) are
// one, and another client that stored one for the other changed nothing.
// That holds for the server's own scalar types; any other type (an array,
// jsonb, a type of an extension) goes by its binary form (or, where it is
// made of a float and has an exact equality, a float8[] but not a point, by
// its text printed now and that equality as well, which takes a NaN however
// stored for one, and tells 0 from -0 by the text), or, where it has
// none, by what the value holds, whatever the server stored of it (a
// domain's name, attributes added since, a compressed field, a NaN's bits):
// its text printed now against the text of the value read back printed now,
// and, where the type has an equality, by that too, which compares every
// digit of a float the session prints rounded; where it has none and the
// session prints floats so, by the image of the value too, which holds
// every digit (and refuses a value stored otherwise than read back; a
// composite's attribute by attribute, by each one's equality where it has
// one, so that an attribute added since or a NaN's bits refuse nothing). By
// its digest, a value so stored is another: the binary form holds a
// numeric's scale, a float's sign, an interval's fields.
//
// Every name in the SQL written here is pg_catalog's, so that it means the
// same whatever the application's search path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/data/store/column_type.h"

namespace qmrt::data {

// A column's type on the server: a domain's base type.
struct ServerType {
  uint32_t oid = 0;      // 0: unknown
  std::string name;      // quoted, with its schema: pg_catalog.int4, "Sch ema"."my type"
  std::string cast;      // what a text becomes a value of the column as: `name`, with the column's
                         // modifier where it has one ("numeric(8,2)", the server's own type name)
  bool catalog = false;  // one of pg_catalog's own
  std::string send;      // its function giving a value's binary form, named as `name` is; "" for none
  // Its text reads by a setting of the session's that the server does not
  // report, so that a text printed before may read otherwise now: money
  // (lc_monetary), xml (xmloption), a record, a multirange the server does
  // not define, any type made of one of them, and any array while the
  // session reads an array's NULL as a text (array_nulls off).
  bool read_by_settings = false;
  // Its values and every type they are made of have a binary form (isbn13,
  // aclitem and what is made of them have none).
  bool binary = false;
  // It is made of a type whose text a setting prints (a date, a float, a
  // bytea, money).
  bool printed_by_settings = false;
  // Its binary form is always shorter than a digest: one of the server's own
  // types of a fixed width under 16 bytes (a number, a date, a time stamp).
  bool short_binary = false;
  // It is made of a type whose text may print a float with fewer digits
  // than it holds (extra_float_digits): a float, a geometric type.
  bool floats = false;
  // Its equality as an operator ("OPERATOR(pg_catalog.=)", its schema's for
  // a type of an extension), where it and every type it is made of have one
  // the server finds for them (a default btree or hash operator class): ""
  // where one has none (a point, a box, json), as comparing would fail.
  std::string equals;
  // An array of composites none of which reads by a setting: where the
  // session reads an array's NULL as a text (array_nulls off), a text NULL
  // among its elements was a null, as no composite's text is that word.
  bool nulls_as_text = false;
  // It is made of a type whose text a setting other than the float digits
  // prints (a date, a time stamp, an interval, bytea, money).
  bool styled = false;
  bool composite = false;
  // A composite's attributes, by their names (quoted) in their order, each
  // with its type's equality where that type is made of none and has one.
  std::vector<std::pair<std::string, std::string>> fields;
};

// What a digest of a value of a type is taken of.
enum class DigestOf : uint8_t {
  kBytes,    // its binary form
  kText,     // its text, which no setting changes (a text, json, xml, isbn13)
  kPrinted,  // its text as the session prints it, where the type has no binary form and a setting prints it
};
DigestOf pg_digest_of(const ServerType& t);

// The digest of the value of `column` (a quoted name) of the type `t`, a
// bytea of at most pg_digest_bytes(sha256) bytes, null for a null: what it
// is taken of where that is shorter than its hash (a number, a date, a short
// text: no hash to compute), else its hash, by sha256 where the server has it
// (`sha256`, from PostgreSQL 11 on), else by md5.
std::string pg_digest(std::string_view column, const ServerType& t, bool sha256);
// The length of the hash pg_digest takes (32 bytes by sha256, 16 by md5).
constexpr size_t pg_digest_bytes(bool sha256) { return sha256 ? 32 : 16; }

// Whether what a save learns of a value of the type `t` is its whole text,
// printed in one form (pg_learnt_whole_settings()), not a digest: a type
// without a binary form that may print a float, as no digest of a text
// printed with fewer digits than a float holds tells its values apart.
bool pg_learnt_whole(const ServerType& t);
// Whether a save learns a value of the type `t` by the digest of its binary
// form and, where the value holds a NaN, also by its text (pg_nan_text): a
// type with a binary form made of a float whose equality is exact (a
// float8[], a composite of an int and a float8), as that form holds a NaN's
// bits, which another client may store otherwise for the same value; the
// digest tells every other value apart, whatever the session prints. A
// float alone goes by its digest (its NaN by the type's equality).
bool pg_learnt_with_nans(const ServerType& t);
// What a save learns of the value of `column` (a quoted name) of such a type
// beside its digest: its text where it holds a NaN and that text reads back
// as the value itself whatever the session is set to next (every digit
// printed, `floats_whole`, or none to print; no style prints it, no setting
// reads it); null else, as for a null.
std::string pg_nan_text(std::string_view column, const ServerType& t, bool floats_whole);
// The statement that has the session print every value in one form, inside
// a savepoint rolled back after the read it goes before: every digit of a
// float, dates in the ISO style (the order of their fields as the session
// has it), intervals in the "postgres" style, bytea in hex.
const char* pg_learnt_whole_settings();

// The statement that answers, for the table parameter ?1 names (a quoted
// name, found by the search path as the update is), each column's name and
// its ServerType (oid, name, cast, catalog, send (null where ?2, an oid[],
// lists the type), read_by_settings, binary, printed_by_settings,
// short_binary, floats), and in every row whether the session prints a
// float's every digit (extra_float_digits) and the setting's value, the
// settings a value prints by that the server does not report (bytea_output,
// lc_monetary), whether the server has sha256, and whether the session reads
// an array's NULL as a null (array_nulls); whether the session's role may
// read the column; whether the type is made of others, its nulls_as_text and
// styled; a type it is made of that is made of none (a leaf: a row for each,
// or one with a null for none) and that leaf's equality (null where ?3
// lists it); whether it is a composite, and a composite's attributes, each
// "<type oid> <quoted name>", "," between. It holds nothing.
const std::string& server_types_query();

// A recursive query's first part, "WITH RECURSIVE p (type) AS (...)": the
// types `seed` (a query of type oids) gives and every type each is made of
// (an array's element, a composite's attributes, a range's subtype, a
// domain's base), followed through those the server does not define itself.
std::string pg_made_of(const std::string& seed);

// How a column is compared with a parameter, a text.
enum class SameBy : uint8_t {
  kValue,   // the parameter read as a value of the column's type
  kText,    // the parameter is the column's text as the server printed it
  kDigest,  // the parameter is the value's digest (pg_digest)
  // The parameter is a digest shorter than a hash: what the digest is taken
  // of, as it is. Compared so without the hash, as no value whose digest is a
  // hash has a digest that short.
  kDigestAsIs,
  // The parameter read as a value of the column's type, an array of
  // composites (nulls_as_text), its NULL elements nulls again where the
  // session reads them as texts.
  kValueNullsAsText,
};

// True when `column` (a quoted name) holds the same value as parameter `param`
// ("?3") stands for, as `by` says, in the type `t`: the value itself, nothing
// read into it. Not for nulls (IS NULL finds those). `floats_whole`: the
// session prints a float's every digit.
std::string pg_same_value(std::string_view column, std::string_view param, const ServerType& t, SameBy by,
                          bool sha256, bool floats_whole);

// Whether a value of the server type `oid` read into a cell of the column
// kind `kind` is, bound as a parameter, that very value again whatever the
// session's settings: a text read as a text, a whole number or a double read
// as one, a date as a date. Where it is, the store keeps nothing beside the
// cell for it.
bool pg_cell_is_sent(uint32_t oid, ColumnKind kind);

// Whether a value of the server type `oid` may print a float (a float, a
// geometric type, an array of one, a type the server does not define itself,
// a record), which prints every digit only where extra_float_digits asks.
bool pg_prints_floats(uint32_t oid);

// Whether a value of the server type `oid` may print a bytea inside a text a
// retrieve keeps of it (a bytea array, which it keeps in the hex form, a
// type the server does not define itself, a record), which prints so only
// where bytea_output is hex.
bool pg_prints_bytes(uint32_t oid);

// Whether a value of the server type `oid` may print otherwise in another
// date or interval style or time zone: a date, a time stamp, an interval, a
// type made of them, a type the server does not define itself, a record.
bool pg_prints_by_styles(uint32_t oid);

// Whether the text of a value of the server type `oid` as a retrieve keeps it
// (Statement::column_sent) reads back as the same value whatever the session
// is set to, where the session printed it with `settings` (what
// Statement::printed_by gives): not a time stamp with a time zone, or a type
// made of one or of a range or a multirange, in a date style other than ISO
// (the zone is a name there, and the order of a date's fields the style's),
// nor a composite made of an interval in the SQL standard's interval style; a
// type the server does not define itself, or a record, may be made of either.
// (Dates, time stamps and intervals alone are kept in the engine's form, and
// arrays, ranges and multiranges of them read back in it: pg/styles.h.) A
// retrieve holds the styles where they do not (pg/settings.h).
bool pg_sent_reads_back(uint32_t oid, std::string_view settings);

}  // namespace qmrt::data
