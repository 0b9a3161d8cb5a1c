#include "host/data/pg_same.h"

#include "host/data/pg_settings.h"
#include "host/data/pg_values.h"

namespace qmrt::data {

// A domain's type is followed to the base type the server sends a value of.
// A type whose text reads by a setting the store does not hold (pg_settings.h)
// gets no function to compare by its binary form, which would read the kept
// text by that setting as it is at the save: it compares by its text as the
// server prints it. These are money, xml, a record, a multirange not of the
// server's own, any type made of one of them (an array, a composite, a range,
// a domain), and any type made of an array while the session reads an array's
// NULL as a text (array_nulls off). Only a type the server does not define
// itself, or a composite, is followed into what it is made of: the server's
// own others are told by their own row. The settings by which the table's
// values print are held in the same statement, each as a row of its own after
// the columns': its name, no type (0), and the session's value.
//
// The table is found in a subquery of its own: the server then plans the
// statement once for every table, not again at each save.
const std::string& server_types_query() {
  // Whether the type of pg_type row `t` reads by a setting not held, on its own.
  auto reads = [](const std::string& t) {
    return "(" + t + ".oid OPERATOR(pg_catalog.=) ANY ('{790,791,142,143}') OR " + t +
           ".typtype OPERATOR(pg_catalog.=) 'p' OR (" + t + ".typtype OPERATOR(pg_catalog.=) 'm' AND " + t +
           ".oid OPERATOR(pg_catalog.>=) 16384) OR (" + t + ".typcategory OPERATOR(pg_catalog.=) 'A' AND NOT "
           "CAST(pg_catalog.current_setting('array_nulls') AS pg_catalog.bool)))";
  };
  static const std::string kQuery =
      "WITH RECURSIVE c (name, type) AS ("
      "SELECT a.attname, a.atttypid FROM pg_catalog.pg_attribute a "
      "WHERE a.attrelid OPERATOR(pg_catalog.=) (SELECT pg_catalog.to_regclass(?1)) "
      "AND a.attnum OPERATOR(pg_catalog.>) 0 AND NOT a.attisdropped "
      "UNION ALL SELECT c.name, t.typbasetype FROM c JOIN pg_catalog.pg_type t "
      "ON t.oid OPERATOR(pg_catalog.=) c.type WHERE t.typtype OPERATOR(pg_catalog.=) 'd'), "
      "b (name, type, tname, catalog, send) AS ("
      "SELECT c.name, t.oid, pg_catalog.format('%I.%I', n.nspname, t.typname), "
      "n.nspname OPERATOR(pg_catalog.=) 'pg_catalog', "
      "CASE WHEN (CASE WHEN t.oid OPERATOR(pg_catalog.>=) 16384 OR t.typtype OPERATOR(pg_catalog.=) 'c' "
      // The type and every type it is made of.
      "THEN (WITH RECURSIVE p (type) AS (SELECT t.oid UNION SELECT x.part FROM p "
      "JOIN pg_catalog.pg_type u ON u.oid OPERATOR(pg_catalog.=) p.type CROSS JOIN LATERAL ("
      "SELECT u.typelem WHERE u.typcategory OPERATOR(pg_catalog.=) 'A' "
      "UNION ALL SELECT u.typbasetype WHERE u.typtype OPERATOR(pg_catalog.=) 'd' "
      "UNION ALL SELECT a.atttypid FROM pg_catalog.pg_attribute a "
      "WHERE a.attrelid OPERATOR(pg_catalog.=) u.typrelid AND a.attnum OPERATOR(pg_catalog.>) 0 "
      "AND NOT a.attisdropped "
      "UNION ALL SELECT g.rngsubtype FROM pg_catalog.pg_range g WHERE g.rngtypid OPERATOR(pg_catalog.=) u.oid"
      ") AS x (part)) SELECT pg_catalog.bool_or" + reads("u") + " FROM p "
      "JOIN pg_catalog.pg_type u ON u.oid OPERATOR(pg_catalog.=) p.type) "
      "ELSE " + reads("t") + " END) THEN '' ELSE "
      "COALESCE((SELECT pg_catalog.format('%I.%I', fn.nspname, f.proname) FROM pg_catalog.pg_proc f "
      "JOIN pg_catalog.pg_namespace fn ON fn.oid OPERATOR(pg_catalog.=) f.pronamespace "
      "WHERE f.oid OPERATOR(pg_catalog.=) CAST(t.typsend AS pg_catalog.oid)), '') END "
      "FROM c JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) c.type "
      "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) t.typnamespace "
      "WHERE t.typtype OPERATOR(pg_catalog.<>) 'd'), "
      "h (name, was, held) AS (" +
      pg_hold_settings_query("SELECT b.type FROM b") +
      ") SELECT b.name, b.type, b.tname, b.catalog, b.send FROM b "
      "UNION ALL SELECT h.name, CAST(0 AS pg_catalog.oid), h.was, false, '' FROM h";
  return kQuery;
}

std::string pg_same_value(std::string_view column, std::string_view param, const ServerType& t) {
  // A type not known (a column the catalog did not name) goes as text.
  const std::string v(column),
      p = "CAST(" + std::string(param) + " AS " + (t.name.empty() ? "pg_catalog.text" : t.name) + ")";
  auto is = [](const std::string& a, const char* op, const std::string& b) {
    return a + " OPERATOR(pg_catalog." + op + ") " + b;
  };
  switch (t.oid) {
    // Texts by their bytes, whatever the column's collation says; CHAR's
    // trailing blanks insignificant, as the store reads it.
    case pg::kText:
    case pg::kVarchar:
    case pg::kBpchar:
    case pg::kName:
      return is("(" + v + " COLLATE pg_catalog.\"C\")", "=", p);
    // The types whose equality tells every value apart.
    case pg::kBool:
    case pg::kBytea:
    case pg::kInt2:
    case pg::kInt4:
    case pg::kInt8:
    case pg::kOid:
    case pg::kDate:
    case pg::kTime:
    case pg::kTimetz:
    case pg::kTimestamp:
    case pg::kTimestamptz:
    case pg::kUuid:
      return is(v, "=", p);
    // Equal floats, but -0 is not 0 (it prints otherwise); every NaN is NaN.
    case pg::kFloat4:
    case pg::kFloat8: {
      const std::string send = t.oid == pg::kFloat4 ? "pg_catalog.float4send(" : "pg_catalog.float8send(";
      return "(" + is(v, "=", p) + " AND (" + is(v, "<>", "CAST(0 AS " + t.name + ")") + " OR " +
             is(send + v + ")", "=", send + p + ")") + "))";
    }
    // Equal numbers of the same scale: 1.50 is not 1.5.
    case pg::kNumeric:
      return "(" + is(v, "=", p) + " AND " +
             is("COALESCE(pg_catalog.scale(" + v + "), -1)", "=",
                "COALESCE(pg_catalog.scale(" + p + "), -1)") +
             ")";
    // Intervals by their fields: '1 day' is not '24:00:00'.
    case pg::kInterval:
      return is("pg_catalog.interval_send(" + v + ")", "=", "pg_catalog.interval_send(" + p + ")");
    // Any other type (an array, a type of an extension, one whose equality
    // is looser than its values) by its binary form, which no setting of the
    // session prints (a float's every digit, an instant whatever the zone).
    // One without (server_types_query) by its text as the server printed it,
    // read as no value, against the column printed now: the same value prints
    // alike while the settings it prints by are as they were at the retrieve
    // (a changed lc_monetary or time zone refuses the row, losing nothing).
    default:
      if (!t.send.empty()) return is(t.send + "(" + v + ")", "=", t.send + "(" + p + ")");
      return is("(CAST(" + v + " AS pg_catalog.text) COLLATE pg_catalog.\"C\")", "=",
                "CAST(" + std::string(param) + " AS pg_catalog.text)");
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

}  // namespace qmrt::data
