#include "host/data/pg/same.h"

#include <algorithm>
#include <initializer_list>

#include "host/data/pg/styles.h"
#include "host/data/pg/values.h"

namespace qmrt::data {

std::string pg_made_of(const std::string& seed) {
  return "WITH RECURSIVE p (type) AS (" + seed + " UNION SELECT x.part FROM p "
         "JOIN pg_catalog.pg_type u ON u.oid OPERATOR(pg_catalog.=) p.type CROSS JOIN LATERAL ("
         "SELECT u.typelem WHERE u.typcategory OPERATOR(pg_catalog.=) 'A' "
         "UNION ALL SELECT u.typbasetype WHERE u.typtype OPERATOR(pg_catalog.=) 'd' "
         "UNION ALL SELECT a.atttypid FROM pg_catalog.pg_attribute a "
         "WHERE a.attrelid OPERATOR(pg_catalog.=) u.typrelid AND a.attnum OPERATOR(pg_catalog.>) 0 "
         "AND NOT a.attisdropped "
         "UNION ALL SELECT g.rngsubtype FROM pg_catalog.pg_range g WHERE g.rngtypid OPERATOR(pg_catalog.=) u.oid"
         ") AS x (part))";
}

// A domain's type is followed to the base type the server sends a value of,
// with the modifier the domain or the column gives it. Whether a type's text
// reads or prints by a setting, and whether it has a binary form, is told by
// the type's own row for the server's own types (and its element's, for an
// array); a type the server does not define itself, or a composite, is
// followed into what it is made of (array elements, attributes, range
// subtypes, domain bases), once for all of them. The table is found in a
// subquery of its own: the server then plans the statement once for every
// table, not again at each save.
//
// What reads the catalog's functions, operator classes and casts is asked
// only of the types the connection does not keep from one save to the next
// (PgConnection::type_facts): a type's send function where ?2 does not list
// the type, the equality of each type it is made of that is made of none
// (its leaves) where ?3 does not list that one.
const std::string& server_types_query() {
  // Whether the type of pg_type row `t` reads by such a setting, on its own.
  auto reads = [](const std::string& t) {
    return "(" + t + ".oid OPERATOR(pg_catalog.=) ANY ('{790,791,142,143}') OR " + t +
           ".typtype OPERATOR(pg_catalog.=) 'p' OR (" + t + ".typtype OPERATOR(pg_catalog.=) 'm' AND " + t +
           ".oid OPERATOR(pg_catalog.>=) 16384) OR (" + t + ".typcategory OPERATOR(pg_catalog.=) 'A' AND NOT "
           "CAST(pg_catalog.current_setting('array_nulls') AS pg_catalog.bool)))";
  };
  // The server's own types whose text a setting prints: dates, time stamps
  // and intervals (the styles, the time zone), floats and geometric types
  // (the digits), bytea (bytea_output), money (lc_monetary).
  const std::string printed = "ANY ('{17,700,701,790,1082,1114,1184,1186,600,601,602,603,604,628,718}')";
  // Of those, the floats and geometric types (extra_float_digits); and the
  // ones printed by another setting.
  const std::string floats = "ANY ('{700,701,600,601,602,603,604,628,718}')";
  const std::string styled = "ANY ('{17,790,1082,1114,1184,1186}')";
  // A type made of others: a composite, a domain, an enum, a range, a
  // multirange, an array. It has an equality where they all have one (an
  // enum always).
  auto made = [](const std::string& t) {
    return "(" + t + ".typtype OPERATOR(pg_catalog.=) ANY ('{c,d,e,r,m}') OR " + t +
           ".typcategory OPERATOR(pg_catalog.=) 'A')";
  };
  // The equality of a type made of none, named by its schema, "" for none:
  // the operator of a default btree or hash operator class of the type, or of
  // one it reads as without a cast (varchar as text).
  // Its operator classes found first, alone (OFFSET 0), and each one's
  // operator then by its family's index.
  const std::string equality =
      "COALESCE((SELECT pg_catalog.format('OPERATOR(%I.%s)', xn.nspname, x.oprname) FROM (SELECT o.opcfamily, "
      "o.opcintype, a.amname FROM pg_catalog.pg_opclass o JOIN pg_catalog.pg_am a ON a.oid OPERATOR(pg_catalog.=) "
      "o.opcmethod WHERE o.opcdefault AND a.amname OPERATOR(pg_catalog.=) ANY ('{btree,hash}') AND o.opcintype "
      "OPERATOR(pg_catalog.=) ANY (pg_catalog.array_prepend(q.leaf, ARRAY(SELECT k.casttarget "
      "FROM pg_catalog.pg_cast k WHERE k.castsource OPERATOR(pg_catalog.=) q.leaf AND k.castmethod "
      "OPERATOR(pg_catalog.=) 'b'))) OFFSET 0) AS o "
      "JOIN pg_catalog.pg_amop ao ON ao.amopfamily OPERATOR(pg_catalog.=) o.opcfamily AND ao.amoplefttype "
      "OPERATOR(pg_catalog.=) o.opcintype AND ao.amoprighttype OPERATOR(pg_catalog.=) o.opcintype AND ao.amopstrategy "
      "OPERATOR(pg_catalog.=) CASE WHEN o.amname OPERATOR(pg_catalog.=) 'btree' THEN 3 ELSE 1 END "
      "JOIN pg_catalog.pg_operator x ON x.oid OPERATOR(pg_catalog.=) ao.amopopr "
      "JOIN pg_catalog.pg_namespace xn ON xn.oid OPERATOR(pg_catalog.=) x.oprnamespace "
      "ORDER BY o.amname LIMIT 1), '')";
  // The type and what it is made of as pg_made_of follows them, each with
  // the columns of its row read here, found by its oid as it is reached (not
  // by a join with every type the server has).
  auto row = [](const std::string& t) {
    return t + ".oid, " + t + ".typtype, " + t + ".typcategory, CAST(" + t + ".typsend AS pg_catalog.oid), " + t +
           ".typelem, " + t + ".typrelid, " + t + ".typbasetype";
  };
  const std::string made_of =
      "WITH RECURSIVE u (oid, typtype, typcategory, typsend, typelem, typrelid, typbasetype) AS (SELECT " + row("t") +
      " WHERE t.oid OPERATOR(pg_catalog.>=) 16384 OR t.typtype OPERATOR(pg_catalog.=) 'c' UNION SELECT " + row("e") +
      " FROM u CROSS JOIN LATERAL (SELECT u.typelem WHERE u.typcategory OPERATOR(pg_catalog.=) 'A' "
      "UNION ALL SELECT u.typbasetype WHERE u.typtype OPERATOR(pg_catalog.=) 'd' "
      "UNION ALL SELECT a.atttypid FROM pg_catalog.pg_attribute a WHERE a.attrelid OPERATOR(pg_catalog.=) u.typrelid "
      "AND a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped "
      "UNION ALL SELECT g.rngsubtype FROM pg_catalog.pg_range g WHERE g.rngtypid OPERATOR(pg_catalog.=) u.oid"
      ") AS x (part) JOIN pg_catalog.pg_type e ON e.oid OPERATOR(pg_catalog.=) x.part)";
  static const std::string kQuery =
      "WITH RECURSIVE c (name, type, typmod, readable) AS ("
      "SELECT a.attname, a.atttypid, a.atttypmod, "
      "pg_catalog.has_column_privilege(a.attrelid, a.attnum, 'SELECT') FROM pg_catalog.pg_attribute a "
      "WHERE a.attrelid OPERATOR(pg_catalog.=) (SELECT pg_catalog.to_regclass(?1)) "
      "AND a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped "
      "UNION ALL SELECT c.name, t.typbasetype, CASE WHEN c.typmod OPERATOR(pg_catalog.>=) 0 THEN c.typmod "
      "ELSE t.typtypmod END, c.readable FROM c JOIN pg_catalog.pg_type t "
      "ON t.oid OPERATOR(pg_catalog.=) c.type WHERE t.typtype OPERATOR(pg_catalog.=) 'd') "
      "SELECT c.name, t.oid, pg_catalog.format('%I.%I', n.nspname, t.typname), "
      // The server's own types that take a modifier are written by the
      // language's own names for them, which no search path changes.
      "CASE WHEN n.nspname OPERATOR(pg_catalog.=) 'pg_catalog' AND c.typmod OPERATOR(pg_catalog.>=) 0 "
      "THEN pg_catalog.format_type(t.oid, c.typmod) ELSE pg_catalog.format('%I.%I', n.nspname, t.typname) END, "
      "n.nspname OPERATOR(pg_catalog.=) 'pg_catalog', "
      "CASE WHEN t.oid OPERATOR(pg_catalog.=) ANY (CAST((SELECT CAST(?2 AS pg_catalog.oid[])) AS pg_catalog.oid[])) "
      "THEN NULL ELSE COALESCE((SELECT pg_catalog.format('%I.%I', fn.nspname, f.proname) FROM pg_catalog.pg_proc f "
      "JOIN pg_catalog.pg_namespace fn ON fn.oid OPERATOR(pg_catalog.=) f.pronamespace "
      "WHERE f.oid OPERATOR(pg_catalog.=) CAST(t.typsend AS pg_catalog.oid)), '') END, "
      "COALESCE(m.reads, " + reads("t") + "), "
      // From PostgreSQL 12 on any digits above 0 print a float's shortest
      // exact text; before, only 3 print every digit.
      "CAST(pg_catalog.current_setting('extra_float_digits') AS pg_catalog.int4) OPERATOR(pg_catalog.>=) "
      "CASE WHEN CAST(pg_catalog.current_setting('server_version_num') AS pg_catalog.int4) "
      "OPERATOR(pg_catalog.>=) 120000 THEN 1 ELSE 3 END, pg_catalog.current_setting('extra_float_digits'), "
      // An array's element is looked up by its oid, for arrays alone: as an
      // EXISTS the server would hash every type it has at every save.
      "COALESCE(m.sends, CAST(t.typsend AS pg_catalog.oid) OPERATOR(pg_catalog.<>) 0 AND "
      "CASE WHEN t.typelem OPERATOR(pg_catalog.=) 0 THEN true ELSE COALESCE((SELECT CAST(e.typsend AS "
      "pg_catalog.oid) OPERATOR(pg_catalog.<>) 0 FROM pg_catalog.pg_type e WHERE e.oid OPERATOR(pg_catalog.=) "
      "t.typelem), false) END), "
      "pg_catalog.current_setting('bytea_output'), pg_catalog.current_setting('lc_monetary'), "
      "CAST(pg_catalog.current_setting('server_version_num') AS pg_catalog.int4) OPERATOR(pg_catalog.>=) 110000, "
      "COALESCE(m.printed, t.oid OPERATOR(pg_catalog.=) " + printed + " OR t.typelem OPERATOR(pg_catalog.=) " +
      printed + "), CAST(pg_catalog.current_setting('array_nulls') AS pg_catalog.bool), "
      "n.nspname OPERATOR(pg_catalog.=) 'pg_catalog' AND t.typtype OPERATOR(pg_catalog.=) 'b' AND "
      "t.typlen OPERATOR(pg_catalog.>) 0 AND t.typlen OPERATOR(pg_catalog.<) 16, "
      "COALESCE(m.floats, t.oid OPERATOR(pg_catalog.=) " + floats + " OR t.typelem OPERATOR(pg_catalog.=) " +
      floats + "), c.readable, " + made("t") + ", "
      "t.typcategory OPERATOR(pg_catalog.=) 'A' AND COALESCE(m.composites AND NOT m.inner_reads, false), "
      "COALESCE(m.styled, t.oid OPERATOR(pg_catalog.=) " + styled + " OR t.typelem OPERATOR(pg_catalog.=) " + styled + "), "
      // A row a leaf (none for a type made of types that all have one), its
      // equality where ?3 does not list it.
      "q.leaf, CASE WHEN q.leaf OPERATOR(pg_catalog.=) ANY (CAST((SELECT CAST(?3 AS pg_catalog.oid[])) AS pg_catalog.oid[])) THEN NULL ELSE " +
      equality + " END, t.typtype OPERATOR(pg_catalog.=) 'c', "
      // A composite's attributes, each "<type> <name>", "," between.
      "CASE WHEN t.typtype OPERATOR(pg_catalog.=) 'c' THEN (SELECT pg_catalog.string_agg(CAST(a.atttypid AS "
      "pg_catalog.text) OPERATOR(pg_catalog.||) ' ' OPERATOR(pg_catalog.||) pg_catalog.quote_ident(a.attname), ',' "
      "ORDER BY a.attnum) FROM pg_catalog.pg_attribute a WHERE a.attrelid OPERATOR(pg_catalog.=) t.typrelid AND "
      "a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped) END "
      "FROM c JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) c.type "
      "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) t.typnamespace "
      // The type and every type it is made of, for a type of the database's
      // own or a composite; nulls for the server's own.
      "CROSS JOIN LATERAL (" + made_of + " SELECT pg_catalog.bool_or" + reads("u") + " AS reads, pg_catalog.bool_and(CAST(u.typsend AS pg_catalog.oid) "
      "OPERATOR(pg_catalog.<>) 0) AS sends, pg_catalog.bool_or(u.oid OPERATOR(pg_catalog.=) " + printed +
      ") AS printed, pg_catalog.bool_or(u.oid OPERATOR(pg_catalog.=) " + floats +
      ") AS floats, pg_catalog.bool_or(u.oid OPERATOR(pg_catalog.=) " + styled + ") AS styled, "
      "pg_catalog.bool_or(u.oid OPERATOR(pg_catalog.<>) t.oid AND " + reads("u") + ") AS inner_reads, "
      // An array's elements are composites (a composite's array is of the
      // database's own).
      "pg_catalog.bool_or(u.oid OPERATOR(pg_catalog.=) t.typelem AND u.typtype OPERATOR(pg_catalog.=) 'c') AS composites, "
      "pg_catalog.array_agg(u.oid) FILTER (WHERE NOT " + made("u") + ") AS leaves "
      "FROM u) AS m "
      // The server's own type, or its array's element (which the server's
      // own arrays are made of: none of a float made of others).
      "LEFT JOIN LATERAL pg_catalog.unnest(CASE WHEN m.reads IS NOT NULL THEN m.leaves WHEN t.typcategory "
      "OPERATOR(pg_catalog.=) 'A' THEN ARRAY[t.typelem] WHEN NOT " + made("t") + " THEN ARRAY[t.oid] END) "
      "AS q (leaf) ON true "
      "WHERE t.typtype OPERATOR(pg_catalog.<>) 'd'";
  return kQuery;
}

DigestOf pg_digest_of(const ServerType& t) {
  switch (t.oid) {
    // A text's binary form is its text in the session's encoding, which
    // may not hold every character the server's does.
    case pg::kText:
    case pg::kVarchar:
    case pg::kBpchar:
    case pg::kName:
    case 114:   // json
    case 3802:  // jsonb
    case 142:   // xml
      return DigestOf::kText;
    default:
      if (t.binary && !t.send.empty()) return DigestOf::kBytes;
      return t.printed_by_settings ? DigestOf::kPrinted : DigestOf::kText;
  }
}

bool pg_learnt_whole(const ServerType& t) { return t.floats && pg_digest_of(t) == DigestOf::kPrinted; }

bool pg_learnt_with_nans(const ServerType& t) {
  return t.floats && pg_digest_of(t) == DigestOf::kBytes && !t.equals.empty() && t.oid != pg::kFloat4 &&
         t.oid != pg::kFloat8;
}

std::string pg_nan_text(std::string_view column, const ServerType& t, bool floats_whole) {
  if (t.styled || t.read_by_settings) return "CAST(NULL AS pg_catalog.text)";
  const std::string v(column), text = "CAST(" + v + " AS pg_catalog.text)";
  // An array of floats by their equality, which takes every NaN for one,
  // without printing it; else by its text, which prints every NaN so (or a
  // text field holding the word, whose value is then learnt so too).
  std::string nan = "pg_catalog.strpos(" + text + ", 'NaN') OPERATOR(pg_catalog.>) 0";
  if (t.oid == 1021 || t.oid == 1022)
    nan = "CAST('NaN' AS pg_catalog.float" + std::string(t.oid == 1021 ? "4" : "8") + ") OPERATOR(pg_catalog.=) ANY (" +
          v + ")";
  // In this order: the text is read back only where it holds a NaN.
  std::string sql = "CASE WHEN (" + nan + ") IS NOT TRUE THEN NULL ";
  if (!floats_whole)
    sql += "WHEN (" + v + " " + t.equals + " CAST(" + text + " AS " + t.cast + ")) IS NOT TRUE THEN NULL ";
  return sql + "ELSE " + text + " END";
}

const char* pg_learnt_whole_settings() {
  return "SELECT pg_catalog.set_config('extra_float_digits', '3', true), "
         "pg_catalog.set_config('DateStyle', 'ISO', true), pg_catalog.set_config('IntervalStyle', 'postgres', true), "
         "pg_catalog.set_config('bytea_output', 'hex', true)";
}

namespace {

// What a digest of `v` is taken of (pg_digest_of), a bytea.
std::string digested(const std::string& v, const ServerType& t) {
  return pg_digest_of(t) != DigestOf::kBytes
             ? "pg_catalog.convert_to(CAST(" + v + " AS pg_catalog.text), pg_catalog.getdatabaseencoding())"
             : t.send + "(" + v + ")";
}

}  // namespace

std::string pg_digest(std::string_view column, const ServerType& t, bool sha256) {
  const std::string v(column);
  const bool text = pg_digest_of(t) != DigestOf::kBytes;
  const std::string of = digested(v, t);
  if (!text && t.short_binary) return of;
  // A text's length without a copy of it.
  const std::string length = text ? "pg_catalog.octet_length(CAST(" + v + " AS pg_catalog.text))"
                                  : "pg_catalog.octet_length(" + of + ")";
  const std::string hash =
      sha256 ? "pg_catalog.sha256(" + of + ")" : "pg_catalog.decode(pg_catalog.md5(" + of + "), 'hex')";
  return "CASE WHEN " + length + " OPERATOR(pg_catalog.<) " + std::to_string(pg_digest_bytes(sha256)) + " THEN " +
         of + " ELSE " + hash + " END";
}

std::string pg_same_value(std::string_view column, std::string_view param, const ServerType& t, SameBy by,
                          bool sha256, bool floats_whole) {
  const std::string v(column);
  auto is = [](const std::string& a, const char* op, const std::string& b) {
    return a + " OPERATOR(pg_catalog." + op + ") " + b;
  };
  // The text the server printed, read as no value, against the column printed
  // now; the digest against the column's.
  if (by == SameBy::kText)
    return is("(CAST(" + v + " AS pg_catalog.text) COLLATE pg_catalog.\"C\")", "=",
              "CAST(" + std::string(param) + " AS pg_catalog.text)");
  if (by == SameBy::kDigest || by == SameBy::kDigestAsIs)
    return is(by == SameBy::kDigest ? pg_digest(v, t, sha256) : digested(v, t), "=",
              "CAST(" + std::string(param) + " AS pg_catalog.bytea)");
  // A type not known (a column the catalog did not name) goes as text.
  const std::string type = t.cast.empty() ? "pg_catalog.text" : t.cast;
  const std::string p =
      by == SameBy::kValueNullsAsText
          ? "CAST(pg_catalog.array_replace(CAST(" + std::string(param) + " AS pg_catalog.text[]), CAST('NULL' AS "
            "pg_catalog.text), CAST(NULL AS pg_catalog.text)) AS " + type + ")"
          : "CAST(" + std::string(param) + " AS " + type + ")";
  switch (t.oid) {
    // Texts by their bytes, whatever the column's collation says; CHAR's
    // trailing blanks insignificant, as the store reads it.
    case pg::kText:
    case pg::kVarchar:
    case pg::kBpchar:
    case pg::kName:
      return is("(" + v + " COLLATE pg_catalog.\"C\")", "=", p);
    // The rest by the type's own equality: where it takes two values for
    // one (1.50 and 1.5, 0 and -0, a day and 24 hours; NaN and NaN), so
    // does the save.
    case pg::kBool:
    case pg::kBytea:
    case pg::kInt2:
    case pg::kInt4:
    case pg::kInt8:
    case pg::kOid:
    case pg::kFloat4:
    case pg::kFloat8:
    case pg::kNumeric:
    case pg::kDate:
    case pg::kTime:
    case pg::kTimetz:
    case pg::kTimestamp:
    case pg::kTimestamptz:
    case pg::kInterval:
    case pg::kUuid:
      return is(v, "=", p);
    // Any other type (an array, a type of an extension, one whose equality
    // is looser than its values) by its binary form, which no setting of the
    // session prints. One without (or made of one without) by what the
    // value holds, never by how it is stored (a domain's name, attributes
    // added since, a compressed field, a NaN's bits): printed now as the
    // value read back prints, which tells apart what the type's equality
    // may take for one (a text's case, a numeric's scale, 0 and -0), and
    // equal by that equality, where it has one, which compares every digit
    // of a float the session prints rounded (by its image, where it has
    // none). A type not known by its text. A binary form holding a float
    // holds a NaN's bits too, which the text "NaN" reads as other bits: so
    // held or so, where the type's equality is exact (not a geometric
    // type's, which is near enough).
    default: {
      const std::string printed =
          is("(CAST(" + v + " AS pg_catalog.text) COLLATE pg_catalog.\"C\")", "=", "CAST(" + p + " AS pg_catalog.text)");
      if (t.binary && !t.send.empty()) {
        const std::string sent = is(t.send + "(" + v + ")", "=", t.send + "(" + p + ")");
        if (!t.floats || t.equals.empty()) return sent;
        return "(" + sent + " OR (" + printed + " AND " + v + " " + t.equals + " " + p + "))";
      }
      if (t.oid == 0 || (t.equals.empty() && (floats_whole || !t.floats))) return printed;
      // Without an equality, every digit by the value's image, in the
      // type the domain is over.
      // A composite's by each of its attributes as the type has them now
      // (one added since reads as a null), by its equality where it has one
      // (which takes a NaN however stored for one), else by its image,
      // whole (not compressed): not by how the value is stored.
      if (t.equals.empty() && t.composite) {
        std::string each;
        for (const auto& [name, equals] : t.fields) {
          const std::string mine = "(CAST(" + v + " AS " + type + "))." + name, theirs = "(" + p + ")." + name;
          each += " AND " + (equals.empty() ? "pg_catalog.record_image_eq(ROW(" + mine + "), ROW(" + theirs + "))"
                                            : "(" + mine + " " + equals + " " + theirs + " OR (" + mine + " IS NULL AND " +
                                                  theirs + " IS NULL))");
        }
        return "(" + printed + each + ")";
      }
      if (t.equals.empty())
        return "(" + printed + " AND pg_catalog.record_image_eq(ROW(CAST(" + v + " AS " + type + ")), ROW(" + p + ")))";
      return "(" + printed + " AND " + v + " " + t.equals + " " + p + ")";
    }
  }
}

bool pg_cell_is_sent(uint32_t oid, ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kChar:
      return oid == pg::kText || oid == pg::kVarchar || oid == pg::kBpchar || oid == pg::kName ||
             oid == pg::kBytea;
    case ColumnKind::kLong:
      return oid == pg::kInt2 || oid == pg::kInt4;
    case ColumnKind::kUlong:
      return false;  // a negative number reads as another
    case ColumnKind::kReal:
      return oid == pg::kInt2 || oid == pg::kFloat4;
    case ColumnKind::kNumber:
      return oid == pg::kInt2 || oid == pg::kInt4 || oid == pg::kFloat8;
    case ColumnKind::kDecimal:
      return oid == pg::kInt2 || oid == pg::kInt4 || oid == pg::kInt8;
    case ColumnKind::kDate:
      return oid == pg::kDate;
    case ColumnKind::kTime:
      return oid == pg::kTime;
    case ColumnKind::kDateTime:
    case ColumnKind::kTimestamp:
      return oid == pg::kTimestamp;
  }
  return false;
}

