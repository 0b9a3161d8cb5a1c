// What a scenario expects of a value. Besides a typed value (compared exactly,
// value_json.h), an expectation can be
//
//   {"op": "<", "value": 0}                  a comparison: "=", "<>", "<", "<=", ">", ">=";
//                                            the value is written bare in the actual value's
//                                            type, or typed ({"op": "<", "type": "long", "value": 0})
//   {"not": EXPECTATION}                     anything the expectation does not accept
//   {"one_of": [EXPECTATION...]}             anything one of them accepts
//   {"nonempty": true}                       a string, blob or array that is not null and not
//                                            empty (false: null or empty)
//   {"contains": TEXT}                       a string or char holding TEXT
//   {"starts_with": TEXT}                    a string or char beginning with TEXT
//   {"matches": REGEX}                       a string or char in which the regular expression
//                                            (RE2 syntax: no back-references or
//                                            look-around) finds a match; ^ and $
//                                            anchor it to the whole text
//
// An expected array may hold any of these in place of an element:
// {"type": "string[]", "value": ["north", {"starts_with": "so"}]}.
// A null never satisfies a comparison or a text check: expect
// {"type": T, "value": null} for it.
#pragma once

#include <string>
#include <vector>

#include "tools/qelrun/value_json.h"

namespace qelrun {

// Whether `e` is one of the forms above rather than a typed value.
bool is_expectation_form(const Json& e);

// Checks `actual` against an expectation of any form; appends one difference
// (at `at`, the expectation against the actual value) when it is not met and
// answers whether it was. Throws BadScript for a malformed expectation.
bool check_expected(qmrt::Runtime& rt, const qmrt::Value& actual, const Json& expected,
                    const ObjectNames* names, const std::string& at, std::vector<Difference>& out);

}  // namespace qelrun
