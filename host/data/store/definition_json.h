// The text form of a Rowframe definition: a JSON document.
//
//   {
//     "rowframe": 1,
//     "bands": {"header": 80, "detail": 76, "summary": 0, "footer": 0},
//     "groups": [{"columns": ["dept"], "header": 60, "trailer": 40}],
//     "objects": [
//       {"type": "column", "name": "msgid", "dbname": "kv_kvmess.msgid", "coltype": "char(40)",
//        "key": true, "update": true, "initial": "none", "header": "Msgid",
//        "values": [{"display": "User", "data": "0"}],
//        "x": 10, "y": 4, "width": 300, "height": 64, "band": "detail", "alignment": 0,
//        "format": "[general]", "border": 0, "protect": "0", "visible": "1", "taborder": 10},
//       {"type": "compute", "name": "total", "expression": "sum(qty)", ...layout...},
//       {"type": "text", "name": "msgid_t", "text": "Msgid", "band": "header", ...layout...}
//     ],
//     "retrieve": {"sql": "SELECT ... WHERE t.app = :app", "arguments": [{"name": "app", "type": "string"}]},
//     "sort": "user_type D, description A",
//     "filter": "",
//     "update": {"table": "security_apps", "where": "key_and_modified"},
//     "data": [["id1", "Title", 1], ["id2", null, 2]]
//   }
//
// Only "objects" is required (with at least one column). Layout keys may be left
// out (their defaults are in store/definition.h); "protect" and "visible" take a boolean
// or an expression text. "groups" lists the group levels, outermost first; an
// object may sit in a group's band "header.N" or "trailer.N". A column's "dbname" defaults to its name, "key" and
// "update" to false. Retrieval argument types: string, number, long, decimal,
// date, time, datetime. "data" holds one array per stored row with one value per
// column: null, a text in the column's text form (store/cell_values.h), or a number for
// a number column. "update.where" says how an update or a delete finds its row
// (store/definition.h, UpdateWhere): "key" (the default), "key_and_updatable" or
// "key_and_modified". Unknown keys are errors, so a misspelt key never passes
// unnoticed. Texts are single-byte: the code points U+0000 to U+00FF stand for
// the bytes 0 to 255.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/data/store/definition.h"

namespace qmrt::data {

// Parses a definition text; nullptr with a message in `error` when it is not one.
std::shared_ptr<Definition> parse_definition(std::string_view text, std::string* error);
// The definition as text, in a fixed form: parsing it gives the same definition
// and writing that again gives the same text. `indent` < 0 writes one line.
std::string definition_text(const Definition& d, int indent = -1);

}  // namespace qmrt::data