namespace {

bool any_of(uint32_t oid, std::initializer_list<uint32_t> oids) {
  return std::find(oids.begin(), oids.end(), oid) != oids.end();
}

// A type the server does not define itself, or a record: it may be made of any.
bool may_hold_any(uint32_t oid) { return oid >= 16384 || oid == 2249 || oid == 2287; }

}  // namespace

bool pg_prints_floats(uint32_t oid) {
  // float4, float8, point, lseg, path, box, polygon, line, circle and their arrays.
  return may_hold_any(oid) ||
         any_of(oid, {700, 701, 600, 601, 602, 603, 604, 628, 718, 1021, 1022, 1017, 1018, 1019, 1020, 1027, 629, 719});
}

bool pg_prints_bytes(uint32_t oid) { return oid == 1001 || may_hold_any(oid); }

bool pg_prints_by_styles(uint32_t oid) {
  // Dates, time stamps and intervals, their arrays, ranges and multiranges
  // (times print alike in every style).
  return may_hold_any(oid) || pg::parts_of(oid) ||
         any_of(oid, {pg::kDate, pg::kTimestamp, pg::kTimestamptz, pg::kInterval, 1185, 3909, 3910, 3911, 3913, 4534,
                      6152, 6153, 6155});
}

bool pg_sent_reads_back(uint32_t oid, std::string_view settings) {
  const auto printed = pg::PrintStyles::printed_by(settings);
  if (!printed) return true;  // no styles: none changes a text
  const pg::PrintStyles& styles = *printed;
  // A date and a time stamp alone, and an interval alone, are kept in the
  // engine's form (pg/styles.h); made into another type, as printed.
  // Arrays, ranges and multiranges of dates, time stamps and intervals are
  // read in it (pg::engine_parts); not instants, nor what is made of those.
  const bool dated = pg::kTimestamptz == oid || any_of(oid, {1185, 3909, 3910, 3911, 3913, 4534, 6152, 6153, 6155});
  if (styles.dates != pg::PrintStyles::Dates::kIso && (dated || may_hold_any(oid))) return false;
  return styles.intervals != pg::PrintStyles::Intervals::kSqlStandard || !may_hold_any(oid);
}

}  // namespace qmrt::data
