// What some functions of the string and conversion services answer, computed
// without a call. Their bodies answer through these same functions; shortcuts
// that skip a call use them only where the library's own body answers it
// (library_answers, Script::own_body_answers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel::direct {

// of_globalreplace(source, old, new, ignore_case) for texts that are not null:
// false when `old_text` does not occur (the answer is then the source itself),
// else true with the replaced text in `out`.
bool global_replace(std::string_view source, std::string_view old_text, std::string_view new_text,
                    bool ignore_case, std::string& out);

// of_icon and of_button: the value a text names, or nullopt (the call then
// answers -1 and leaves its by-reference argument as it was).
std::optional<int16_t> icon_named(std::string_view text);
std::optional<int16_t> button_named(std::string_view text);

}  // namespace qel::direct
